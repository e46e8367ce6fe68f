# The programs the benchmark scripts run beside the application, found
# beside it in the build folder. Never tests: built on request
# (cmake --build <folder> --target calyvane_bench_programs).
#   calyvane_idle_peer     bench/idle_cpu.sh's peer: a GTK window with a web
#                          view that has loaded a page, then hidden
#   calyvane_bench_reaper  bench/idle_cpu.sh's parent of each side it measures
#   calyvane_plain_saves   bench/page_saves.sh's peer: the plain durable
#                          replace of a file
add_executable(calyvane_bench_reaper EXCLUDE_FROM_ALL bench/reaper.cpp)
add_executable(calyvane_plain_saves EXCLUDE_FROM_ALL bench/plain_saves.cpp)
calyvane_target_defaults(calyvane_bench_reaper)
calyvane_target_defaults(calyvane_plain_saves)
add_custom_target(calyvane_bench_programs DEPENDS calyvane_bench_reaper calyvane_plain_saves)
if(TARGET PkgConfig::CALYVANE_GTK)
  add_executable(calyvane_idle_peer EXCLUDE_FROM_ALL bench/idle_peer.cpp)
  target_link_libraries(calyvane_idle_peer PRIVATE PkgConfig::CALYVANE_GTK Threads::Threads)
  target_compile_options(calyvane_idle_peer PRIVATE -Wno-deprecated-declarations)
  add_dependencies(calyvane_bench_programs calyvane_idle_peer)
endif()
