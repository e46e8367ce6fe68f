# The host supervisor's pieces outside the core library: the page folder the
# hosts are pointed at from a build tree, a stand-in host for its tests, and
# the whole application supervising its hosts on a virtual display.

# Hosts look for the wallpaper page's folder beside the executable ("dist"),
# as a packaged application carries it among its resources.
file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/web/dist ${CMAKE_CURRENT_BINARY_DIR}/dist SYMBOLIC)

add_executable(calyvane_fake_host tests/tools/fake_host_main.cpp)
calyvane_target_defaults(calyvane_fake_host)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_fake_host)

# Two RandR monitors on one Xvfb screen: one host each, a killed host comes
# back, a removed monitor's host goes, sleep and lock arrive from a stand-in
# logind, and SIGKILL of the application leaves no host behind.
find_program(CALYVANE_SUP_XVFB_RUN xvfb-run)
if(CALYVANE_SUP_XVFB_RUN)
  add_test(NAME supervisor_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/supervisor_e2e.sh $<TARGET_FILE:calyvane>
                   ${CMAKE_CURRENT_BINARY_DIR}/calyvane_fake_logind)
  set_tests_properties(supervisor_e2e PROPERTIES TIMEOUT 300)
endif()

# A stand-in logind on a private bus, for the display watch's sleep and lock.
pkg_check_modules(CALYVANE_SUP_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(calyvane_fake_logind tests/tools/fake_logind_main.cpp)
target_link_libraries(calyvane_fake_logind PRIVATE PkgConfig::CALYVANE_SUP_GIO)
calyvane_target_defaults(calyvane_fake_logind)
# GLib's headers use constructs -Wpedantic rejects.
target_compile_options(calyvane_fake_logind PRIVATE -Wno-pedantic)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_fake_logind)
