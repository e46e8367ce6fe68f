# calyvane-cli: calls the application's commands from a shell through the
# headless desktop shell (see src/cli/main.cpp).
add_executable(calyvane-cli src/cli/main.cpp)
target_link_libraries(calyvane-cli PRIVATE calyvane_core)
calyvane_target_defaults(calyvane-cli)
# The tests run the real binary; the test target is defined after the parts.
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane-cli)

# The tool beside the running application on one data folder, on a
# virtual display, with the tests' notification server showing what the
# application tells the user (a target of notify.cmake, which comes later:
# hence deferred to the end of the folder).
find_program(CALYVANE_CLI_XVFB_RUN xvfb-run)
function(calyvane_cli_while_running_test)
  if(CALYVANE_CLI_XVFB_RUN AND TARGET calyvane_notification_server)
    add_test(NAME cli_while_running_e2e
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/cli_while_running_e2e.sh $<TARGET_FILE:calyvane>
                     $<TARGET_FILE:calyvane-cli> $<TARGET_FILE:calyvane_notification_server>)
    set_tests_properties(cli_while_running_e2e PROPERTIES TIMEOUT 300)
  endif()
endfunction()
cmake_language(DEFER CALL calyvane_cli_while_running_test)
