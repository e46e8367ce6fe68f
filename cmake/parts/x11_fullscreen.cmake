# Another application's fullscreen window on a real X server, in the X11
# test program of the desktop adapter (run under Xvfb with player_x11).
target_sources(calyvane_x11_tests PRIVATE tests/x11/fullscreen_xtest.cpp src/platform/gtk/x11_fullscreen.cpp)
