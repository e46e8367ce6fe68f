#pragma once
// One shell window: a GtkWindow holding a WebKitGTK web view that shows a
// page of the application's own scheme. Calls from other threads are carried
// to the main thread and waited for.
#include <memory>
#include <string>

#include "platform/shell/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace calyvane::shell {

class GtkShell;

class GtkShellWindow final : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  // Main thread only. A `related` view (another live window's) makes the new
  // view share that view's web process instead of starting one of its own.
  static Result<std::shared_ptr<GtkShellWindow>> create(GtkShell& shell, const WindowOptions& spec,
                                                        WebKitWebView* related = nullptr);
  ~GtkShellWindow() override;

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

  Result<void> minimize();
  Result<void> toggle_maximize();
  Result<void> start_dragging();

  // Main thread: runs a script in the page (events to the page).
  void evaluate_script(const std::string& script);
  GtkWidget* widget() const { return window_; }
  // Main thread: the web view, null once the window is gone.
  WebKitWebView* view() const { return view_; }
  // Main thread: the page's address, empty when none is loaded.
  std::string page_uri() const;
  void forget_widgets();

 private:
  GtkShellWindow(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  template <typename F>
  auto on_main(F f) const;

  GtkShell& shell_;
  const std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace calyvane::shell
