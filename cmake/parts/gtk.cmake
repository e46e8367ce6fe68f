# The desktop shell on Linux: GTK 3 windows holding WebKitGTK web views, the
# tray through Ayatana AppIndicator. Built as a library of its own (the core
# library and the tests never link a toolkit) and linked into `calyvane`.
pkg_check_modules(CALYVANE_GTK REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 x11 xrandr)
file(GLOB CALYVANE_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/gtk/*.cpp)
add_library(calyvane_gtk OBJECT ${CALYVANE_GTK_SOURCES})
target_link_libraries(calyvane_gtk PUBLIC calyvane_core PkgConfig::CALYVANE_GTK)
target_compile_definitions(calyvane_gtk PRIVATE CALYVANE_VERSION="${PROJECT_VERSION}")
calyvane_target_defaults(calyvane_gtk)
# GLib's and GTK's own headers use constructs -Wpedantic rejects.
target_compile_options(calyvane_gtk PRIVATE -Wno-pedantic -Wno-deprecated-declarations)
target_link_libraries(calyvane PRIVATE calyvane_gtk)

# The whole application on a virtual display: start, first-run popup, IPC,
# clean and unclean ends, single instance.
find_program(XVFB_RUN_EXECUTABLE xvfb-run)
if(XVFB_RUN_EXECUTABLE)
  add_test(NAME desktop_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/desktop_e2e.sh $<TARGET_FILE:calyvane>
                   $<IF:$<BOOL:${CALYVANE_TEST_HOOKS}>,hooks,nohooks>)
  set_tests_properties(desktop_e2e PROPERTIES TIMEOUT 240)
endif()

# The popup's Logs panel against the real commands, driven by a
# page script (only builds with test hooks read it).
if(XVFB_RUN_EXECUTABLE AND CALYVANE_TEST_HOOKS)
  add_test(NAME popup_panels_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/popup_panels_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(popup_panels_e2e PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77)
endif()

# The popup before its page paints wears the page's ground (a page script
# keeps the page from painting, so test-hook builds only).
if(XVFB_RUN_EXECUTABLE AND CALYVANE_TEST_HOOKS)
  add_test(NAME popup_ground_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/popup_ground_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(popup_ground_e2e PROPERTIES TIMEOUT 120 RESOURCE_LOCK application_on_display)
endif()

# The popup's window destroyed by another client: the application lives on
# and the next launch shows the popup again.
if(XVFB_RUN_EXECUTABLE)
  add_test(NAME popup_destroyed_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/popup_destroyed_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(popup_destroyed_e2e PROPERTIES TIMEOUT 480 RESOURCE_LOCK application_on_display)
endif()

# The application's windows share one web process; the popup still shows,
# talks to the application and shows again on the next launch (its pages
# report through a page script, so test-hook builds only).
if(XVFB_RUN_EXECUTABLE AND CALYVANE_TEST_HOOKS)
  add_test(NAME popup_shared_process_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/popup_shared_process_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(popup_shared_process_e2e PROPERTIES TIMEOUT 180 RESOURCE_LOCK application_on_display)
endif()

# The popup at font DPIs of 96, 144 and 192, with GDK_SCALE 1 and 2 and in
# KDE's form, and after a font DPI change while shown, grows as a whole and
# is laid out at its logical size with nothing cut off (its page reports
# through a page script, so test-hook builds only). Seven application starts,
# some minutes each on a loaded machine.
if(XVFB_RUN_EXECUTABLE AND CALYVANE_TEST_HOOKS)
  add_test(NAME popup_font_dpi_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/popup_font_dpi_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(popup_font_dpi_e2e PROPERTIES TIMEOUT 1800 RESOURCE_LOCK application_on_display)
endif()

# A host whose page never paints shows the web view's dark ground from its
# first map on.
if(XVFB_RUN_EXECUTABLE)
  add_test(NAME host_ground_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/host_ground_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(host_ground_e2e PROPERTIES TIMEOUT 120)
endif()

# A wallpaper host on a virtual display: desktop-type window below others,
# the page drawn, settings pushed, a dying web process reloaded once.
if(XVFB_RUN_EXECUTABLE)
  add_test(NAME host_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/host_e2e.sh $<TARGET_FILE:calyvane>
                   ${CMAKE_CURRENT_SOURCE_DIR}/web/dist)
  set_tests_properties(host_e2e PROPERTIES TIMEOUT 600)
endif()

# A host's own edges: its timers without a web view, broken page messages.
# Its page is a few lines that draw nothing: it runs beside the others.
if(XVFB_RUN_EXECUTABLE)
  add_test(NAME host_messages_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/host_messages_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(host_messages_e2e PROPERTIES TIMEOUT 300)
endif()

# A session bus and a system bus that accept connections and never answer:
# the start still reaches its event loop, and SIGTERM still ends it.
if(XVFB_RUN_EXECUTABLE)
  add_test(NAME stalled_bus_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/stalled_bus_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(stalled_bus_e2e PROPERTIES TIMEOUT 180 RESOURCE_LOCK application_on_display)
endif()

# scripts/run without a display: Ctrl+C and SIGTERM end the application
# cleanly before its Xvfb goes; a display lost under it is logged.
find_program(XVFB_EXECUTABLE Xvfb)
if(XVFB_EXECUTABLE)
  add_test(NAME run_script_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/run_script_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(run_script_e2e PROPERTIES TIMEOUT 300)
endif()

# The wallpaper content with the real player: the last local video plays
# again at start, a switch to the space scene stops it (test-hook build).
if(XVFB_RUN_EXECUTABLE AND CALYVANE_TEST_HOOKS)
  add_test(NAME wallpaper_mode_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/wallpaper_mode_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(wallpaper_mode_e2e PROPERTIES TIMEOUT 240)
endif()

# The settings popup's panels against the real application: the commands they
# send are answered, and a slider drag writes the settings file once. It
# drives the page with a script, which only a build with test hooks reads.
if(XVFB_RUN_EXECUTABLE AND CALYVANE_TEST_HOOKS AND CALYVANE_BUILD_WEB)
  add_test(NAME panels_e2e
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/panels_e2e.sh $<TARGET_FILE:calyvane>)
  set_tests_properties(panels_e2e PROPERTIES TIMEOUT 240)
endif()

# The tray on a session bus of its own: a small StatusNotifier watcher lets
# the indicator register; the test reads the exported menu and clicks it.
pkg_check_modules(CALYVANE_GIO IMPORTED_TARGET gio-2.0)
find_program(DBUS_RUN_SESSION_EXECUTABLE dbus-run-session)
find_program(GDBUS_EXECUTABLE gdbus)
if(CALYVANE_GIO_FOUND)
  add_executable(calyvane_sn_watcher tests/tools/sn_watcher_main.cpp)
  target_link_libraries(calyvane_sn_watcher PRIVATE PkgConfig::CALYVANE_GIO)
  calyvane_target_defaults(calyvane_sn_watcher)
  target_compile_options(calyvane_sn_watcher PRIVATE -Wno-pedantic)
  if(XVFB_RUN_EXECUTABLE AND DBUS_RUN_SESSION_EXECUTABLE AND GDBUS_EXECUTABLE)
    add_test(NAME tray_e2e
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/tray_e2e.sh $<TARGET_FILE:calyvane>
                     $<TARGET_FILE:calyvane_sn_watcher>)
    set_tests_properties(tray_e2e PROPERTIES TIMEOUT 180)
  endif()
endif()
