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
# back, and SIGKILL of the application leaves no host behind.
find_program(CALYVANE_SUP_XVFB_RUN xvfb-run)
if(CALYVANE_SUP_XVFB_RUN)
  add_test(NAME supervisor_e2e
           COMMAND ${CALYVANE_SUP_XVFB_RUN} -a -s "-screen 0 1280x800x24 -noreset"
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/supervisor_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(supervisor_e2e PROPERTIES TIMEOUT 300)
endif()
