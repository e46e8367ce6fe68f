# The manifest and the permission table are JSON files in the source tree;
# they are compiled in as string constants.
set(CALYVANE_MANIFEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/manifest)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CALYVANE_MANIFEST_DIR}/app_manifest.json ${CALYVANE_MANIFEST_DIR}/app_permissions.json)
file(READ ${CALYVANE_MANIFEST_DIR}/app_manifest.json CALYVANE_APP_MANIFEST_JSON)
file(READ ${CALYVANE_MANIFEST_DIR}/app_permissions.json CALYVANE_APP_PERMISSIONS_JSON)
set(CALYVANE_MANIFEST_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/manifest_text.cpp)
file(CONFIGURE OUTPUT ${CALYVANE_MANIFEST_CPP} CONTENT [=[
// Generated from src/manifest/*.json by cmake/parts/manifest.cmake.
#include "manifest/manifest_text.hpp"

namespace calyvane::manifest {

std::string_view app_manifest_text() {
  return R"calyvane_json(@CALYVANE_APP_MANIFEST_JSON@)calyvane_json";
}

std::string_view app_permissions_text() {
  return R"calyvane_json(@CALYVANE_APP_PERMISSIONS_JSON@)calyvane_json";
}

}  // namespace calyvane::manifest
]=] @ONLY)
target_sources(calyvane_core PRIVATE ${CALYVANE_MANIFEST_CPP})
