# The library's kill tests: the real import and scan in a process of their
# own, which a test ends with SIGKILL in the middle of its work.
add_executable(calyvane_library_worker tests/tools/library_worker_main.cpp)
target_link_libraries(calyvane_library_worker PRIVATE calyvane_core)
calyvane_target_defaults(calyvane_library_worker)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_library_worker)
