// Raw input on the simulated desktop: the registrations per device, and
// WM_INPUT posted only to registered windows, to a window not in the
// foreground only when it registered as an input sink.
#include "platform/sim/sim_desktop_internal.hpp"

#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

// --- raw input

bool SimDesktop::register_raw_input_devices(const std::vector<RawInputDevice>& devices) {
  SIM_LOCK;
  if (failing("register_raw_input_devices")) return false;
  for (const auto& d : devices) {
    // A sink receives input while it is not in the foreground, so it must
    // name the window that gets it.
    if ((d.flags & kRidevInputSink) && d.target == 0) {
      last_error_ = kErrorInvalidParameter;
      return false;
    }
    if (d.target != 0 && !find(d.target)) {
      last_error_ = kErrorInvalidWindowHandle;
      return false;
    }
  }
  for (const auto& d : devices) {
    note(fmt::format("register_raw_input_devices page={} usage={} flags={:#x} target={:#x}", d.usage_page, d.usage,
                     d.flags, d.target));
    std::erase_if(raw_devices_, [&](const RawInputDevice& r) {
      return r.usage_page == d.usage_page && r.usage == d.usage;
    });
    raw_devices_.push_back(d);
  }
  return true;
}

std::vector<RawInputDevice> SimDesktop::raw_input_registrations() {
  SIM_LOCK;
  return raw_devices_;
}

void SimDesktop::post_raw(std::uint16_t usage, const RawInput& record) {
  for (const auto& d : raw_devices_) {
    if (d.usage_page != 1 || d.usage != usage) continue;
    Win* target = find(d.target);
    if (!target) continue;
    const Hwnd root = get_ancestor(d.target, Ancestor::Root);
    const bool foreground = root != 0 && root == fg_;
    if (!(d.flags & kRidevInputSink) && !foreground) continue;
    const std::intptr_t h = next_raw_;
    next_raw_ += 4;
    raw_records_.emplace(h, record);
    // wParam: RIM_INPUT (0) while the sink is in the foreground, RIM_INPUTSINK (1) otherwise.
    posted_.push_back(Posted{d.target, kWmInput, foreground ? 0u : 1u, h});
  }
}

void SimDesktop::raw_mouse(std::uint16_t button_flags, Point cursor) {
  SIM_LOCK;
  const Point before = cursor_;
  cursor_ = cursor;
  RawInput r;
  r.type = kRimTypeMouse;
  r.button_flags = button_flags;
  r.last_x = cursor.x - before.x;
  r.last_y = cursor.y - before.y;
  post_raw(2, r);
}

void SimDesktop::raw_key(std::uint16_t vkey, std::uint16_t make_code, std::uint32_t message, std::uint16_t key_flags) {
  SIM_LOCK;
  RawInput r;
  r.type = kRimTypeKeyboard;
  r.vkey = vkey;
  r.make_code = make_code;
  r.message = message;
  r.key_flags = key_flags;
  post_raw(6, r);
}

std::optional<RawInput> SimDesktop::raw_input_data(std::intptr_t raw_input) {
  SIM_LOCK;
  if (failing("raw_input_data")) return std::nullopt;
  auto it = raw_records_.find(raw_input);
  if (it == raw_records_.end()) {
    last_error_ = 6;  // ERROR_INVALID_HANDLE
    return std::nullopt;
  }
  return it->second;
}

std::optional<Point> SimDesktop::cursor_pos() {
  SIM_LOCK;
  if (failing("cursor_pos")) return std::nullopt;
  return cursor_;
}

}  // namespace calyvane::sim
