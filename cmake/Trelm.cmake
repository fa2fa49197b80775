# Compiles the target's sources in unity batches when TRELM_UNITY is on: the libraries and the
# test programs. Sources of one target then share a translation unit: names in anonymous
# namespaces and static functions must differ between them, and a source's macros and `using`
# directives reach the sources after it.
# A source that must be compiled alone (it sets macros before its includes, or includes headers
# whose macros break others) is named in _TRELM_UNITY_ALONE, relative to the source folder.
set(_TRELM_UNITY_ALONE
  platform/crypto/Pkcs11.cpp       # asks OpenSSL for its deprecated interfaces before any include
  platform/widgets/Keyboard.cpp    # X11's headers define None, GrayScale and the like
  # Names of their own anonymous namespaces that other sources of the folder also use.
  engine/core/Hashes.cpp
  engine/dataset/TableTransfer.cpp
  engine/expr/SqlLexer.cpp
  engine/sql/SqlDefinitions.cpp
  engine/sql/SqlStatements.cpp
  engine/storage/DiskPageManager.cpp
  engine/storage/InternalFiles.cpp
  engine/storage/Managers.cpp
  engine/storage/RecordPages.cpp
  engine/storage/TemporaryStores.cpp
  # Test sources whose private helpers (anonymous namespaces, static functions) share a name with
  # another source of the same test program.
  tests/app/CicloJanelaTest.cpp
  tests/app/PesquisasTest.cpp
  tests/cte/EventoCTeTest.cpp
  tests/cte/EventoModeloTest.cpp
  tests/cte/InutilizacaoTest.cpp
  tests/dfe/DFeWebServiceTest.cpp
  tests/dfe/WinCryptTokenTest.cpp
  tests/dfe/XmlSignTest.cpp
  tests/engine/core/BTreePageIndexesTest.cpp
  tests/engine/core/BTreePagesTest.cpp
  tests/engine/core/BTreeRecordIndexTest.cpp
  tests/engine/core/PagesTest.cpp
  tests/engine/dataset/DatabaseRebuildTest.cpp
  tests/engine/dataset/DiskTablesTest.cpp
  tests/engine/dataset/LocalCursorTest.cpp
  tests/engine/dataset/TableTransferTest.cpp
  tests/engine/sql/LivePartialIndexTest.cpp
  tests/engine/sql/SqliteCompareTest.cpp
  tests/engine/storage/ManagersTest.cpp
  tests/engine/storage/MemoryStoresTest.cpp
  tests/engine/storage/MemoryTablesTest.cpp
  tests/engine/storage/OracleTest.cpp
  tests/engine/storage/RecordSearchTest.cpp
  tests/engine/storage/TableDataTest.cpp
  tests/engine/storage/TemporaryTablesTest.cpp
  tests/fiscal/CTeOSOutrosSistemasTest.cpp
  tests/fiscal/CTeWLayoutTest.cpp
  tests/fiscal/CTeWNormTest.cpp
  tests/fiscal/CTeWTest.cpp
  tests/fiscal/GeradorTest.cpp
  tests/platform/report/ReportEngineTest.cpp
  tests/platform/report/SampleReportTest.cpp
  tests/platform/rtl/NumberFormatTiesTest.cpp
  tests/reports/DACTeRetratoTest.cpp
  tests/reports/ImpressoraTest.cpp
)
function(trelm_unity target)
  if(TRELM_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${TRELM_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # gcc takes the sources included by a batch for headers, and a class declared in a header
      # whose member's type comes from the source's own anonymous namespace for a linkage fault.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(_sources ${target} SOURCES)
    foreach(_alone IN LISTS _TRELM_UNITY_ALONE)
      if("${CMAKE_SOURCE_DIR}/${_alone}" IN_LIST _sources)
        set_source_files_properties("${CMAKE_SOURCE_DIR}/${_alone}" TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# One static library per folder, made of every .cpp in it.
function(trelm_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    trelm_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# The compile options of every test program and of their shared precompiled header.
function(_trelm_test_options target)
  if(TRELM_SANITIZE)
    # Under the sanitizers the test programs' own code is not optimised: it compiles in about a
    # third less time and the tests run as fast, the code they test keeping its optimisation.
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(TRELM_PCH)
    # A precompiled header is taken only where threads, position independence and the macros
    # that the system headers read are as they were for it; the Qt, GMime and xmlsec libraries
    # ask these of their users, so every test program has them.
    target_compile_options(${target} PRIVATE -pthread -fPIC)
    target_compile_definitions(${target} PRIVATE _LARGEFILE64_SOURCE)
  endif()
endfunction()

# The test programs' precompiled headers, each made once with the options they all share and
# taken by every test program of its kind: GoogleTest and the standard headers
# (tests/support/CommonHeaders.h), about a third of compiling a test source; for the folders that
# use the document model, that model too (fiscal/CTe.h alone takes some eight seconds to parse).
set(_TRELM_MODEL_TEST_DIRS fiscal cte reports app)
function(_trelm_test_pch target dir)
  if(dir IN_LIST _TRELM_MODEL_TEST_DIRS)
    set(_pch trelm_test_pch_model)
    set(_headers "${CMAKE_SOURCE_DIR}/tests/support/CommonHeaders.h"
                 "${CMAKE_SOURCE_DIR}/fiscal/CTe.h")
  else()
    set(_pch trelm_test_pch)
    set(_headers "${CMAKE_SOURCE_DIR}/tests/support/CommonHeaders.h")
  endif()
  if(NOT TARGET ${_pch})
    set(_src "${CMAKE_BINARY_DIR}/${_pch}.cpp")
    file(CONFIGURE OUTPUT "${_src}" CONTENT "// Holds a precompiled header of the test programs.\n")
    add_library(${_pch} OBJECT "${_src}")
    target_include_directories(${_pch} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${_pch} PRIVATE GTest::gtest)
    _trelm_test_options(${_pch})
    target_precompile_headers(${_pch} PRIVATE ${_headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_pch})
endfunction()

# One GoogleTest program per tested folder, made of every .cpp in tests/<dir>.
function(trelm_tests name dir)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  _trelm_test_options(${name})
  trelm_unity(${name})
  if(TRELM_PCH)
    _trelm_test_pch(${name} ${dir})
  endif()
  target_compile_definitions(${name} PRIVATE
    TRELM_SHARED_DIR="${TRELM_SHARED_DIR}"
    TRELM_TEST_DIR="${CMAKE_SOURCE_DIR}/tests/${dir}"
    TRELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TRELM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # One ctest test per suite (cmake/TrelmSuites.cmake); one test alone runs as
  # `<program> --gtest_filter=Suite.Test`.
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(TRELM_TEST_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(TRELM_TEST_NAME [==[${name}]==])
set(TRELM_TEST_WORKDIR [==[${CMAKE_SOURCE_DIR}/tests/${dir}]==])
set(TRELM_TEST_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/TrelmSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()
