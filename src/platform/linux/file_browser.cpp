#include "platform/file_browser.hpp"

#include <string>
#include <system_error>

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

}  // namespace calyvane::platform
