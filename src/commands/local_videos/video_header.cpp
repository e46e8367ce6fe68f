/*
 * Compares a file's opening bytes with container signatures; the reading is kept apart from the
 * comparison, which works on bytes alone.
 */
#include "commands/local_videos/video_header.hpp"

#include "platform/files.hpp"

namespace calyvane::commands {

bool matches_video_header(std::string_view h) {
  using namespace std::string_view_literals;
  if (h.size() < kVideoHeaderSize) return false;
  if (h.substr(0, 6) == "GIF87a"sv || h.substr(0, 6) == "GIF89a"sv) return true;
  // Bytes 4 to 7 hold the RIFF size, which varies and is skipped.
  if (h.substr(0, 4) == "RIFF"sv && h.substr(8, 3) == "AVI"sv) return true;
  // These files open with a four-byte box length, then the box type.
  const auto box = h.substr(4, 4);
  if (box == "ftyp"sv || box == "wide"sv || box == "mdat"sv || box == "moov"sv) return true;
  if (h.substr(0, 4) == "\x30\x26\xB2\x75"sv) return true;
  if (h.substr(0, 4) == "\x1A\x45\xDF\xA3"sv) return true;
  return h.substr(0, 3) == "FLV"sv;
}

bool sniff_video_header(const std::filesystem::path& path) {
  auto head = platform::read_file_prefix(path, kVideoHeaderSize);
  return head && matches_video_header(*head);
}

}  // namespace calyvane::commands
