#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Readers for loosely shaped answers (search pages, yt-dlp's dumps): they take
// what is there and skip the rest, so a missing key or a value of another type
// reads as absent rather than as an error.
namespace calyvane {

inline const nlohmann::json* json_member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline std::optional<std::string> json_string_of(const nlohmann::json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A member that counts only when it holds a text.
inline std::optional<std::string> json_text_field(const nlohmann::json& obj, const char* key) {
  return json_string_of(json_member(obj, key));
}

template <typename T>
nlohmann::ordered_json json_or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace calyvane
