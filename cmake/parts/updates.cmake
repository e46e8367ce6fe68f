# An update through the whole running application (test-hook builds, which
# read the update endpoint and key from the environment): a loopback
# server, a package signed with minisign, the toast's and the tray's
# install, on a session bus and a virtual display of its own.
find_program(CALYVANE_MINISIGN minisign)
if(CALYVANE_TEST_HOOKS AND CALYVANE_MINISIGN AND TARGET calyvane_sn_watcher AND TARGET calyvane_notification_server
   AND XVFB_RUN_EXECUTABLE AND DBUS_RUN_SESSION_EXECUTABLE AND GDBUS_EXECUTABLE)
  add_test(NAME update_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/update_e2e.sh $<TARGET_FILE:calyvane>
                   $<TARGET_FILE:calyvane_sn_watcher> $<TARGET_FILE:calyvane_notification_server>)
  set_tests_properties(update_e2e PROPERTIES TIMEOUT 240 RESOURCE_LOCK application_on_display)
endif()
