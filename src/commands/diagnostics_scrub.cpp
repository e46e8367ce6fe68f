#include "commands/diagnostics_scrub.hpp"

#include <array>
#include <cctype>

#include <re2/re2.h>

#include "core/json_limits.hpp"
#include "core/text_case.hpp"

namespace calyvane {

namespace {

// The secret word may carry a prefix of its own ("youtube_api_key",
// "client_secret", "AUTH_TOKEN", "db_password"): any run of letters and
// digits ending in "_", "-" or ".", kept with the word. Group 1 is the whole
// name, group 2 the secret word, group 3 the separator, group 4 the value.
constexpr const char* kScrubPattern =
    R"((?i)\b((?:[a-z0-9]+[_.\-])*))"
    R"((api[_-]?key|access[_-]?token|refresh[_-]?token|id[_-]?token|token|secret|password|passwd|passphrase|pwd|)"
    R"(cookies?|authorization|credentials?|session[_-]?id|sessid|sid|auth|sig|signature|key))"
    R"((["' \t]*[=:]["' \t]*)(?:bearer[ \t]+)?([^\s"',;&]+))";

// scheme://userinfo@ : the user-info may carry a password or a token, and
// the password may itself hold "@" (the last "@" before the path ends it).
constexpr const char* kUrlUserInfoPattern = R"((?i)\b([a-z][a-z0-9+.\-]*://)[^\s/?#"'<>]+@)";

// user:password@host without a scheme (proxy settings, command lines).
constexpr const char* kBareUserInfoPattern =
    R"((?i)(^|[\s=:"'(,;])[^\s/?#@"'<>:=;,]+:[^\s/?#"'<>]+@([a-z0-9\[][^\s/?#"'<>@]*))";

// A bearer token on its own, without an Authorization name before it.
constexpr const char* kBearerPattern = R"((?i)\b(bearer[ \t]+)[a-z0-9\-._~+/]+=*)";

constexpr std::array<std::string_view, 8> kSecretWords = {"key",    "token", "secret", "password",
                                                          "passwd", "cookie", "auth",  "credential"};
// Further member names that hold secrets: contained, or the whole name.
constexpr std::array<std::string_view, 4> kSecretNameParts = {"sessionid", "session_id", "signature", "passphrase"};
constexpr std::array<std::string_view, 3> kSecretNames = {"sid", "sig", "pwd"};

const re2::RE2& url_user_info_regex() {
  static const re2::RE2 re(kUrlUserInfoPattern);
  return re;
}

const re2::RE2& bare_user_info_regex() {
  static const re2::RE2 re(kBareUserInfoPattern);
  return re;
}

const re2::RE2& bearer_regex() {
  static const re2::RE2 re(kBearerPattern);
  return re;
}

std::string scrub_user_info(std::string_view text) {
  std::string out(text);
  re2::RE2::GlobalReplace(&out, url_user_info_regex(), R"(\1[scrubbed]@)");
  re2::RE2::GlobalReplace(&out, bare_user_info_regex(), R"(\1[scrubbed]@\2)");
  return out;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// End of a value that runs to the end of its line, or to the quote that
// opened it when the separator ended with a quote.
std::size_t end_of_line_value(std::string_view text, std::size_t from, std::string_view separator) {
  const char quote = !separator.empty() && is_quote(separator.back()) ? separator.back() : 0;
  std::size_t i = from;
  while (i < text.size() && text[i] != '\n' && text[i] != '\r' && (quote == 0 || text[i] != quote)) ++i;
  return i;
}

// After "cookie=a=1": further "; name=value" pairs of the same cookie list.
std::size_t end_of_cookie_list(std::string_view text, std::size_t from) {
  std::size_t end = from;
  for (;;) {
    std::size_t i = end;
    if (i >= text.size() || text[i] != ';') return end;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t name_start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=' && text[i] != ';' &&
           text[i] != ',' && !is_quote(text[i]) && text[i] != '&')
      ++i;
    if (i == name_start || i >= text.size() || text[i] != '=') return end;
    ++i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ';' && text[i] != ',' &&
           !is_quote(text[i]) && text[i] != '&')
      ++i;
    end = i;
  }
}

bool secret_member_name(const std::string& lower) {
  for (const auto word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  for (const auto part : kSecretNameParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  for (const auto name : kSecretNames) {
    if (lower == name) return true;
  }
  return false;
}

// A line of the daily log file: "... message | {compact JSON of the fields}".
// The fields are scrubbed by their names as the settings are.
std::string scrub_line_fields(std::string_view line) {
  const auto bar = line.rfind(" | {");
  if (bar == std::string_view::npos) return std::string(line);
  std::string_view tail = line.substr(bar + 3);
  std::size_t trailing = 0;
  while (trailing < tail.size() && (tail[tail.size() - 1 - trailing] == '\n' || tail[tail.size() - 1 - trailing] == '\r'))
    ++trailing;
  const std::string_view ending = tail.substr(tail.size() - trailing);
  tail.remove_suffix(trailing);
  nlohmann::json fields = nlohmann::json::parse(tail, nullptr, /*allow_exceptions=*/false);
  if (!fields.is_object() || json_limit_violation(fields)) return std::string(line);
  nlohmann::json before = fields;
  scrub_json_secrets(fields);
  if (fields == before) return std::string(line);
  std::string out(line.substr(0, bar + 3));
  out += fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += ending;
  return out;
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
  std::array<re2::StringPiece, 5> g;
  while (pos < text.size() && re.Match(all, pos, text.size(), re2::RE2::UNANCHORED, g.data(), g.size())) {
    const std::size_t start = static_cast<std::size_t>(g[0].data() - all.data());
    std::size_t end = start + g[0].size();
    const std::string_view name(g[1].data(), static_cast<std::size_t>(g[2].data() + g[2].size() - g[1].data()));
    const std::string_view word(g[2].data(), g[2].size());
    const std::string_view sep(g[3].data(), g[3].size());
    out.append(all.substr(pos, start - pos));
    out.append(name);
    out.append(sep);
    out.append(kScrubbed);
    const std::string lower = lowercase_ascii(word);
    const std::size_t value_start = static_cast<std::size_t>(g[3].data() - all.data()) + g[3].size();
    const bool cookie = lower == "cookie" || lower == "cookies";
    const bool quoted = !sep.empty() && is_quote(sep.back());
    const bool header_value = lower == "authorization" || (cookie && sep.find(':') != std::string_view::npos);
    const bool password_phrase = (lower == "password" || lower == "passwd" || lower == "passphrase" ||
                                  lower == "secret" || lower == "pwd") &&
                                 (sep.find(' ') != std::string_view::npos || sep.find('\t') != std::string_view::npos);
    if (header_value || quoted || password_phrase) {
      // "Authorization: Basic xyz", "Cookie: a=1; b=2", "password = two words",
      // or a quoted value: the whole value goes, to the line's end or the
      // closing quote.
      end = std::max(end, end_of_line_value(all, value_start, sep));
    } else if (cookie) {
      end = end_of_cookie_list(all, end);  // "cookie=a=1; b=2": every cookie of the list
    }
    pos = end;
  }
  out.append(all.substr(std::min(pos, all.size())));
  re2::RE2::GlobalReplace(&out, bearer_regex(), R"(\1[scrubbed])");
  return out;
}

std::string scrub_log_text(std::string_view text) {
  std::string fields_scrubbed;
  fields_scrubbed.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    fields_scrubbed += scrub_line_fields(text.substr(pos, end - pos));
    pos = end;
  }
  return scrub_text(fields_scrubbed);
}

void scrub_json_secrets(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& element : value) scrub_json_secrets(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (secret_member_name(lowercase_ascii(it.key()))) {
        it.value() = std::string(kScrubbed);
      } else {
        scrub_json_secrets(it.value());
      }
    }
  }
}

}  // namespace calyvane
