# Desktop notifications (the updater's toasts) go through libnotify.
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(calyvane_core PUBLIC PkgConfig::NOTIFY)

# A notification server of the tests' own: it records what it is shown and
# clicks an action on request, on a private session bus.
pkg_check_modules(CALYVANE_NOTIFY_GIO IMPORTED_TARGET gio-2.0)
find_program(CALYVANE_NOTIFY_DBUS_RUN_SESSION dbus-run-session)
find_program(CALYVANE_NOTIFY_GDBUS gdbus)
if(CALYVANE_NOTIFY_GIO_FOUND)
  add_executable(calyvane_notification_server tests/tools/notification_server_main.cpp)
  target_link_libraries(calyvane_notification_server PRIVATE PkgConfig::CALYVANE_NOTIFY_GIO)
  calyvane_target_defaults(calyvane_notification_server)
  target_compile_options(calyvane_notification_server PRIVATE -Wno-pedantic)
  if(CALYVANE_NOTIFY_DBUS_RUN_SESSION AND CALYVANE_NOTIFY_GDBUS)
    # A click on a notification's action reaches its handler on the main loop.
    add_test(NAME notifications_bus
             COMMAND ${CALYVANE_NOTIFY_DBUS_RUN_SESSION} -- $<TARGET_FILE:calyvane_tests>
                     --gtest_filter=NotificationsBus.*)
    set_tests_properties(notifications_bus PROPERTIES TIMEOUT 120 ENVIRONMENT
                         "CALYVANE_TEST_NOTIFICATION_SERVER=$<TARGET_FILE:calyvane_notification_server>")
  endif()
endif()
