# Run after the unit-test program is linked (cmake -P): lists its tests and
# writes one CTest entry per test suite, each running that suite's tests in
# one process.
#
# One process per suite rather than per test: a process of the sanitized
# build costs about a second to start, and the suites are short (the longest
# runs for some 25 s), so per-test processes doubled the suite's CPU time.
#
# In: TEST_EXECUTABLE, OUTPUT (the file CTest includes), PROPERTIES_FILE (a
# file of set_tests_properties arguments written at configure time).
if(NOT TEST_EXECUTABLE OR NOT OUTPUT)
  message(FATAL_ERROR "test_suites.cmake: TEST_EXECUTABLE and OUTPUT are required")
endif()

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${errors}\n${listing}")
endif()

# The listing puts each suite at the start of a line, ending in a dot (a
# typed or parameterised suite may add a "# TypeParam = ..." comment), and
# its tests indented below it.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( *#.*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "No test suites listed by ${TEST_EXECUTABLE}")
endif()

set(content "# Written after each link of ${TEST_EXECUTABLE}; do not edit.\n")
set(names "")
foreach(suite IN LISTS suites)
  string(APPEND content "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND names " [==[${suite}]==]")
endforeach()
if(PROPERTIES_FILE)
  file(READ "${PROPERTIES_FILE}" properties)
  string(APPEND content "set_tests_properties(${names} PROPERTIES ${properties})\n")
endif()
file(WRITE "${OUTPUT}.new" "${content}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
