#pragma once
// One entry of the local video library and the index file that keeps them:
// "local_videos_index.json", one JSON object from entry id to entry, each
// entry with its 14 keys in a fixed order.
//
// The reader is strict about the file and tolerant about single entries:
// text that is not JSON, invalid UTF-8 or a key given twice anywhere makes
// the whole index unreadable (the caller then moves the file aside rather
// than lose it by overwriting), while an entry with a missing required key
// or a value of the wrong type (a number too large for a double included)
// is left out on its own, so one odd value never costs the user the
// library. A `duration` of null (what a non-finite duration is written as)
// reads as 0.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace calyvane::commands {

struct LocalVideo {
  std::string id;         // version-4 UUID, also the key in the library
  std::string file_path;  // display form of the canonical path
  std::string file_name;
  std::string title;
  double duration = 0;  // seconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t file_size = 0;
  std::optional<std::string> thumbnail;
  bool is_favorite = false;
  std::uint32_t play_count = 0;
  std::optional<std::uint64_t> last_played;
  std::uint64_t added_at = 0;  // Unix seconds
  std::string format = "mp4";  // lower-case extension

  bool operator==(const LocalVideo&) const = default;
};

using LocalVideoMap = std::map<std::string, LocalVideo>;

// The entry's JSON form, keys in their fixed order; a non-finite duration is
// written as null.
nlohmann::ordered_json local_video_json(const LocalVideo& video);

// Reads one entry strictly (see above); the error is the reader's message.
std::expected<LocalVideo, std::string> read_local_video(const nlohmann::json& value);

// The index text: pretty-printed with two spaces, or compact with indent -1.
std::string serialize_library_index(const LocalVideoMap& videos, int indent = 2);

// The pretty-printed index text (what serialize_library_index writes with
// two spaces), kept entry by entry between saves: a change of one entry
// serialises that entry alone, and the others' text is reused. An entry's
// text is reused only while the entry equals the one it was made from, so
// however an entry is changed, what is written is the entry as it stands.
class LibraryIndexText {
 public:
  std::string render(const LocalVideoMap& videos);

 private:
  struct Member {
    LocalVideo video;
    std::string text;  // `  "<id>": {...}`, indented as a member of the index
  };
  std::map<std::string, Member> members_;
};

struct ParsedLibraryIndex {
  LocalVideoMap videos;
  // The entries left out: id and the reader's message.
  std::vector<std::pair<std::string, std::string>> dropped;
};

// Parses the index text; invalid UTF-8 and duplicate keys anywhere are
// errors like any other syntax error, an unreadable entry is dropped.
std::expected<ParsedLibraryIndex, std::string> parse_library_index(std::string_view text);

}  // namespace calyvane::commands
