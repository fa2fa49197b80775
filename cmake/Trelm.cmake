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
  target_compile_definitions(${name} PRIVATE
    TRELM_SHARED_DIR="${TRELM_SHARED_DIR}"
    TRELM_TEST_DIR="${CMAKE_SOURCE_DIR}/tests/${dir}"
    TRELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TRELM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests/${dir}" PROPERTIES TIMEOUT 300)
endfunction()
