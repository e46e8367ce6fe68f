/*
 * Swaps a downloaded ZIP for the video inside it and hands other files back untouched. The first
 * four bytes decide which case applies; members are then tried in archive order until a name
 * matches, and that member is copied block by block into a new partial file. The order at the end
 * matters: the output is closed, then the archive is deleted, then the guard is disarmed, so an
 * earlier error gives up the output and keeps the download.
 */
#include "commands/catalog_zip.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "commands/catalog_files.hpp"
#include "core/text_case.hpp"
#include "core/zip_reader.hpp"
#include "logging/log.hpp"

namespace calyvane::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCatalogZipLog = "CATALOG";
// Signature of a ZIP local file header. An archive with no members starts with a different record,
// so it counts as an ordinary file here.
constexpr std::array<char, 4> kLocalHeaderMagic = {'P', 'K', 3, 4};
// Kept in lower case, because is_video_member lowers the name before comparing; "Intro.MP4"
// matches ".mp4".
constexpr auto kVideoEndings = std::to_array<std::string_view>({".mp4", ".webm", ".mkv", ".avi", ".mov"});
constexpr std::size_t kMaxKeptExtension = 5;

bool is_video_member(std::string_view name) {
  const std::string lowered = lowercase_ascii(name);
  for (const auto ending : kVideoEndings) {
    if (lowered.ends_with(ending)) return true;
  }
  return false;
}

// The member name's last component; ZIP names use "/", but archives made
// on Windows sometimes carry "\" as well.
std::string_view base_name(std::string_view stored) {
  const auto cut = stored.find_last_of("/\\");
  return cut == std::string_view::npos ? stored : stored.substr(cut + 1);
}

// Only one to five ASCII letters or digits pass, so nothing else from the archive's own naming
// reaches the output extension.
bool keepable_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > kMaxKeptExtension) return false;
  for (const unsigned char c : ext) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

using File = std::unique_ptr<std::FILE, FileCloser>;

// Whether the file starts like a ZIP archive; an open failure is the error.
Result<bool> starts_like_zip(const fs::path& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail_message(fmt::format("Failed to open file: {}", errno_text(errno)));
  std::array<char, 4> head{};
  // A file shorter than four bytes is a plain "not a ZIP", not an error.
  if (std::fread(head.data(), 1, head.size(), f.get()) != head.size()) return false;
  return head == kLocalHeaderMagic;
}

// For archive "pack.zip" and member "media/Intro.MP4" the result is "pack_Intro.MP4.part" in dest.
// A member called just ".mp4" has that as its stem and no extension, so only the part suffix is
// added. The tail is passed separately from the stem so that fit_file_name can tell the two apart.
fs::path output_path_for(const fs::path& archive, const fs::path& dest, std::string_view member_name) {
  const fs::path member(std::string(base_name(member_name)));
  const std::string member_stem = sanitize_filename(member.stem().empty() ? "extracted" : member.stem().string());
  std::string ext = member.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  std::string archive_stem = strip_part_suffix(archive).stem().string();
  if (archive_stem.empty()) archive_stem = "download";
  const std::string tail = keepable_extension(ext) ? fmt::format(".{}{}", ext, kPartSuffix) : std::string(kPartSuffix);
  return dest / fit_file_name(fmt::format("{}_{}", archive_stem, member_stem), tail);
}

}  // namespace

Result<fs::path> extract_video_from_zip(const fs::path& archive, const fs::path& dest, std::uint64_t max_bytes) {
  CALYVANE_TRY(const bool is_zip, starts_like_zip(archive));
  if (!is_zip) return archive;
  log::info(kCatalogZipLog, "📦 Detected ZIP archive, extracting video...");

  // Opened only to report a system error with its errno text, apart from the reader's own format
  // errors. The handle closes at the end of this if statement.
  if (File probe(std::fopen(archive.c_str(), "rb")); !probe) {
    return fail_message(fmt::format("Failed to open ZIP: {}", errno_text(errno)));
  }
  auto reader = ZipArchiveReader::open(archive);
  if (!reader) return fail_message(fmt::format("Failed to read ZIP archive: {}", reader.error()));

  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < reader->size(); ++i) {
    // Each member is opened before its name is looked at, so an unreadable entry ahead of the
    // video fails the whole extraction. Entries after the chosen one are not visited.
    if (auto opened = reader->open_member(i); !opened) {
      return fail_message(fmt::format("Failed to read ZIP entry: {}", opened.error()));
    }
    if (is_video_member(reader->entry(i).name)) {
      chosen = i;
      break;
    }
  }
  if (!chosen) return fail_message("No video file found in ZIP archive");

  auto member = reader->open_member(*chosen);
  if (!member) return fail_message(fmt::format("Failed to read video from ZIP: {}", member.error()));
  const ZipEntryInfo& info = reader->entry(*chosen);
  // Tested before the output exists, so an oversized declaration costs no disk writes.
  if (info.uncompressed_size > max_bytes) {
    return fail_message(
        fmt::format("Video inside ZIP is too large: {} bytes (limit {} bytes)", info.uncompressed_size, max_bytes));
  }

  const fs::path out_path = output_path_for(archive, dest, info.name);
  File out(std::fopen(out_path.c_str(), "wb"));
  if (!out) return fail_message(fmt::format("Failed to create output file: {}", errno_text(errno)));
  // Created once the file is open; from here an early return removes the partial output.
  PartialFileGuard guard(out_path);

  std::array<char, kZipCopyBuffer> buf{};
  std::uint64_t copied = 0;
  while (copied < max_bytes) {
    // The last block is cut to the room left: with a limit of 10000 the reads ask for at most 8192
    // and then 1808 bytes, so the file never grows past the limit.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), max_bytes - copied));
    auto got = (*member)->read(buf.data(), want);
    if (!got) return fail_message(fmt::format("Failed to extract video: {}", got.error()));
    if (*got == 0) break;
    if (std::fwrite(buf.data(), 1, *got, out.get()) != *got) {
      return fail_message(fmt::format("Failed to extract video: {}", errno_text(errno)));
    }
    copied += *got;
  }
  // The declared size is only the archive's claim, so the bytes written are counted as well.
  // Reaching the limit exactly fails too, since the loop stops there without learning whether more
  // data follows.
  if (copied >= max_bytes) {
    return fail_message(fmt::format("Extracted video exceeds size cap ({} bytes); aborting (possible zip-bomb)", max_bytes));
  }
  // Closed by hand because buffered data may fail to reach the disk only now, and a deleter could
  // not report that. release() keeps the file from being closed twice.
  if (std::fclose(out.release()) != 0) return fail_message(fmt::format("Failed to extract video: {}", errno_text(errno)));

  std::error_code ec;
  const auto size = fs::file_size(out_path, ec);
  log::info(kCatalogZipLog, fmt::format("✅ Extracted video: {} ({} bytes)", out_path.filename().string(), ec ? 0 : size));
  // The video is already complete, so an archive that cannot be deleted is logged and the call
  // still succeeds.
  if (!fs::remove(archive, ec) || ec) {
    log::error(kCatalogZipLog, fmt::format("⚠️ Failed to remove ZIP file: {}",
                                    ec ? ec.message() : std::string("No such file or directory")));
  }
  guard.disarm();
  return out_path;
}

}  // namespace calyvane::commands
