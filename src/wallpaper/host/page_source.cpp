#include "wallpaper/host/page_source.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"

namespace calyvane::wallpaper {

std::string percent_encode(std::string_view text) {
  std::string out;
  // The byte is taken as unsigned so that values above 0x7F format as two hex digits and not as a
  // negative number. A space becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::string> loopback_authority(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  std::string_view authority = url.substr(scheme.size());
  authority = authority.substr(0, authority.find('/'));
  std::string_view host;
  // An IPv6 host has colons of its own, so it is cut after the closing bracket; cutting at the
  // first colon would leave just "[".
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return std::string(authority);
  return std::nullopt;
}

PageSource choose_page_source(const HostOptions& options, const std::optional<std::string>& quality,
                              const ReachableProbe& reachable) {
  PageSource s;
  const std::string bundled(kBundledPageUrl);
  std::optional<std::string> dev_url;
  if (options.wallpaper_url && loopback_authority(*options.wallpaper_url)) dev_url = options.wallpaper_url;
  // The probe runs only for an accepted loopback URL. A server that does not answer falls through
  // to the page folder, and only then to the explainer.
  if (dev_url && reachable(*loopback_authority(*dev_url))) {
    s = {std::string(kKindDevServer), *dev_url, std::nullopt, false};
  } else if (options.wallpaper_dir) {
    s = {std::string(kKindBundledDir), bundled, options.wallpaper_dir, false};
  } else {
    s = {std::string(kKindExplainer), dev_url.value_or(std::string(kDevServerUrl)), std::nullopt, true};
  }
  auto add = [&](std::string_view name, const std::string& value) {
    // A development URL may bring a query of its own, so the first value added then follows '&'
    // and not '?'. With the bundled page, the seed "a b" gives "?seed=a%20b".
    s.url += s.url.find('?') == std::string::npos ? '?' : '&';
    s.url += fmt::format("{}={}", name, percent_encode(value));
  };
  if (options.seed) add("seed", *options.seed);
  if (quality) add("quality", *quality);
  if (options.seed_salt && !options.seed_salt->empty()) add("seedsalt", *options.seed_salt);
  return s;
}

std::optional<std::string> read_scene_quality(const std::optional<std::string>& settings_path) {
  if (!settings_path) return std::nullopt;
  auto text = platform::read_whole_file(*settings_path);
  if (!text) return std::nullopt;
  // Parsing with exceptions off turns malformed text into a discarded value, which fails the
  // is_object test and so counts as no quality.
  auto root = nlohmann::json::parse(*text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  auto scene = root.find("scene");
  if (scene == root.end() || !scene->is_object()) return std::nullopt;
  auto q = scene->find("quality");
  if (q == scene->end() || !q->is_string()) return std::nullopt;
  const auto& value = q->get_ref<const std::string&>();
  if (value.empty() || value == "auto") return std::nullopt;
  return value;
}

std::string explainer_html(std::string_view url) {
  // The URL is put into markup, so its special characters are escaped first.
  std::string safe;
  for (char c : url) {
    switch (c) {
      case '<': safe += "&lt;"; break;
      case '>': safe += "&gt;"; break;
      case '&': safe += "&amp;"; break;
      case '"': safe += "&quot;"; break;
      default: safe += c;
    }
  }
  // This is a format string: a literal brace added to the markup or its styles must be doubled.
  return fmt::format(
      "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
      "<body style=\"margin:0;background:#0a0a12;color:#8fb;font:16px 'Segoe UI',Arial,sans-serif;"
      "display:flex;align-items:center;justify-content:center;min-height:100vh\">"
      "<div style=\"max-width:40em;text-align:center\">"
      "<h1 style=\"font-size:22px\">Calyvane — dev-сервер не запущен</h1>"
      "<p>Страница обоев ждёт dev-сервер по адресу <code>{}</code>. Запустите его (npm run dev в папке web) "
      "или соберите релизную версию.</p></div></body></html>",
      safe);
}

}  // namespace calyvane::wallpaper
