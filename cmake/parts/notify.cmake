# Desktop notifications (the updater's toasts) go through libnotify.
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(calyvane_core PUBLIC PkgConfig::NOTIFY)
