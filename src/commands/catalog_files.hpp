#pragma once
// File names from free text (catalog titles and ids, imported copies,
// clips): a safe single part of a file name, never empty.
#include <cstddef>
#include <string>
#include <string_view>

namespace calyvane::commands {

inline constexpr std::size_t kSanitizedMaxChars = 50;
// A Linux file name holds at most 255 bytes.
inline constexpr std::size_t kFileNameMaxBytes = 255;
inline constexpr std::string_view kUntitledName = "untitled";

// Drops NUL, turns the characters a Windows name cannot hold and the
// control characters into "_", keeps at most 50 characters (and 255 bytes,
// cut at a character boundary), trims white space, puts "_" before a
// reserved device name, and answers "untitled" for an empty, "." or ".."
// result.
std::string sanitize_filename(std::string_view text);

}  // namespace calyvane::commands
