// Descriptions of the desktop's window tree written at start and on demand:
// the bootstrap file's window lines, Progman's z-order and the hit probe.
#include <fmt/format.h>

#include "wallpaper/host/host_diag.hpp"
#include "wallpaper/host/win_host.hpp"

namespace calyvane::wallpaper {

namespace fs = std::filesystem;

namespace {

// The width of 10 counts the "0x" prefix, so a value gets at least eight hex digits: 0x1a2b prints
// as 0x00001a2b. A handle wider than 32 bits prints in full and only pushes its column out.
std::string padded(std::uint64_t v) { return fmt::format("{:#010x}", v); }

std::string rect_text(const win::Rect& r) { return fmt::format("({},{} {}x{})", r.left, r.top, r.width(), r.height()); }

}  // namespace

void DpiDiagLog::write(std::string_view line) {
  // The size test runs on this process's first line, then on every 256th.
  if (lines_ % 256 == 0) roll_log_file(path_, kDpiDiagLimit);
  // Counts attempts, not lines that reached the disk: append_line reports no failure.
  ++lines_;
  append_line(path_, line);
}

// A window may close between being found and being described, so a missing class name becomes
// empty text and a missing rectangle a default one. The line is written either way.
std::string describe_window(win::WindowTree& tree, std::string_view tag, win::Hwnd w) {
  // SHELLDLL_DefView is the shell window that holds the desktop icons. Only a direct child is
  // looked for, so the flag tells which window carries the icons at this moment.
  const bool defview_child = tree.find_window_ex(w, 0, "SHELLDLL_DefView") != 0;
  const auto r = tree.window_rect(w).value_or(win::Rect{});
  const win::Hwnd parent = tree.get_parent(w);
  return fmt::format("[wallpaper-host: after attach] {} hwnd={:#x} class='{}' visible={} defviewChild={} rect={} "
                     "parent={:#x}'{}'",
                     tag, w, tree.class_name(w).value_or(""), tree.is_window_visible(w), defview_child, rect_text(r),
                     parent, parent ? tree.class_name(parent).value_or("") : "");
}

void write_startup_window_lines(win::WindowTree& tree, DpiDiagLog& diag, HostLog& log, win::Hwnd host) {
  const win::Hwnd progman = tree.find_window_ex(0, 0, "Progman");
  if (progman) {
    diag.write(describe_window(tree, "Progman", progman));
    int n = 0;
    // The walk follows live sibling links that can change under it. The cap ends the loop even if
    // reordering leads it back to a window it has already listed.
    for (win::Hwnd c = tree.get_window(progman, win::Relation::Child); c && n < 20;
         c = tree.get_window(c, win::Relation::Next), ++n) {
      diag.write(describe_window(tree, "  Progman.child", c));
    }
  }
  int tops = 0;
  // Each search resumes after the previous hit, and parent 0 limits it to top-level windows. A
  // WorkerW that sits inside Progman therefore shows up among Progman's children above, not here.
  for (win::Hwnd w = tree.find_window_ex(0, 0, "WorkerW"); w && tops < 32; w = tree.find_window_ex(0, w, "WorkerW")) {
    ++tops;
    diag.write(describe_window(tree, "WorkerW(top)", w));
    int n = 0;
    for (win::Hwnd c = tree.get_window(w, win::Relation::Child); c && n < 10;
         c = tree.get_window(c, win::Relation::Next), ++n) {
      diag.write(describe_window(tree, "  WorkerW.child", c));
    }
  }
  // Comes after the WorkerW listing, so those lines are written even when there is no Progman.
  // Only the z-order part needs it.
  if (!progman) return;
  const std::uint32_t ex = tree.get_ex_style(progman);
  log.write(fmt::format("RAW-Z: Progman ex={} NOREDIR={}", padded(ex), (ex & win::kWsExNoRedirectionBitmap) != 0));
  int z = 0;
  // Siblings come topmost first, so z0 is the uppermost child and a line with a smaller z than the
  // host's lies above it. The marker is absent when the host has another parent or sits beyond the
  // first 30 children.
  for (win::Hwnd c = tree.get_window(progman, win::Relation::Child); c && z < 30;
       c = tree.get_window(c, win::Relation::Next), ++z) {
    const std::uint32_t cex = tree.get_ex_style(c);
    log.write(fmt::format("RAW-Z [z{:>2}] {} {:<22} ex={} LAYERED={} TRANSP={} vis={}{}", z, padded(c),
                          tree.class_name(c).value_or(""), padded(cex), (cex & win::kWsExLayered) != 0,
                          (cex & win::kWsExTransparent) != 0, tree.is_window_visible(c),
                          c == host ? "  <== OUR HOST" : ""));
  }
}

// Lists what lies under `root`, then asks the system which window it finds at a few points. With
// no root nothing is written, not even the point half, which does not use `root`.
void hit_probe(win::WindowTree& tree, HostLog& log, win::Hwnd root, win::Hwnd host, std::string_view label) {
  if (!root) return;
  log.write(fmt::format("---- HIT PROBE ({}): Progman child tree (2 levels) ----", label));
  int z = 0;
  for (win::Hwnd c = tree.get_window(root, win::Relation::Child); c && z < 40;
       c = tree.get_window(c, win::Relation::Next), ++z) {
    const auto r = tree.window_rect(c).value_or(win::Rect{});
    log.write(fmt::format("  [z{:>2}] {} {:<24} rect={} disabled={} vis={}{}", z, padded(c),
                          tree.class_name(c).value_or(""), rect_text(r), (tree.get_style(c) & win::kWsDisabled) != 0,
                          tree.is_window_visible(c), c == host ? "  <== OUR HOST" : ""));
    int k = 0;
    // With 12 grandchildren for each of 40 children, the tree part stays within 40 + 480 = 520
    // window lines.
    for (win::Hwnd g = tree.get_window(c, win::Relation::Child); g && k < 12;
         g = tree.get_window(g, win::Relation::Next), ++k) {
      log.write(fmt::format("        - {} {:<22} rect={} vis={}", padded(g), tree.class_name(g).value_or(""),
                            rect_text(tree.window_rect(g).value_or(win::Rect{})), tree.is_window_visible(g)));
    }
  }
  log.write(fmt::format("---- HIT PROBE ({}): WindowFromPoint at desktop points ----", label));
  // These are screen coordinates, not offsets into the host's area, so a host placed elsewhere on
  // the virtual screen is not hit by them.
  for (win::Point p : {win::Point{40, 40}, win::Point{40, 140}, win::Point{40, 260}, win::Point{120, 120},
                       win::Point{300, 400}, win::Point{900, 600}}) {
    // The host marker compares this innermost window, not its root. A hit on a child of the host
    // gets no marker.
    const win::Hwnd w = tree.window_from_point(p);
    const win::Hwnd top = w ? tree.get_ancestor(w, win::Ancestor::Root) : 0;
    log.write(fmt::format("  WFP({:>4},{:>4}) -> {} {:<26} | root {} {:<18} rect={} ex={} pid={}{}", p.x, p.y,
                          padded(w), tree.class_name(w).value_or(""), padded(top), tree.class_name(top).value_or(""),
                          rect_text(tree.window_rect(top).value_or(win::Rect{})), padded(tree.get_ex_style(top)),
                          tree.window_process_id(top), w == host ? "  <== OUR HOST" : ""));
  }
}

void WinHostPlatform::startup_diagnostics(HostLog& log) {
  // The bootstrap file lands beside the host log. A new object starts its line count at 0, so the
  // size test runs on every call of this method.
  DpiDiagLog diag(log.path().parent_path());
  write_startup_window_lines(desktop_, diag, log, state_.host);
}

void WinHostPlatform::hit_probe(HostLog& log, const std::string& label) {
  // The qualified name is needed: inside the class, plain hit_probe finds this member and hides
  // the free function. Progman is looked up anew each time, so a handle from before a shell
  // restart is not reused.
  wallpaper::hit_probe(desktop_, log, desktop_.find_window_ex(0, 0, "Progman"), state_.host, label);
}

}  // namespace calyvane::wallpaper
