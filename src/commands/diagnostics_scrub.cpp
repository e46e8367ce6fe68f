#include "commands/diagnostics_scrub.hpp"

#include <array>

#include <re2/re2.h>

#include "core/text_case.hpp"

namespace calyvane {

namespace {

constexpr const char* kScrubPattern =
    R"((?i)\b(api[_-]?key|access[_-]?token|refresh[_-]?token|token|secret|password|passwd|cookies?|authorization|credentials?|key)(["' \t]*[=:]["' \t]*)(?:bearer[ \t]+)?([^\s"',;&]+))";

// scheme://userinfo@ : the user-info may carry a password or a token.
constexpr const char* kUrlUserInfoPattern = R"((?i)\b([a-z][a-z0-9+.\-]*://)[^\s/?#@"'<>]+@)";

constexpr std::array<std::string_view, 8> kSecretWords = {"key",    "token", "secret", "password",
                                                          "passwd", "cookie", "auth",  "credential"};

const re2::RE2& url_user_info_regex() {
  static const re2::RE2 re(kUrlUserInfoPattern);
  return re;
}

std::string scrub_user_info(std::string_view text) {
  std::string out(text);
  re2::RE2::GlobalReplace(&out, url_user_info_regex(), R"(\1[scrubbed]@)");
  return out;
}

// End of a value that runs to the end of its line, or to the quote that
// opened it when the separator ended with a quote.
std::size_t end_of_line_value(std::string_view text, std::size_t from, std::string_view separator) {
  const char quote = !separator.empty() && (separator.back() == '"' || separator.back() == '\'') ? separator.back() : 0;
  std::size_t i = from;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r' && (quote == 0 || text[i] != quote)) ++i;
  return i;
}

}  // namespace

const re2::RE2& diagnostics_scrub_regex() {
  static const re2::RE2 re(kScrubPattern);
  return re;
}

std::string scrub_text(std::string_view input) {
  const std::string text = scrub_user_info(input);
  const re2::RE2& re = diagnostics_scrub_regex();
  const std::string_view all(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  std::array<re2::StringPiece, 4> g;
  while (pos < text.size() && re.Match(all, pos, text.size(), re2::RE2::UNANCHORED, g.data(), g.size())) {
    const std::size_t start = static_cast<std::size_t>(g[0].data() - all.data());
    std::size_t end = start + g[0].size();
    const std::string_view word(g[1].data(), g[1].size());
    const std::string_view sep(g[2].data(), g[2].size());
    out.append(all.substr(pos, start - pos));
    out.append(word);
    out.append(sep);
    out.append(kScrubbed);
    const std::string lower = lowercase_ascii(word);
    const bool header_value =
        lower == "authorization" || ((lower == "cookie" || lower == "cookies") && sep.find(':') != std::string_view::npos);
    if (header_value) {
      // "Authorization: Basic xyz" or "Cookie: a=1; b=2": the whole value goes.
      const std::size_t value_start = static_cast<std::size_t>(g[2].data() - all.data()) + g[2].size();
      end = std::max(end, end_of_line_value(all, value_start, sep));
    }
    pos = end;
  }
  out.append(all.substr(std::min(pos, all.size())));
  return out;
}

void scrub_json_secrets(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& element : value) scrub_json_secrets(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string name = lowercase_ascii(it.key());
      bool secret = false;
      for (const auto word : kSecretWords) secret = secret || name.find(word) != std::string::npos;
      if (secret) {
        it.value() = std::string(kScrubbed);
      } else {
        scrub_json_secrets(it.value());
      }
    }
  }
}

}  // namespace calyvane
