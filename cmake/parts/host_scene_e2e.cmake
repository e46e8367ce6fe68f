# The space scene in the real wallpaper host with no pins: no magenta before
# the first frame, the page's timers beating while it warms up, the far wall
# on software OpenGL, and the mesh and demo engines' skies. It starts a web
# view and a software-rendered scene, so it takes turns with the other runs
# of the application on a virtual display.
find_program(XVFB_RUN_EXECUTABLE xvfb-run)
find_program(NODE_EXECUTABLE node)
if(XVFB_RUN_EXECUTABLE AND NODE_EXECUTABLE AND CALYVANE_BUILD_WEB)
  add_test(NAME host_scene_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/host_scene_e2e.sh $<TARGET_FILE:calyvane>
                   ${CMAKE_CURRENT_SOURCE_DIR}/web/dist)
  set_tests_properties(host_scene_e2e PROPERTIES TIMEOUT 1200 RESOURCE_LOCK application_on_display)
endif()
