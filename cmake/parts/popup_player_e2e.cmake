# The settings popup against the whole application on a virtual display: a
# slider drag reaches the settings file in one write after the page's wait,
# and a library clip played from the Local panel runs in the real mpv with
# the footer's position following it. The page is driven by a script, which
# only a build with test hooks reads.
find_program(CALYVANE_PP_XVFB_RUN xvfb-run)
if(CALYVANE_PP_XVFB_RUN AND CALYVANE_TEST_HOOKS AND CALYVANE_BUILD_WEB)
  add_test(NAME popup_player_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/popup_player_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(popup_player_e2e PROPERTIES TIMEOUT 240 RESOURCE_LOCK application_on_display)
endif()
