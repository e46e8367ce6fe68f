# The credential store on Linux is the session's Secret Service, reached
# through libsecret. Its adapter is a library of its own so that GLib's
# headers reach only this one file.
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
file(GLOB CALYVANE_SECRET_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/linux/secret/*.cpp)
add_library(calyvane_secret STATIC ${CALYVANE_SECRET_SOURCES})
target_include_directories(calyvane_secret PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(calyvane_secret PRIVATE PkgConfig::SECRET)
calyvane_target_defaults(calyvane_secret)
# GLib's headers use constructs -Wpedantic rejects.
target_compile_options(calyvane_secret PRIVATE -Wno-pedantic)
target_link_libraries(calyvane_core PUBLIC calyvane_secret)

# The real keyring path, in a private D-Bus session with its own keyring.
add_test(NAME secret_service
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/secret_service_session.sh $<TARGET_FILE:calyvane_tests>)
set_tests_properties(secret_service PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
