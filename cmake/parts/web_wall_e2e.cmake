# The backdrop wall in the wallpaper host's web view, whose worker has no
# WebGL: the page bakes the tiles itself. The embedded page is served by the
# test asset server on loopback (so the URL can carry a small-tile pin);
# this part comes after web.cmake, which says whether the table holds it.
find_program(XVFB_RUN_EXECUTABLE xvfb-run)
find_program(NODE_EXECUTABLE node)
if(XVFB_RUN_EXECUTABLE AND NODE_EXECUTABLE AND CALYVANE_WEB_EMBEDDED)
  add_test(NAME host_wall_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/host_wall_e2e.sh $<TARGET_FILE:calyvane>
                   $<TARGET_FILE:calyvane_test_asset_server>)
  set_tests_properties(host_wall_e2e PROPERTIES TIMEOUT 720)
endif()
