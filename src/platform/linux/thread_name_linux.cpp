#include <pthread.h>

#include <string>

#include "platform/thread_name.hpp"

namespace calyvane::platform {

void set_current_thread_name(std::string_view name) {
  // Linux keeps 15 bytes plus the terminator.
  std::string n(name.substr(0, 15));
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace calyvane::platform
