# The web front end's tests run through CTest too, so one runner reports
# everything: Vitest for the modules, node:test + Chromium for the pages
# (served from the embedded table by calyvane_test_asset_server).
find_program(NPM_EXECUTABLE npm)
if(NPM_EXECUTABLE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/web/node_modules)
  add_test(NAME web_unit COMMAND ${NPM_EXECUTABLE} run --silent test:unit
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/web)
  # The popup's pages and the wallpaper's pages are two entries: the
  # wallpaper's run software GL and take most of the time, and a failure
  # then names its half.
  add_test(NAME web_e2e COMMAND ${NPM_EXECUTABLE} run --silent test:e2e:popup
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/web)
  add_test(NAME web_e2e_wallpaper COMMAND ${NPM_EXECUTABLE} run --silent test:e2e:wallpaper
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/web)
  # The page tests run up to two Chromium pages at a time on software GL:
  # alone.
  # The module tests render nothing and keep to their timeouts beside
  # other tests.
  set_tests_properties(web_unit web_e2e web_e2e_wallpaper PROPERTIES TIMEOUT 900)
  set_tests_properties(web_e2e web_e2e_wallpaper PROPERTIES RUN_SERIAL TRUE)
  set_tests_properties(web_e2e_wallpaper PROPERTIES TIMEOUT 1800)
  set_tests_properties(web_e2e web_e2e_wallpaper PROPERTIES ENVIRONMENT
    "CALYVANE_ASSET_SERVER=$<TARGET_FILE:calyvane_test_asset_server>;CALYVANE_WEB_EMBEDDED=$<BOOL:${CALYVANE_WEB_EMBEDDED}>")
endif()
