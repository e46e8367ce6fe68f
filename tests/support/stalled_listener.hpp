#pragma once
// A loopback port whose accept queue is full: further connection attempts
// get no answer at all, so a client runs into its connect time limit.
#include <cstdint>
#include <vector>

namespace calyvane::testing {

class StalledListener {
 public:
  StalledListener();
  ~StalledListener();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace calyvane::testing
