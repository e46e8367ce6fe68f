#include "commands/local_videos/local_video.hpp"

#include <cmath>
#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/json_read.hpp"

namespace calyvane::commands {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <typename T>
std::expected<void, std::string> take(const json& object, std::string_view key, T& target, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return std::unexpected(fmt::format("missing field `{}`", key));
    return {};
  }
  auto value = json_read::read<T>(*it);
  if (!value) return std::unexpected(fmt::format("field `{}`: {}", key, value.error()));
  target = std::move(*value);
  return {};
}

bool json_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a number out of the range of a double is too large (rather than
// too small, which the parser reads as 0): the sign of its decimal magnitude.
bool beyond_double_range(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  long long int_digits = 0;
  long long leading_fraction_zeros = 0;
  bool nonzero = false;
  auto digit = [&](std::size_t at) { return at < token.size() && token[at] >= '0' && token[at] <= '9'; };
  for (; digit(i); ++i) {
    if (token[i] != '0' || nonzero) {
      nonzero = true;
      ++int_digits;
    }
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; digit(i); ++i) {
      if (nonzero) continue;
      if (token[i] == '0') {
        ++leading_fraction_zeros;
      } else {
        nonzero = true;
      }
    }
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    auto [end, ec] = std::from_chars(token.data() + i, token.data() + token.size(), exponent);
    (void)end;
    if (ec == std::errc::result_out_of_range) exponent = std::numeric_limits<long long>::max() / 4;
    if (negative) exponent = -exponent;
  }
  const long long magnitude = int_digits > 0 ? int_digits - 1 + exponent : exponent - leading_fraction_zeros - 1;
  return magnitude > 0;
}

// The stock parser refuses a whole text for one number too large for a
// double ("1e400"). Such a number is turned into a string holding its
// digits, which every reader of a number then refuses for its entry alone.
// Strings are skipped with their escapes, so nothing inside them changes.
std::string quote_overflowing_numbers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && json_number_char(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    double value = 0;
    auto [parsed_end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (parsed_end == token.data() + token.size() && ec == std::errc::result_out_of_range &&
        beyond_double_range(token)) {
      out.append(text.substr(copied, i - copied));
      out += '"';
      out += token;
      out += '"';
      copied = end;
    }
    i = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

ordered_json local_video_json(const LocalVideo& v) {
  ordered_json out = ordered_json::object();
  out["id"] = v.id;
  out["filePath"] = v.file_path;
  out["fileName"] = v.file_name;
  out["title"] = v.title;
  out["duration"] = std::isfinite(v.duration) ? ordered_json(v.duration) : ordered_json(nullptr);
  out["width"] = v.width;
  out["height"] = v.height;
  out["fileSize"] = v.file_size;
  out["thumbnail"] = v.thumbnail ? ordered_json(*v.thumbnail) : ordered_json(nullptr);
  out["isFavorite"] = v.is_favorite;
  out["playCount"] = v.play_count;
  out["lastPlayed"] = v.last_played ? ordered_json(*v.last_played) : ordered_json(nullptr);
  out["addedAt"] = v.added_at;
  out["format"] = v.format;
  return out;
}

std::expected<LocalVideo, std::string> read_local_video(const json& value) {
  if (!value.is_object()) return std::unexpected(json_read::invalid_type(value, "struct LocalVideo"));
  LocalVideo v;
  std::optional<double> duration;
  std::expected<void, std::string> r;
  if (!(r = take(value, "id", v.id, true))) return std::unexpected(r.error());
  if (!(r = take(value, "filePath", v.file_path, true))) return std::unexpected(r.error());
  if (!(r = take(value, "fileName", v.file_name, true))) return std::unexpected(r.error());
  if (!(r = take(value, "title", v.title, true))) return std::unexpected(r.error());
  if (!(r = take(value, "duration", duration, true))) return std::unexpected(r.error());
  if (!(r = take(value, "width", v.width, true))) return std::unexpected(r.error());
  if (!(r = take(value, "height", v.height, true))) return std::unexpected(r.error());
  if (!(r = take(value, "fileSize", v.file_size, true))) return std::unexpected(r.error());
  if (!(r = take(value, "thumbnail", v.thumbnail, false))) return std::unexpected(r.error());
  if (!(r = take(value, "isFavorite", v.is_favorite, true))) return std::unexpected(r.error());
  if (!(r = take(value, "playCount", v.play_count, true))) return std::unexpected(r.error());
  if (!(r = take(value, "lastPlayed", v.last_played, false))) return std::unexpected(r.error());
  if (!(r = take(value, "addedAt", v.added_at, true))) return std::unexpected(r.error());
  if (!(r = take(value, "format", v.format, false))) return std::unexpected(r.error());
  v.duration = duration.value_or(0.0);
  return v;
}

namespace {

// One member of the pretty-printed index, as the whole index's dump writes
// it: two spaces, the key, and the entry one level in. A dumped string never
// holds a raw line break, so every line break starts a line of the entry.
std::string index_member_text(const std::string& id, const LocalVideo& video) {
  const std::string key = ordered_json(id).dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string body = local_video_json(video).dump(2, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(key.size() + body.size() + 64);
  out += "  ";
  out += key;
  out += ": ";
  for (char c : body) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

std::string LibraryIndexText::render(const LocalVideoMap& videos) {
  // Both maps are in key order: one walk drops the members of entries that
  // are gone and renews those whose entry changed.
  auto member = members_.begin();
  std::size_t size = 4;
  for (const auto& [id, video] : videos) {
    while (member != members_.end() && member->first < id) member = members_.erase(member);
    if (member == members_.end() || member->first != id) {
      member = members_.emplace_hint(member, id, Member{video, index_member_text(id, video)});
    } else if (!(member->second.video == video)) {
      // The text first: should it throw, the member still matches its text.
      member->second.text = index_member_text(id, video);
      member->second.video = video;
    }
    size += member->second.text.size() + 2;
    ++member;
  }
  members_.erase(member, members_.end());
  if (members_.empty()) return "{}";
  std::string out;
  out.reserve(size);
  out += "{\n";
  bool first = true;
  for (const auto& [id, m] : members_) {
    if (!first) out += ",\n";
    first = false;
    out += m.text;
  }
  out += "\n}";
  return out;
}

std::string serialize_library_index(const LocalVideoMap& videos, int indent) {
  if (indent == 2) return LibraryIndexText().render(videos);
  ordered_json out = ordered_json::object();
  for (const auto& [id, video] : videos) out[id] = local_video_json(video);
  return out.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::expected<ParsedLibraryIndex, std::string> parse_library_index(std::string_view text) {
  // The stock parser keeps the last of two equal keys; the index refuses them.
  auto parsed = json_read::parse_refusing_duplicate_keys(quote_overflowing_numbers(text), 1);
  if (!parsed) return std::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(json_read::invalid_type(root, "a map"));
  ParsedLibraryIndex out;
  for (const auto& [id, value] : root.items()) {
    auto video = read_local_video(value);
    if (!video) {
      out.dropped.emplace_back(id, video.error());
      continue;
    }
    out.videos.emplace(id, std::move(*video));
  }
  return out;
}

}  // namespace calyvane::commands
