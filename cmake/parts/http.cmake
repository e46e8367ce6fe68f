# The HTTP layer converts international host names to their ASCII form with
# libidn2 (UTS #46 mapping), the same library libcurl uses for them.
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
target_link_libraries(calyvane_core PUBLIC PkgConfig::IDN2)

# The scripted test server compresses its bodies with zlib (gzip, deflate);
# the test-support target is defined after this file, hence the deferral.
find_package(ZLIB REQUIRED)
cmake_language(DEFER CALL target_link_libraries calyvane_test_support PUBLIC ZLIB::ZLIB ${CMAKE_DL_LIBS})
