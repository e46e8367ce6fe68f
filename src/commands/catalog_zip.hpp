#pragma once
// Unpacks the video of a catalog download that arrived as a ZIP archive:
// the first member whose name ends in a video extension is streamed into
// the destination folder through a partial-file guard, under a size limit
// that holds against the member's declared size and again while writing
// (a small member that inflates without end is a decompression bomb).
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace calyvane::commands {

// 2 GiB: the most a chosen member may declare, and the copy stops (and
// fails) once it has written this many bytes.
inline constexpr std::uint64_t kZipVideoMaxBytes = 2147483648ull;
inline constexpr std::size_t kZipCopyBuffer = 8192;

// Blocking. A file that does not start with a local file header comes back
// unchanged; an archive is unpacked to "<archive stem>_<member stem>.<ext>.part"
// in `dest` (only the member's base name is used, so a name with folders,
// an absolute path or ".." never leaves `dest`), the archive is deleted and
// the new path returned. Every failure leaves no partial output behind and
// the archive in place.
Result<std::filesystem::path> extract_video_from_zip(const std::filesystem::path& archive,
                                                     const std::filesystem::path& dest,
                                                     std::uint64_t max_bytes = kZipVideoMaxBytes);

}  // namespace calyvane::commands
