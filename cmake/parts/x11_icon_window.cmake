# The desktop's icon window over a wallpaper host: a stand-in icon program
# drawing a see-through desktop window (under picom), then pcmanfm's opaque
# one. The stand-in is built here; the run needs picom and pcmanfm.
add_executable(calyvane_test_icon_window EXCLUDE_FROM_ALL tests/tools/icon_window_main.cpp)
target_link_libraries(calyvane_test_icon_window PRIVATE PkgConfig::CALYVANE_X11)
calyvane_target_defaults(calyvane_test_icon_window)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_test_icon_window)
find_program(CALYVANE_PICOM picom)
find_program(CALYVANE_PCMANFM pcmanfm)
if(XVFB_RUN_EXECUTABLE AND CALYVANE_PICOM AND CALYVANE_PCMANFM)
  add_test(NAME icon_window_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/icon_window_e2e.sh $<TARGET_FILE:calyvane>
                   ${CMAKE_CURRENT_SOURCE_DIR}/web/dist $<TARGET_FILE:calyvane_test_icon_window>)
  set_tests_properties(icon_window_e2e PROPERTIES TIMEOUT 240 RESOURCE_LOCK application_on_display)
endif()

# The icon window's stacking and cover rules on a real X server, in the X11
# test program of the desktop adapter.
target_sources(calyvane_x11_tests PRIVATE tests/x11/icon_window_xtest.cpp)
