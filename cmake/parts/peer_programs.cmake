# The idle benchmark's peer (bench/idle_cpu.sh finds it beside the
# application): a bare GTK window with a web view and one thread waking
# every 3 s. Never a test: built on request with the benchmark
# (cmake --build <folder> --target calyvane_idle_peer).
if(TARGET PkgConfig::CALYVANE_GTK)
  add_executable(calyvane_idle_peer EXCLUDE_FROM_ALL bench/idle_peer.cpp)
  target_link_libraries(calyvane_idle_peer PRIVATE PkgConfig::CALYVANE_GTK Threads::Threads)
  target_compile_options(calyvane_idle_peer PRIVATE -Wno-deprecated-declarations)
endif()
