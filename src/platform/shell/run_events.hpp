#pragma once
// Run events and window events as the shell's event loop delivers them to
// the application's run-event handler, always on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/shell/geometry.hpp"

namespace calyvane::shell {

class Shell;

// An exit was requested: with a code when the application asked for it,
// without one when the last window closed. Cancellable.
struct ExitRequested {
  std::optional<int> code;
};

// The event loop is ending; not cancellable.
struct Exit {};

struct CloseRequested {};  // cancellable
struct Focused {
  bool focused = false;
};
struct Moved {
  PhysicalPosition position;
};
struct Resized {
  PhysicalSize size;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PhysicalSize new_inner_size;
};
struct Destroyed {};

using WindowEventKind = std::variant<CloseRequested, Focused, Moved, Resized, ScaleFactorChanged, Destroyed>;

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

using RunEvent = std::variant<ExitRequested, Exit, WindowEvent>;

// Lets the handler cancel a cancellable event (an exit request, a close
// request). Ignored for the others.
class RunEventControl {
 public:
  void prevent_default() { prevented_ = true; }
  bool default_prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

using RunEventHandler = std::function<void(Shell&, const RunEvent&, RunEventControl&)>;

}  // namespace calyvane::shell
