// Cursor parallax and the Ctrl gestures on the bare desktop.
#include <algorithm>

#include <fmt/format.h>

#include "wallpaper/host/host_session.hpp"

namespace calyvane::wallpaper {

// With x = 1920 and width = 1920, a cursor at 2400 gives 2 * 480 / 1920 - 1 = -0.5. The clamp
// matters because the cursor is polled wherever it is, also outside the area.
std::pair<float, float> normalize_cursor(const HostArea& area, win::Point p) {
  if (area.width <= 0 || area.height <= 0) return {0.0f, 0.0f};
  const float nx = 2.0f * static_cast<float>(p.x - area.x) / static_cast<float>(area.width) - 1.0f;
  const float ny = 2.0f * static_cast<float>(p.y - area.y) / static_cast<float>(area.height) - 1.0f;
  return {std::clamp(nx, -1.0f, 1.0f), std::clamp(ny, -1.0f, 1.0f)};
}

void HostSession::set_gesture_hook(bool on) {
  if (on && !hook_on_) {
    if (auto error = deps_.desktop.set_pointer_hook(true)) {
      log(fmt::format("gesture hook install FAILED: {}", *error));
      return;
    }
    // Set only after a successful install, so a failed attempt is tried again by the next call
    // with `on`.
    hook_on_ = true;
    log("gesture hook armed (scene.interactive on)");
  } else if (!on && hook_on_) {
    deps_.desktop.set_pointer_hook(false);
    hook_on_ = false;
    // Drops clicks and wheel turns still waiting, so none is posted after interaction was switched
    // off.
    queue_.clear();
    log("gesture hook removed (scene.interactive off)");
  }
}

void HostSession::on_pointer_event(const HookEvent& event) {
  if (!hook_on_) return;
  // Filtering before queueing keeps other messages from pushing out useful ones: a full queue
  // loses its oldest event.
  if (event.message != kWmLButtonDown && event.message != kWmMouseWheel) return;
  while (queue_.size() >= kHookQueueLimit) queue_.pop_front();
  queue_.push_back(event);
}

void HostSession::poll_cursor_and_gestures() {
  if (!cursor_armed_) return;
  auto& d = deps_.desktop;
  if (parallax_on_) {
    if (auto pos = d.cursor_pos(); pos && (!last_cursor_ || *last_cursor_ != *pos)) {
      last_cursor_ = pos;
      if (area_.width > 0 && area_.height > 0) {
        auto [nx, ny] = normalize_cursor(area_, *pos);
        post(fmt::format("__calyvane:cursor:{:.4f}:{:.4f}", nx, ny));
      }
    }
  }
  if (queue_.empty()) return;
  std::deque<HookEvent> events;
  // Takes the whole batch at once; an event that arrives during processing waits for the next
  // tick.
  events.swap(queue_);
  struct Gesture {
    Clock::TimePoint at;
    std::string name;
    float nx, ny;
    std::int32_t delta;
  };
  std::vector<Gesture> gestures;
  for (const HookEvent& e : events) {
    if (area_.width <= 0 || area_.height <= 0) continue;
    // The right and bottom edges are excluded, so a point on the border between adjoining areas
    // belongs to one of them only.
    if (e.x < area_.x || e.x >= area_.x + area_.width || e.y < area_.y || e.y >= area_.y + area_.height) continue;
    const std::string cls = d.root_class_at({e.x, e.y}).substr(0, 64);
    // Only the bare desktop counts: the shell's desktop windows on Windows,
    // the host's own desktop window on Linux.
    if (cls != "Progman" && cls != "WorkerW" && cls != kHostWindowClass) continue;
    const bool ctrl = e.ctrl ? *e.ctrl : d.ctrl_down();
    auto [nx, ny] = normalize_cursor(area_, {e.x, e.y});
    std::optional<Gesture> g;
    if (e.message == kWmLButtonDown) {
      const LastClick prev = last_click_;
      // Every press that got this far is remembered, with or without Ctrl. Only the second press
      // of a pair needs the key.
      last_click_ = {true, e.event_time, e.x, e.y};
      // The unsigned difference stays right when the 32-bit event time wraps: from 4294967290 to
      // 10 is 16 ms.
      const bool dbl = prev.valid && e.event_time - prev.event_time <= d.double_click_time_ms() &&
                       std::abs(e.x - prev.x) <= 8 && std::abs(e.y - prev.y) <= 8 && ctrl;
      if (dbl) {
        g = Gesture{e.at, "ctrldbl", nx, ny, 0};
        // Uses the pair up, so a third quick click starts a new pair instead of completing
        // another.
        last_click_.valid = false;
      }
    } else if (ctrl) {
      // The wheel distance is the signed high word: 0xFF880000 yields 0xFF88, which is -120, one
      // notch towards the user.
      const auto delta = static_cast<std::int16_t>((e.mouse_data >> 16) & 0xFFFF);
      const bool shift = e.shift ? *e.shift : d.shift_down();
      g = Gesture{e.at, shift ? "ctrlshiftwheel" : "ctrlwheel", nx, ny, delta};
    }
    if (!g) continue;
    log(fmt::format("gesture spike: {} at ({},{}) n=({:.3f},{:.3f}) delta={} class={} ctrl={}", g->name, e.x, e.y,
                    nx, ny, g->delta, cls, ctrl));
    gestures.push_back(*g);
  }
  for (const Gesture& g : gestures) {
    std::string text = fmt::format("__calyvane:gesture:{}:{:.4f}:{:.4f}", g.name, g.nx, g.ny);
    // A double click carries delta 0 and so ends after its coordinates; a wheel turn adds a last
    // field such as ":-120".
    if (g.delta != 0) text += fmt::format(":{}", g.delta);
    post(text);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock.now() - g.at).count();
    log(fmt::format("gesture spike: posted {} (+{}ms after hook)", g.name, waited));
  }
}

}  // namespace calyvane::wallpaper
