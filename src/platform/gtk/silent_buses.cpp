#include "platform/gtk/silent_buses.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/log.hpp"

namespace calyvane::platform {

namespace {

struct BusProbe {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

// Starts a probe of `address` on a thread of its own. The thread is left
// behind when the bus never answers: nothing ends a connection attempt that
// waits on a silent peer.
std::shared_ptr<BusProbe> start_bus_probe(const std::string& address) {
  auto probe = std::make_shared<BusProbe>();
  std::thread([probe, address] {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    std::lock_guard lock(probe->mu);
    probe->done = true;
    probe->cv.notify_all();
  }).detach();
  return probe;
}

bool bus_probe_waiting(BusProbe& probe, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(probe.mu);
  return !probe.cv.wait_until(lock, until, [&] { return probe.done; });
}

std::string bus_probe_env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

void leave_silent_buses() {
  constexpr auto kLimit = std::chrono::seconds(5);
  // The session bus only where one is named (finding one otherwise may
  // start one); the system bus at its address or its usual place.
  struct Bus {
    const char* variable;
    std::string address;
    std::shared_ptr<BusProbe> probe;
  };
  Bus buses[] = {{"DBUS_SESSION_BUS_ADDRESS", bus_probe_env("DBUS_SESSION_BUS_ADDRESS", ""), nullptr},
                 {"DBUS_SYSTEM_BUS_ADDRESS",
                  bus_probe_env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/var/run/dbus/system_bus_socket"), nullptr}};
  for (auto& b : buses)
    if (!b.address.empty()) b.probe = start_bus_probe(b.address);
  const auto until = std::chrono::steady_clock::now() + kLimit;
  for (auto& b : buses) {
    if (!b.probe || !bus_probe_waiting(*b.probe, until)) continue;
    // An address of no transport: the toolkit, the bus library of the
    // accessibility bridge and the children fail on it at once.
    ::setenv(b.variable, "disabled:", 1);
    log::warnf("SHELL", "the bus at {} has not answered in {} s: this run goes without it", b.address,
               kLimit.count());
  }
}

}  // namespace calyvane::platform
