#pragma once
// Runs a body on a new named thread with a stack of the given size and waits
// for it. The body must not throw (wrap it); an error names why the thread
// could not be created.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace calyvane::platform {

std::expected<void, std::string> run_on_thread_with_stack(std::string_view name, std::size_t stack_size,
                                                          const std::function<void()>& body);

}  // namespace calyvane::platform
