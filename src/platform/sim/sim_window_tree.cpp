// SimDesktop's window table: handles (a destroyed window's comes back after
// a while, as on Windows), the parent, child and owner links, and what a
// window answers about itself. The tree is the one thing every other piece
// of the simulated desktop walks, so its lookups live together here.
#include "platform/sim/sim_desktop_internal.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace calyvane::sim {

using namespace win;

namespace {
// Window classes compare without regard to case, as Windows compares them.
bool sim_class_names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
// A destroyed window's handle comes back once this many others were freed
// after it, as Windows reuses its handle slots.
constexpr std::size_t kHandleReuseAfter = 16;
}  // namespace

SimDesktop::Win* SimDesktop::find(Hwnd h) {
  auto it = wins_.find(h);
  return it == wins_.end() ? nullptr : &it->second;
}

bool SimDesktop::invalid(Hwnd h, Win*& w) {
  w = find(h);
  if (!w) last_error_ = kErrorInvalidWindowHandle;
  return w == nullptr;
}

SimDesktop::Win& SimDesktop::make(Win w, bool at_bottom) {
  if (free_handles_.size() > kHandleReuseAfter) {
    w.handle = free_handles_.front();
    free_handles_.pop_front();
  } else {
    w.handle = next_handle_;
    next_handle_ += 4;
  }
  w.frame_style = w.style;
  Hwnd h = w.handle;
  auto& stored = wins_.emplace(h, std::move(w)).first->second;
  if (at_bottom) {
    siblings(stored).push_back(h);
  } else {
    insert_top(stored);
  }
  return stored;
}

std::vector<Hwnd>& SimDesktop::siblings(const Win& w) {
  if (w.parent == 0) return top_;
  return wins_.at(w.parent).children;
}

void SimDesktop::unlink(const Win& w) {
  auto& list = siblings(w);
  list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
}

void SimDesktop::destroy_tree(Hwnd h) {
  Win* w = find(h);
  if (!w) return;
  // Owned windows go first, then the window itself (WM_DESTROY before its
  // children see theirs), then the children.
  std::vector<Hwnd> owned;
  for (auto& [k, v] : wins_)
    if (v.owner == h) owned.push_back(k);
  for (Hwnd o : owned) destroy_tree(o);
  deliver(h, kWmDestroy, 0, 0);
  w = find(h);
  if (!w) return;
  auto children = w->children;
  for (Hwnd c : children) destroy_tree(c);
  w = find(h);
  if (!w) return;
  unlink(*w);
  if (fg_ == h) fg_ = 0;
  wins_.erase(h);
  free_handles_.push_back(h);
}

// --- WindowTree

Hwnd SimDesktop::find_window_ex(Hwnd parent, Hwnd child_after, std::string_view cls) {
  SIM_LOCK;
  if (failing("find_window_ex")) return 0;
  const std::vector<Hwnd>* list = &top_;
  if (parent != 0 && parent != desktop_) {
    Win* p = find(parent);
    if (!p) {
      last_error_ = kErrorInvalidWindowHandle;
      return 0;
    }
    list = &p->children;
  }
  auto it = list->begin();
  if (child_after != 0) {
    it = std::find(list->begin(), list->end(), child_after);
    if (it == list->end()) return 0;
    ++it;
  }
  for (; it != list->end(); ++it)
    if (cls.empty() || sim_class_names_equal(wins_.at(*it).cls, cls)) return *it;
  return 0;
}

std::vector<Hwnd> SimDesktop::enum_windows() {
  SIM_LOCK;
  if (failing("enum_windows")) return {};
  return top_;
}

std::vector<Hwnd> SimDesktop::enum_child_windows(Hwnd parent) {
  SIM_LOCK;
  std::vector<Hwnd> out;
  if (failing("enum_child_windows")) return out;
  Win* p = find(parent);
  if (!p) return out;
  auto walk = [&](auto& self, const Win& w) -> void {
    for (Hwnd c : w.children) {
      out.push_back(c);
      self(self, wins_.at(c));
    }
  };
  walk(walk, *p);
  return out;
}

Hwnd SimDesktop::get_window(Hwnd window, Relation relation) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  if (relation == Relation::Owner) return w->owner;
  if (relation == Relation::Child) return w->children.empty() ? 0 : w->children.front();
  auto& list = siblings(*w);
  auto it = std::find(list.begin(), list.end(), window);
  switch (relation) {
    case Relation::First: return list.front();
    case Relation::Last: return list.back();
    case Relation::Next: return (it + 1 == list.end()) ? 0 : *(it + 1);
    case Relation::Prev: return it == list.begin() ? 0 : *(it - 1);
    default: return 0;
  }
}

Hwnd SimDesktop::get_parent(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  // A popup answers its owner, also when it carries WS_CHILD as well; a
  // WS_CHILD window answers its parent, the desktop window when it sits at the
  // top level; any other window answers none, even when it is owned.
  if (w->style & kWsPopup) return w->owner;
  if (w->style & kWsChild) return w->parent == 0 ? desktop_ : w->parent;
  return 0;
}

