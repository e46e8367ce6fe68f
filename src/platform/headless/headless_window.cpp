/*
 * Models a window as plain state behind a mutex, with no screen involved. Methods that can fail
 * check first that the window is not destroyed; changes of focus, position or size then report
 * through raise(), which hands the event to the shell's sink. Those methods release the mutex
 * before raising, because raise() takes it again and the sink may reach other windows.
 * mark_destroyed ends it all: state stays readable in part, but no event leaves any more.
 */
#include "platform/headless/headless_window.hpp"

#include <cmath>

namespace calyvane::shell {

// The requested size is logical and the stored one physical, rounded to the nearest pixel: a width
// of 801 at scale 1.25 is 1001.25 and becomes 1001.
HeadlessWindow::HeadlessWindow(const WindowOptions& spec, double scale_factor, std::uintptr_t handle,
                               std::optional<Monitor> primary, std::vector<Monitor> monitors, EventSink sink)
    : label_(spec.label),
      page_(spec.page),
      handle_(handle),
      sink_(std::move(sink)),
      visible_(spec.visible),
      size_{static_cast<std::uint32_t>(std::lround(spec.size.width * scale_factor)),
            static_cast<std::uint32_t>(std::lround(spec.size.height * scale_factor))},
      scale_factor_(scale_factor),
      manners_{spec.decorations, spec.resizable, spec.always_on_top, spec.skip_taskbar, {}},
      primary_(std::move(primary)),
      monitors_(std::move(monitors)) {}

// Takes no lock itself: the caller must already hold mutex_.
Result<void> HeadlessWindow::check_alive() const {
  if (destroyed_) return fail_message("window " + label_ + " was destroyed");
  return {};
}

void HeadlessWindow::raise(WindowEventKind kind) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so mark_destroyed may clear the member
    // meanwhile. After that the copy is empty and the event is dropped.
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
    // Taking a focus already held raises nothing, so the other windows are not told again.
    if (focused_) return {};
    focused_ = true;
  }
  raise(Focused{true});
  return {};
}

// Called by the shell when another window takes the focus. A window without focus, or a destroyed
// one, is passed over silently rather than reported as an error.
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
    // Setting the same position again raises no Moved event; set_size does likewise for Resized.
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

Result<void> HeadlessWindow::set_decorations(bool on) {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  manners_.decorations = on;
  return {};
}

Result<void> HeadlessWindow::set_resizable(bool on) {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  manners_.resizable = on;
  return {};
}

Result<void> HeadlessWindow::set_always_on_top(bool on) {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  manners_.always_on_top = on;
  return {};
}

Result<void> HeadlessWindow::set_skip_taskbar(bool on) {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  manners_.skip_taskbar = on;
  return {};
}

Result<void> HeadlessWindow::set_min_size(LogicalSize size) {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  manners_.min_size = size;
  return {};
}

// There is no maximized state to undo, so this only reports whether the window still exists.
Result<void> HeadlessWindow::unmaximize() {
  std::lock_guard lock(mutex_);
  return check_alive();
}

Result<void> HeadlessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  return check_alive();
}

Result<void> HeadlessWindow::center() {
  PhysicalPosition target;
  {
    std::lock_guard lock(mutex_);
    CALYVANE_TRY_VOID(check_alive());
    if (!primary_) return {};
    const auto area = work_area_of(*primary_);
    // The casts to signed keep a window larger than the area from wrapping round. In an area 1920
    // wide starting at 0, a width of 800 gives x = 560 and a width of 2000 gives -40.
    target = {area.x + (static_cast<std::int32_t>(area.width) - static_cast<std::int32_t>(size_.width)) / 2,
              area.y + (static_cast<std::int32_t>(area.height) - static_cast<std::int32_t>(size_.height)) / 2};
  }
  // Called after the lock is released, as set_position takes it itself and raises Moved if the
  // place changed.
  return set_position(target);
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  std::lock_guard lock(mutex_);
  CALYVANE_TRY_VOID(check_alive());
  // The window's centre decides. Right and bottom edges are exclusive: with monitors 1920 wide at
  // x 0 and 1920, a centre at 1920 belongs to the second. A centre outside them all gives an empty
  // result, not an error.
  const std::int64_t cx = position_.x + static_cast<std::int64_t>(size_.width) / 2;
  const std::int64_t cy = position_.y + static_cast<std::int64_t>(size_.height) / 2;
  for (const auto& m : monitors_) {
    if (cx >= m.position.x && cx < m.position.x + static_cast<std::int64_t>(m.size.width) && cy >= m.position.y &&
        cy < m.position.y + static_cast<std::int64_t>(m.size.height))
      return std::optional<Monitor>(m);
  }
  return std::optional<Monitor>();
}

// Has no check for destruction, so the settings can still be read afterwards.
HeadlessWindow::Manners HeadlessWindow::manners() const {
  std::lock_guard lock(mutex_);
  return manners_;
}

}  // namespace calyvane::shell
