#pragma once
// An in-memory window. Programmatic moves, resizes and focus changes raise
// the same window events a desktop would, through the callback the shell
// gives it (delivered later on the main thread).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/run_events.hpp"
#include "platform/shell/window.hpp"

namespace calyvane::shell {

class HeadlessWindow final : public ShellWindow {
 public:
  using EventSink = std::function<void(const std::string& label, WindowEventKind kind)>;

  HeadlessWindow(const WindowOptions& spec, double scale_factor, std::uintptr_t handle,
                 std::optional<Monitor> primary, std::vector<Monitor> monitors, EventSink sink);

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<double> scale_factor() const override;
  std::optional<std::uintptr_t> native_handle() const override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_resizable(bool on) override;
  Result<void> set_always_on_top(bool on) override;
  Result<void> set_skip_taskbar(bool on) override;
  Result<void> set_min_size(LogicalSize size) override;
  Result<void> unmaximize() override;
  Result<void> unminimize() override;
  Result<void> center() override;
  Result<std::optional<Monitor>> current_monitor() const override;

  // What the program set, for tests to read.
  struct Manners {
    bool decorations = true;
    bool resizable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    LogicalSize min_size{};
  };
  Manners manners() const;

  // Used by the shell: focus taken by another window, window destroyed.
  void lose_focus();
  void mark_destroyed();
  const std::string& page() const { return page_; }

 private:
  Result<void> check_alive() const;
  void raise(WindowEventKind kind);

  const std::string label_;
  const std::string page_;
  const std::uintptr_t handle_;
  mutable std::mutex mutex_;
  EventSink sink_;
  bool visible_;
  bool focused_ = false;
  bool destroyed_ = false;
  PhysicalPosition position_;
  PhysicalSize size_;
  double scale_factor_;
  Manners manners_;
  const std::optional<Monitor> primary_;
  const std::vector<Monitor> monitors_;
};

}  // namespace calyvane::shell
