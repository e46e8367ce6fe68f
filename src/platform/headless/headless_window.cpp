#include "platform/headless/headless_window.hpp"

#include <cmath>

namespace calyvane::shell {

HeadlessWindow::HeadlessWindow(const WindowOptions& spec, double scale_factor, std::uintptr_t handle, EventSink sink)
    : label_(spec.label),
      page_(spec.page),
      handle_(handle),
      sink_(std::move(sink)),
      visible_(spec.visible),
      size_{static_cast<std::uint32_t>(std::lround(spec.size.width * scale_factor)),
            static_cast<std::uint32_t>(std::lround(spec.size.height * scale_factor))},
      scale_factor_(scale_factor) {}

Result<void> HeadlessWindow::check_alive() const {
  if (destroyed_) return fail_message("window " + label_ + " was destroyed");
  return {};
}

void HeadlessWindow::raise(WindowEventKind kind) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = sink_;
  }
  if (sink) sink(label_, std::move(kind));
}

Result<void> HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  visible_ = true;
  return {};
}

Result<void> HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  visible_ = false;
  return {};
}

Result<void> HeadlessWindow::set_focus() {
  {
    std::lock_guard lock(mutex_);
    CALYVANE_TRY_VOID(check_alive());
    if (focused_) return {};
    focused_ = true;
  }
  raise(Focused{true});
  return {};
}

void HeadlessWindow::lose_focus() {
  {
    std::lock_guard lock(mutex_);
    if (!focused_ || destroyed_) return;
    focused_ = false;
  }
  raise(Focused{false});
}

void HeadlessWindow::mark_destroyed() {
  std::lock_guard lock(mutex_);
  destroyed_ = true;
  visible_ = false;
  focused_ = false;
  sink_ = nullptr;
}

Result<bool> HeadlessWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  return visible_;
}

Result<bool> HeadlessWindow::is_focused() const {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  return focused_;
}

Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  return position_;
}

Result<PhysicalSize> HeadlessWindow::outer_size() const {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  return size_;
}

Result<PhysicalSize> HeadlessWindow::inner_size() const { return outer_size(); }

Result<void> HeadlessWindow::set_position(PhysicalPosition position) {
  {
    std::lock_guard lock(mutex_);
    CALYVANE_TRY_VOID(check_alive());
    if (position_ == position) return {};
    position_ = position;
  }
  raise(Moved{position});
  return {};
}

Result<void> HeadlessWindow::set_size(PhysicalSize size) {
  {
    std::lock_guard lock(mutex_);
    CALYVANE_TRY_VOID(check_alive());
    if (size_ == size) return {};
    size_ = size;
  }
  raise(Resized{size});
  return {};
}

Result<double> HeadlessWindow::scale_factor() const {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  return scale_factor_;
}

std::optional<std::uintptr_t> HeadlessWindow::native_handle() const {
  std::lock_guard lock(mutex_);
  if (destroyed_) return std::nullopt;
  return handle_;
}

}  // namespace calyvane::shell
