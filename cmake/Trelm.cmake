# One static library per folder, made of every .cpp in it.
function(trelm_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# One GoogleTest program per tested folder, made of every .cpp in tests/<dir>.
function(trelm_tests name dir)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  if(TRELM_SANITIZE)
    # Under the sanitizers the test programs' own code is not optimised: it compiles in about a
    # third less time and the tests run as fast, the code they test keeping its optimisation.
    target_compile_options(${name} PRIVATE -O0)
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
