# Read by ctest before it runs anything: makes one test of each GoogleTest suite of a test program.
# A test program starts in a fraction of a second, most of it the sanitizers' set-up and the leak
# check at exit; one process per suite instead of one per test saves most of that, while a failing
# suite still names the test that failed in its output. The longest suites carry their cost
# (cmake/TrelmSuiteCosts.cmake), so that ctest starts them first.
# Set by the program's include file: TRELM_TEST_PROGRAM, TRELM_TEST_NAME, TRELM_TEST_WORKDIR,
# TRELM_TEST_LIST (the file of tests made here, remade whenever the program is newer).
if(NOT EXISTS "${TRELM_TEST_PROGRAM}")
  add_test("${TRELM_TEST_NAME}_NOT_BUILT" "${TRELM_TEST_NAME}_NOT_BUILT")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/TrelmSuiteCosts.cmake")
if(NOT EXISTS "${TRELM_TEST_LIST}" OR "${TRELM_TEST_PROGRAM}" IS_NEWER_THAN "${TRELM_TEST_LIST}"
   OR "${CMAKE_CURRENT_LIST_DIR}/TrelmSuiteCosts.cmake" IS_NEWER_THAN "${TRELM_TEST_LIST}")
  set(_trelm_cost_names "")
  set(_trelm_cost_values "")
  foreach(_trelm_entry IN LISTS TRELM_SUITE_COSTS)
    string(REGEX MATCH "^([^ ]+) ([0-9]+)$" _trelm_match "${_trelm_entry}")
    list(APPEND _trelm_cost_names "${CMAKE_MATCH_1}")
    list(APPEND _trelm_cost_values "${CMAKE_MATCH_2}")
  endforeach()
  execute_process(COMMAND "${TRELM_TEST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${TRELM_TEST_WORKDIR}" OUTPUT_VARIABLE _trelm_out
    ERROR_VARIABLE _trelm_err RESULT_VARIABLE _trelm_rc TIMEOUT 120)
  if(NOT _trelm_rc EQUAL 0)
    message(FATAL_ERROR "${TRELM_TEST_PROGRAM} --gtest_list_tests failed (${_trelm_rc}):\n"
                        "${_trelm_out}${_trelm_err}")
  endif()
  # A parameter's printed value may hold semicolons; only suite lines are kept.
  string(REPLACE ";" "," _trelm_out "${_trelm_out}")
  string(REPLACE "\n" ";" _trelm_lines "${_trelm_out}")
  set(_trelm_tests "")
  foreach(_trelm_line IN LISTS _trelm_lines)
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."; test lines are indented.
    if(_trelm_line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(_trelm_suite "${CMAKE_MATCH_1}")
      set(_trelm_name "${TRELM_TEST_NAME}.${_trelm_suite}")
      set(_trelm_cost "")
      list(FIND _trelm_cost_names "${_trelm_name}" _trelm_at)
      if(_trelm_at GREATER_EQUAL 0)
        list(GET _trelm_cost_values ${_trelm_at} _trelm_cost)
        set(_trelm_cost " COST ${_trelm_cost}")
      endif()
      string(APPEND _trelm_tests
        "add_test([==[${_trelm_name}]==] [==[${TRELM_TEST_PROGRAM}]==] "
        "[==[--gtest_filter=${_trelm_suite}.*]==])\n"
        "set_tests_properties([==[${_trelm_name}]==] PROPERTIES "
        "WORKING_DIRECTORY [==[${TRELM_TEST_WORKDIR}]==] TIMEOUT 1800${_trelm_cost})\n")
    endif()
  endforeach()
  file(WRITE "${TRELM_TEST_LIST}" "${_trelm_tests}")
endif()
include("${TRELM_TEST_LIST}")
