#pragma once
// The JSON texts of the manifest and the permission table, compiled in by
// the build (cmake/parts/manifest.cmake) from the files beside this header.
#include <string_view>

namespace calyvane::manifest {

std::string_view app_manifest_text();
std::string_view app_permissions_text();

}  // namespace calyvane::manifest
