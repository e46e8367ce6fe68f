#pragma once
// The page every application window shows while the program carries no
// built front end: a plain placeholder that proves the wire works by asking
// the native side for the settings file's path.
#include <optional>
#include <string>
#include <string_view>

namespace calyvane::shell {

struct PageFile {
  std::string mime_type;
  std::string body;
  std::string content_security_policy;
};

// The file at `path` ("/index.html", "/settings2.html", "/wallpaper.html",
// "/builtin.js"); none for any other path.
std::optional<PageFile> builtin_page_file(std::string_view path);

}  // namespace calyvane::shell
