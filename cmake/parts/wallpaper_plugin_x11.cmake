# The desktop-wallpaper plug-in on X11: attached windows go into desktop-level
# windows whose input region comes from the Shape extension. Its test runs
# under Xvfb in the X11 test program and clicks through XTest.
pkg_check_modules(CALYVANE_XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(CALYVANE_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(calyvane_gtk PUBLIC PkgConfig::CALYVANE_XEXT)
target_sources(calyvane_x11_tests PRIVATE tests/x11/wallpaper_plugin_xtest.cpp src/platform/gtk/x11_desktop_attach.cpp)
target_link_libraries(calyvane_x11_tests PRIVATE PkgConfig::CALYVANE_XEXT PkgConfig::CALYVANE_XTST)