Hwnd SimDesktop::get_ancestor(Hwnd window, Ancestor kind) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  if (kind == Ancestor::Parent) return w->parent == 0 ? desktop_ : w->parent;
  Win* root = w;
  while (root->parent != 0) root = &wins_.at(root->parent);
  if (kind == Ancestor::Root) return root->handle;
  while (root->owner != 0 && find(root->owner)) root = &wins_.at(root->owner);
  return root->handle;
}

std::optional<std::string> SimDesktop::class_name(Hwnd window) {
  SIM_LOCK;
  if (failing("class_name")) return std::nullopt;
  if (window == desktop_ && desktop_ != 0) return std::string("#32769");
  Win* w;
  if (invalid(window, w)) return std::nullopt;
  return w->cls.substr(0, 256);
}

std::string SimDesktop::internal_window_text(Hwnd window) {
  SIM_LOCK;
  if (failing("internal_window_text")) return {};
  Win* w;
  if (invalid(window, w)) return {};
  return w->title.substr(0, 63);
}

std::uint32_t SimDesktop::window_process_id(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  return w->pid;
}

bool SimDesktop::is_window(Hwnd window) {
  SIM_LOCK;
  return window != 0 && (window == desktop_ || find(window) != nullptr);
}

bool SimDesktop::is_window_visible(Hwnd window) {
  SIM_LOCK;
  for (Win* w = find(window); w; w = w->parent ? find(w->parent) : nullptr)
    if (!(w->style & kWsVisible)) return false;
  return find(window) != nullptr;
}

bool SimDesktop::is_iconic(Hwnd window) {
  SIM_LOCK;
  Win* w = find(window);
  return w && (w->style & kWsMinimize);
}

std::uint32_t SimDesktop::get_style(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  return w->style;
}

std::uint32_t SimDesktop::set_style(Hwnd window, std::uint32_t style) {
  SIM_LOCK;
  if (failing("set_style")) return 0;
  Win* w;
  if (invalid(window, w)) return 0;
  note(fmt::format("set_style {:#x} {:#010x}", window, style));
  last_error_ = 0;  // the port's setters clear the error on success
  return std::exchange(w->style, style);
}

std::uint32_t SimDesktop::get_ex_style(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  return w->ex_style;
}

std::uint32_t SimDesktop::set_ex_style(Hwnd window, std::uint32_t ex_style) {
  SIM_LOCK;
  if (failing("set_ex_style")) return 0;
  Win* w;
  if (invalid(window, w)) return 0;
  note(fmt::format("set_ex_style {:#x} {:#010x}", window, ex_style));
  // Only SetWindowPos moves a window into or out of the topmost band.
  ex_style = (ex_style & ~kWsExTopmost) | (w->ex_style & kWsExTopmost);
  last_error_ = 0;  // the port's setters clear the error on success
  return std::exchange(w->ex_style, ex_style);
}

std::intptr_t SimDesktop::get_user_data(Hwnd window) {
  SIM_LOCK;
  Win* w;
  if (invalid(window, w)) return 0;
  return w->user_data;
}

std::intptr_t SimDesktop::set_user_data(Hwnd window, std::intptr_t value) {
  SIM_LOCK;
  if (failing("set_user_data")) return 0;
  Win* w;
  if (invalid(window, w)) return 0;
  note(fmt::format("set_user_data {:#x} {:#x}", window, value));
  last_error_ = 0;  // the port's setters clear the error on success
  return std::exchange(w->user_data, value);
}

Hwnd SimDesktop::set_parent(Hwnd window, Hwnd parent) {
  SIM_LOCK;
  if (failing("set_parent")) return 0;
  Win* w;
  if (invalid(window, w)) return 0;
  if (parent == desktop_) parent = 0;
  if (parent != 0) {
    if (!find(parent)) {
      last_error_ = kErrorInvalidWindowHandle;
      return 0;
    }
    for (Hwnd a = parent; a != 0; a = wins_.at(a).parent) {
      if (a == window) {
        last_error_ = kErrorInvalidParameter;
        return 0;
      }
    }
    // Windows refuses to put an own window under an own window of another
    // DPI awareness (the thread's hosting behaviour is not mixed).
    const Win& p = wins_.at(parent);
    if (w->pid == kOwnPid && p.pid == kOwnPid && dpi_awareness_of(w->dpi_context) != dpi_awareness_of(p.dpi_context)) {
      last_error_ = kErrorInvalidState;
      return 0;
    }
  }
  note(fmt::format("set_parent {:#x} {:#x}", window, parent));
  Hwnd previous = w->parent == 0 ? desktop_ : w->parent;
  unlink(*w);
  w->parent = parent;
  insert_top(*w);
  return previous;
}

}  // namespace calyvane::sim
