/*
 * Runs a function on a new pthread with a caller-chosen stack size and blocks until it returns.
 * The thread reads its name and body through a pointer into the caller's frame, which stays valid
 * because the join comes before the return.
 */
#include "platform/big_stack_thread.hpp"

#include <pthread.h>

#include <cstring>

#include "platform/thread_name.hpp"

namespace calyvane::platform {

namespace {
struct Start {
  std::string name;
  const std::function<void()>* body;
};

void* thread_main(void* p) {
  auto* start = static_cast<Start*>(p);
  set_current_thread_name(start->name);
  (*start->body)();
  return nullptr;
}
}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::string_view name, std::size_t stack_size,
                                                          const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
  Start start{std::string(name), &body};
  // A rejected size skips thread creation, yet the attributes are still destroyed before the error
  // returns.
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace calyvane::platform
