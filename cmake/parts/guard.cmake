# calyvane-guard: the small program every child the application waits for
# runs under (src/platform/linux/process_guard_linux.cpp says what it
# keeps). The application and the test programs look for it beside
# themselves, so it is built with each of them. It uses libc alone: starting
# it costs an exec of a small program instead of a copy of the application.
add_executable(calyvane-guard src/platform/linux/process_guard_main.cpp src/platform/linux/process_guard_linux.cpp)
target_include_directories(calyvane-guard PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
calyvane_target_defaults(calyvane-guard)
target_compile_options(calyvane-guard PRIVATE -fno-exceptions -fno-rtti)
target_link_options(calyvane-guard PRIVATE -Wl,--as-needed)
set_target_properties(calyvane-guard PROPERTIES UNITY_BUILD OFF)
add_dependencies(calyvane calyvane-guard)
function(calyvane_guard_beside_programs)
  foreach(t calyvane_tests calyvane_bench calyvane-cli calyvane_library_worker)
    if(TARGET ${t})
      add_dependencies(${t} calyvane-guard)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL calyvane_guard_beside_programs)
# The guard's test compiles on its own: added to the test batches, it would
# move every later test file into another batch, beside file-local names it
# may share.
set_source_files_properties(tests/platform/linux/process_guard_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
