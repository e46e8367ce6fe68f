# The space scene in the real wallpaper host with no pins: no magenta before
# the first picture, the page's timers beating while it warms up, the first
# picture on the screen, the far wall (or its promised give-up) on software
# OpenGL, and the mesh and demo engines' tier-0 skies painted. It starts a
# web view and a software-rendered scene, so it takes turns with the other
# runs of the application on a virtual display.
#
# The screen sampler reads what the X server shows (the run and the scene
# benchmark judge the picture by it); the benchmark finds it beside the
# application.
# It is a measuring instrument beside the page it measures: optimised and
# without the sanitizers' instrumentation, so its own cost stays small (it
# reads and counts every pixel of the host's rectangle several times a
# second).
add_executable(calyvane_test_screen_sampler EXCLUDE_FROM_ALL tests/tools/screen_sampler_main.cpp)
target_link_libraries(calyvane_test_screen_sampler PRIVATE PkgConfig::CALYVANE_X11 PkgConfig::CALYVANE_XEXT)
calyvane_target_defaults(calyvane_test_screen_sampler)
target_compile_options(calyvane_test_screen_sampler PRIVATE -O2 -fno-sanitize=all)
target_link_options(calyvane_test_screen_sampler PRIVATE -fno-sanitize=all)
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_test_screen_sampler)
find_program(XVFB_RUN_EXECUTABLE xvfb-run)
find_program(NODE_EXECUTABLE node)
if(XVFB_RUN_EXECUTABLE AND NODE_EXECUTABLE AND CALYVANE_BUILD_WEB)
  add_test(NAME host_scene_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/host_scene_e2e.sh $<TARGET_FILE:calyvane>
                   ${CMAKE_CURRENT_SOURCE_DIR}/web/dist $<TARGET_FILE:calyvane_test_screen_sampler>)
  set_tests_properties(host_scene_e2e PROPERTIES TIMEOUT 1800 RESOURCE_LOCK application_on_display)
endif()
