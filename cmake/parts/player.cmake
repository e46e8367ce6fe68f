# The player's test helpers: a stand-in player speaking the JSON control
# channel from a script, and (with a display server to run on) the tests of
# the video on the desktop.
add_executable(calyvane_fake_mpv tests/tools/fake_mpv_main.cpp)
target_link_libraries(calyvane_fake_mpv PRIVATE nlohmann_json::nlohmann_json)
calyvane_target_defaults(calyvane_fake_mpv)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_fake_mpv)

# The player's desktop-level window (Xlib) goes with the desktop adapter.
pkg_check_modules(CALYVANE_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(calyvane_gtk PUBLIC PkgConfig::CALYVANE_X11)

# The player on a real X server: its own test program (it links Xlib, which
# the main test program does not), run under Xvfb.
find_program(CALYVANE_XVFB_RUN xvfb-run)
add_executable(calyvane_x11_tests EXCLUDE_FROM_ALL tests/x11/player_on_desktop_xtest.cpp
               src/platform/gtk/x11_player_windows.cpp src/platform/gtk/x11_errors.cpp tests/x11/x11_errors_xtest.cpp
               src/platform/gtk/x11_icon_window.cpp)
# RENDER: the error handler's test draws as the toolkit's drawing library does.
pkg_check_modules(CALYVANE_XRENDER REQUIRED IMPORTED_TARGET xrender)
target_link_libraries(calyvane_x11_tests PRIVATE calyvane_test_support PkgConfig::CALYVANE_X11 PkgConfig::CALYVANE_XRENDER
                                                 GTest::gtest_main)
target_compile_definitions(calyvane_x11_tests PRIVATE
  CALYVANE_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}" CALYVANE_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
calyvane_target_defaults(calyvane_x11_tests)
# Each file here includes Xlib, whose macros (None, Bool...) would leak into
# the next file of a batch: built one file at a time.
set_target_properties(calyvane_x11_tests PROPERTIES UNITY_BUILD OFF)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_x11_tests)
if(CALYVANE_XVFB_RUN)
  # In the desktop session of the end-to-end runs, window manager included.
  add_test(NAME player_x11
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/session.sh $<TARGET_FILE:calyvane_x11_tests>)
  set_tests_properties(player_x11 PROPERTIES TIMEOUT 120 ENVIRONMENT "SESSION_SCREEN=640x480;SESSION_TRAY=none")
endif()
