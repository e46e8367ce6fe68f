# The desktop background on Linux is GSettings' org.gnome.desktop.background,
# reached through GIO. Its adapter is a library of its own so that GLib's
# headers reach only this one file.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
file(GLOB CALYVANE_GSETTINGS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/linux/gsettings/*.cpp)
add_library(calyvane_gsettings STATIC ${CALYVANE_GSETTINGS_SOURCES})
target_include_directories(calyvane_gsettings PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(calyvane_gsettings PRIVATE PkgConfig::GIO fmt::fmt)
calyvane_target_defaults(calyvane_gsettings)
# GLib's headers use constructs -Wpedantic rejects.
target_compile_options(calyvane_gsettings PRIVATE -Wno-pedantic)
target_link_libraries(calyvane_core PUBLIC calyvane_gsettings)

# The real adapter against GSettings' memory backend and the installed
# desktop schemas (never the session's own settings).
add_test(NAME gsettings_wallpaper COMMAND $<TARGET_FILE:calyvane_tests> --gtest_filter=GsettingsWallpaper*)
set_tests_properties(gsettings_wallpaper PROPERTIES ENVIRONMENT "GSETTINGS_BACKEND=memory" TIMEOUT 60)
