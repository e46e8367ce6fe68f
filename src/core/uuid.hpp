#pragma once
// Random version-4 UUIDs in the hyphenated lower-case form.
#include <string>
#include <string_view>

namespace calyvane {

std::string new_uuid_v4();

// True for 36 characters: lower-case hexadecimal digits in groups of 8, 4,
// 4, 4 and 12 joined by "-" (any version).
bool is_uuid_text(std::string_view text);

}  // namespace calyvane
