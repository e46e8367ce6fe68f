#include "platform/file_browser.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "core/percent_encode.hpp"
#include "platform/process.hpp"

namespace calyvane::platform {

Result<void> open_in_explorer(std::string_view path) {
  // xdg-open hands the path to the desktop's file browser. A relative path
  // starting with "-" would read as an option: it gets a "./" in front.
  std::string arg(path);
  if (arg.starts_with('-')) arg.insert(0, "./");
  auto child = start_detached_process(ProcessSpec{"xdg-open", {std::move(arg)}, {}, {}});
  if (!child) return fail(AppError::from_io(std::error_code(child.error().code.value(), std::generic_category())));
  return {};
}

namespace {

// "file://" and the path with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& p) { return "file://" + percent_encode(p.native(), "/"); }

// A GVariant text literal: single quotes, with backslash and quote escaped.
std::string variant_string(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

bool show_through_file_manager(const std::filesystem::path& item) {
  ProcessSpec spec{"gdbus",
                   {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1", "--object-path",
                    "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                    "[" + variant_string(file_uri(item)) + "]", "''"},
                   {},
                   {}};
  RunOptions options;
  options.time_limit = std::chrono::seconds(8);
  auto run = run_process(spec, options);
  return run && run->status.success();
}

}  // namespace

Result<void> show_item_in_file_browser(const std::filesystem::path& item) {
  if (show_through_file_manager(item)) return {};
  auto parent = item.parent_path();
  if (parent.empty()) parent = ".";
  return open_in_explorer(parent.native());
}

}  // namespace calyvane::platform
