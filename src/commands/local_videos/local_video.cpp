#include "commands/local_videos/local_video.hpp"

#include <cmath>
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

std::string serialize_library_index(const LocalVideoMap& videos, int indent) {
  ordered_json out = ordered_json::object();
  for (const auto& [id, video] : videos) out[id] = local_video_json(video);
  return out.dump(indent, ' ', false, json::error_handler_t::replace);
}

std::expected<LocalVideoMap, std::string> parse_library_index(std::string_view text) {
  // The stock parser keeps the last of two equal keys; the index refuses them.
  auto parsed = json_read::parse_refusing_duplicate_keys(text, 1);
  if (!parsed) return std::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return std::unexpected(json_read::invalid_type(root, "a map"));
  LocalVideoMap out;
  for (const auto& [id, value] : root.items()) {
    auto video = read_local_video(value);
    if (!video) return std::unexpected(fmt::format("entry {}: {}", id, video.error()));
    out.emplace(id, std::move(*video));
  }
  return out;
}

}  // namespace calyvane::commands
