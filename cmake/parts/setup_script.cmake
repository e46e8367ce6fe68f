# The set-up script waits out another run of the package manager (on lock
# files of the test's own, never the system's).
find_program(CALYVANE_SETUP_PYTHON python3)
if(CALYVANE_SETUP_PYTHON)
  add_test(NAME setup_apt_wait COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/apt_wait_test.sh)
  set_tests_properties(setup_apt_wait PROPERTIES TIMEOUT 180)
endif()
