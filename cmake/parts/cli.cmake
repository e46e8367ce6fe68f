# calyvane-cli: calls the application's commands from a shell through the
# headless desktop shell (see src/cli/main.cpp).
add_executable(calyvane-cli src/cli/main.cpp)
target_link_libraries(calyvane-cli PRIVATE calyvane_core)
calyvane_target_defaults(calyvane-cli)
# The tests run the real binary; the test target is defined after the parts.
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane-cli)
