#pragma once
// The install on Linux: the package is a compressed archive of the install
// folder. It is unpacked into a new folder named after its version beside
// the running one, and the "current" link of the install root is switched to
// it in one rename.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::app_update {

// What a package may unpack to. A signed package is trusted to be ours, but
// a few megabytes of archive can still expand to fill the disk; no build of
// the application comes near these.
inline constexpr std::uint64_t kMaxUnpackedBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxUnpackedEntries = 10'000;
// Left free on the install's file system after the unpack.
inline constexpr std::uint64_t kUnpackKeepFreeBytes = 64ull << 20;

struct UnpackLimits {
  std::uint64_t max_bytes = kMaxUnpackedBytes;
  std::uint64_t max_entries = kMaxUnpackedEntries;
  std::uint64_t keep_free_bytes = kUnpackKeepFreeBytes;
  // The bytes free for this user on the file system of a folder; none when
  // unknown. Empty: the file system's own answer.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
};

// Unpacks `package` into `root`/`version` (through a staging folder, so a
// failed unpack leaves nothing half-written under that name) and points
// `root`/current at it. Entries that would land outside the new folder
// (absolute paths, "..", links leaving it) fail the whole install. Before
// anything is written the archive is read through once: more entries or
// bytes than `limits` allow, or less free space than the bytes need plus
// the margin, refuse it; the unpack itself counts the bytes it writes
// against the same bound. A refusal leaves `current` as it was.
std::expected<std::filesystem::path, std::string> unpack_and_switch(const std::filesystem::path& root,
                                                                   std::string_view version,
                                                                   std::string_view package,
                                                                   const UnpackLimits& limits = {});

}  // namespace calyvane::app_update
