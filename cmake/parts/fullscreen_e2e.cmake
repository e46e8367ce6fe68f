# Another application's fullscreen window over the whole application on a
# virtual display with a real window manager (openbox): under the pause
# policy the host pauses its page and resumes it; under the unload policy the
# page's frame goes on the desktop, the host is unloaded and comes back, and
# the user's own desktop picture is put back (two episodes); with two
# monitors and one desktop picture for both, no per-monitor frame is placed;
# after a crash with the frame on the desktop the next start puts the user's
# own picture back.
find_program(CALYVANE_FS_XVFB_RUN xvfb-run)
find_program(CALYVANE_FS_OPENBOX openbox)
if(CALYVANE_FS_XVFB_RUN AND CALYVANE_FS_OPENBOX)
  foreach(mode pause unload monitors crash)
    add_test(NAME fullscreen_${mode}_e2e
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/fullscreen_e2e.sh $<TARGET_FILE:calyvane> ${mode})
    set_tests_properties(fullscreen_${mode}_e2e PROPERTIES TIMEOUT 300 RESOURCE_LOCK application_on_display)
  endforeach()
endif()
