#include "platform/gtk/gtk_window.hpp"

#include "platform/crash_signals.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/gtk/gdk_displays.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/shell/font_dpi.hpp"
#include "platform/shell/scale_change.hpp"

namespace calyvane::shell {

namespace {

constexpr const char* kHandlerName = "calyvane";

// The page's side of the wire, put in before any page script runs: a port
// whose post() hands the message to the native handler and passes the reply
// on to the page's receiver.
constexpr const char* kPortScript = R"JS((function () {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.calyvane;
  if (!handler) return;
  const port = Object.freeze({
    post(message) {
      handler.postMessage(String(message)).then(function (reply) {
        if (typeof window.__calyvane_ipc_receive === 'function') window.__calyvane_ipc_receive(reply);
      }, function () {});
    },
  });
  Object.defineProperty(window, '__CALYVANE_IPC__', { value: port, writable: false, configurable: false });
})();)JS";

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(std::string(kAppScheme) + "://");
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool known = false;
  int scale = 1;
};

// Last geometry and scale seen per window, to tell moves from resizes and a
// real change of scale from a repeated announcement.
Geometry& last_geometry(GtkWidget* w) {
  auto* g = static_cast<Geometry*>(g_object_get_data(G_OBJECT(w), "calyvane-geometry"));
  if (!g) {
    g = new Geometry();
    g_object_set_data_full(G_OBJECT(w), "calyvane-geometry", g, [](gpointer p) { delete static_cast<Geometry*>(p); });
  }
  return *g;
}

struct WindowRef {
  GtkShell* shell;
  std::string label;
};

// A window that follows the font DPI: the factor its toolkit size is made
// for, and its minimum size in logical units.
struct FontScaled {
  double factor = 1.0;
  LogicalSize min{};
};

constexpr const char* kFontScaledKey = "calyvane-font-scaled";

FontScaled* font_scaled(GtkWidget* w) {
  return static_cast<FontScaled*>(g_object_get_data(G_OBJECT(w), kFontScaledKey));
}

// The font DPI factor that scales a window's logical units (1 for a window
// whose logical units are the toolkit's own).
double font_factor_of(GtkWidget* w) {
  const auto* f = font_scaled(w);
  return f ? f->factor : 1.0;
}

// The desktop's font DPI changed while the window lives (a settings
// daemon's Xft/DPI): the engine zooms the page by the new factor at once,
// so the window keeps its logical size, as a window does on a monitor whose
// DPI changes, and its page stays laid out at that size.
void on_font_dpi_changed(GObject*, GParamSpec*, gpointer data) {
  GtkWidget* w = GTK_WIDGET(data);
  auto* f = font_scaled(w);
  const double now = gdk_font_dpi_factor();
  if (!f || now == f->factor) return;
  const double before = f->factor;
  f->factor = now;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  if (f->min.width > 0 && f->min.height > 0)
    gtk_widget_set_size_request(w, toolkit_length(f->min.width, now), toolkit_length(f->min.height, now));
  gtk_window_resize(GTK_WINDOW(w), toolkit_length(width / before, now), toolkit_length(height / before, now));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  return ref->shell->on_window_event(ref->label, CloseRequested{}) ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure* e, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  const int scale = gtk_widget_get_scale_factor(w);
  auto& g = last_geometry(w);
  const bool moved = !g.known || g.x != e->x || g.y != e->y;
  const bool resized = !g.known || g.width != e->width || g.height != e->height;
  g = {e->x, e->y, e->width, e->height, true};
  if (moved) ref->shell->on_window_event(ref->label, Moved{{e->x * scale, e->y * scale}});
  if (resized) {
    ref->shell->on_window_event(
        ref->label, Resized{{static_cast<std::uint32_t>(e->width * scale), static_cast<std::uint32_t>(e->height * scale)}});
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->on_window_event(ref->label, Focused{true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->on_window_event(ref->label, Focused{false});
  return FALSE;
}

// The window moved to a monitor of another scale, or the desktop's scale
// changed: the new factor and the inner size at it.
void on_scale_factor(GObject* object, GParamSpec*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  GtkWidget* w = GTK_WIDGET(object);
  auto& g = last_geometry(w);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  const int scale = gtk_widget_get_scale_factor(w);
  auto change = scale_factor_change(g.scale, scale, width, height);
  g.scale = scale;
  if (!change) return;
  change->scale_factor *= font_factor_of(w);
  ref->shell->on_window_event(ref->label, *change);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  ref->shell->on_window_destroyed(ref->label);
}

// Application windows show only the application's own pages: every other
// navigation (links, redirects, frames, new windows) is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* ref = static_cast<WindowRef*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) return FALSE;
  log::warn("SHELL", "navigation refused", {{"window", ref->label}, {"uri", target}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct MessageContext {
  GtkShell* shell;
  std::string label;
  GtkShellWindow* window;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  // Calls count only from the application's own pages.
  if (!is_app_uri(ctx->window->page_uri())) {
    log::warn("SHELL", "IPC call refused from a foreign page", {{"window", ctx->label}});
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "message must be a string");
    return TRUE;
  }
  // The engine's script runtime exists by now and may have put its own
  // fatal-signal handlers over ours (it does so lazily): ours go back on
  // top, chaining to theirs, so a crash still writes its line.
  platform::reassert_fatal_signal_handlers();
  char* raw = jsc_value_to_string(value);
  std::string message = raw ? raw : "";
  g_free(raw);

  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  GtkShell* shell = ctx->shell;
  shell->on_page_call(ctx->label, message, [shell, reply, js](std::string text) {
    auto send = [reply, js, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // A call answered on the main thread (a command that ran right here)
    // goes back at once, not after another turn of the event loop.
    if (shell->is_main_thread()) return send();
    auto sent = shell->run_on_main_thread(std::move(send));
    (void)sent;  // the loop has ended: the page goes with it
  });
  return TRUE;
}

}  // namespace

template <typename F>
auto GtkShellWindow::on_main(F f) const {
  // `f` answers a Result; a loop that ended before it ran answers that.
  using R = std::invoke_result_t<F>;
  std::optional<R> out;
  auto done = shell_.run_on_main_thread_blocking([&] { out.emplace(f()); });
  if (!done) return R(std::unexpected(done.error()));
  return std::move(*out);
}

Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(GtkShell& shell, const WindowOptions& spec,
                                                               WebKitWebView* related) {
  auto w = std::shared_ptr<GtkShellWindow>(new GtkShellWindow(shell, spec.label));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return fail_message("gtk_window_new failed");
  auto* window = GTK_WINDOW(win);
  gtk_window_set_title(window, spec.title.c_str());
  if (spec.scale_with_font_dpi) {
    g_object_set_data_full(G_OBJECT(win), kFontScaledKey, new FontScaled{gdk_font_dpi_factor()},
                           [](gpointer p) { delete static_cast<FontScaled*>(p); });
    g_signal_connect_object(gtk_widget_get_screen(win), "notify::resolution", G_CALLBACK(on_font_dpi_changed), win,
                            GConnectFlags(0));
  }
  const double font = font_factor_of(win);
  gtk_window_set_default_size(window, toolkit_length(spec.size.width, font), toolkit_length(spec.size.height, font));
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focus);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kPortScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (const std::string base = shell.media_base_url(); !base.empty()) {
    // Only the application's own pages learn the media server's token. The
    // base is digits and hex only, safe inside a quoted literal.
    const std::string media_script = "(function () {\n  if (location.protocol !== '" + std::string(kAppScheme) +
                                     ":') return;\n  Object.defineProperty(window, '__CALYVANE_MEDIA_BASE__', "
                                     "{ value: '" + base + "', writable: false, configurable: false });\n})();";
    WebKitUserScript* media = webkit_user_script_new(media_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, media);
    webkit_user_script_unref(media);
  }
#ifdef CALYVANE_TEST_HOOKS
  // Whole-binary tests drive the pages with a script of their own; builds
  // for users never read this variable.
  // (..._AT_START runs before the page has parsed or painted anything.)
  for (const auto& [name, when] : {std::pair{"CALYVANE_TEST_PAGE_SCRIPT", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END},
                                   std::pair{"CALYVANE_TEST_PAGE_SCRIPT_AT_START", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START}}) {
    const char* test_script = std::getenv(name);
    if (!test_script || !*test_script) continue;
    WebKitUserScript* extra =
        webkit_user_script_new(test_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, extra);
    webkit_user_script_unref(extra);
  }
#endif
  auto* mctx = new MessageContext{&shell, spec.label, w.get()};
  g_signal_connect_data(content, "script-message-with-reply-received::calyvane", G_CALLBACK(on_script_message), mctx,
                        [](gpointer p, GClosure*) { delete static_cast<MessageContext*>(p); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  // Every web process of its own costs wake-ups for as long as the program
  // runs, shown or not: the application's windows show only its own pages
  // and share one. The view keeps its own content manager, so each window's
  // calls still come in under its own label.
  GtkWidget* view = GTK_WIDGET(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                      "related-view", related, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // The engine zooms every page by the screen's font DPI (Xft.dpi over 96,
  // times GDK_DPI_SCALE: how many desktops set HiDPI). A window that follows
  // that DPI is that much larger in the toolkit's units, so its page, zoomed
  // as a whole, is laid out at the window's logical size with text and
  // layout grown together. Any other window's page is laid out at the
  // window's own size (a page zoomed as a whole would be laid out in a
  // viewport that much smaller than its window and drawn blurred); only its
  // text grows with the font DPI.
  webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                     spec.scale_with_font_dpi ? FALSE : TRUE);

  auto make_ref = [&] { return new WindowRef{&shell, spec.label}; };
  auto free_ref = [](gpointer p, GClosure*) { delete static_cast<WindowRef*>(p); };
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), make_ref(), free_ref, GConnectFlags(0));
  g_signal_connect_data(win, "delete-event", G_CALLBACK(on_delete), make_ref(), free_ref, GConnectFlags(0));
  g_signal_connect_data(win, "configure-event", G_CALLBACK(on_configure), make_ref(), free_ref, GConnectFlags(0));
  g_signal_connect_data(win, "focus-in-event", G_CALLBACK(on_focus_in), make_ref(), free_ref, GConnectFlags(0));
  g_signal_connect_data(win, "focus-out-event", G_CALLBACK(on_focus_out), make_ref(), free_ref, GConnectFlags(0));
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), make_ref(), free_ref, GConnectFlags(0));
  last_geometry(win).scale = gtk_widget_get_scale_factor(win);
  g_signal_connect_data(win, "notify::scale-factor", G_CALLBACK(on_scale_factor), make_ref(), free_ref,
                        GConnectFlags(0));

  if (spec.background) {
    const auto& c = *spec.background;
    const GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &rgba);
    // The web view shows nothing until its page has painted once (a second
    // or more on a busy machine): the window under it wears the page's
    // ground meanwhile, not the theme's.
    GtkCssProvider* ground = gtk_css_provider_new();
    const std::string css = fmt::format("window {{ background-color: rgba({},{},{},{:.3f}); background-image: none; }}",
                                        c[0], c[1], c[2], c[3] / 255.0);
    gtk_css_provider_load_from_data(ground, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(ground),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(ground);
  }
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show(view);
  w->window_ = win;
  w->view_ = WEBKIT_WEB_VIEW(view);
  const std::string page = spec.page.empty() ? "/index.html" : spec.page;
  webkit_web_view_load_uri(w->view_, fmt::format("{}://localhost{}", kAppScheme, page).c_str());
  platform::reassert_fatal_signal_handlers();  // the engine has started (see on_script_message)
  if (spec.visible) gtk_widget_show(win);
  return w;
}

GtkShellWindow::~GtkShellWindow() = default;

void GtkShellWindow::forget_widgets() {
  window_ = nullptr;
  view_ = nullptr;
}

std::string GtkShellWindow::page_uri() const {
  if (!view_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void GtkShellWindow::evaluate_script(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

namespace {
Result<void> gone() { return fail_message("the window has been destroyed"); }
}  // namespace

Result<void> GtkShellWindow::show() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> GtkShellWindow::hide() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    gtk_widget_hide(window_);
    return {};
  });
}

Result<void> GtkShellWindow::set_focus() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> GtkShellWindow::minimize() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> GtkShellWindow::toggle_maximize() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
    return {};
  });
}

Result<void> GtkShellWindow::start_dragging() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail_message("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Result<bool> GtkShellWindow::is_visible() const {
  return on_main([this]() -> Result<bool> {
    if (!window_) return fail(gone().error());
    return gtk_widget_get_visible(window_) != FALSE;
  });
}

Result<bool> GtkShellWindow::is_focused() const {
  return on_main([this]() -> Result<bool> {
    if (!window_) return fail(gone().error());
    return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
  });
}

Result<PhysicalPosition> GtkShellWindow::outer_position() const {
  return on_main([this]() -> Result<PhysicalPosition> {
    if (!window_) return fail(gone().error());
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    const int s = gtk_widget_get_scale_factor(window_);
    return PhysicalPosition{x * s, y * s};
  });
}

Result<PhysicalSize> GtkShellWindow::outer_size() const { return inner_size(); }

Result<PhysicalSize> GtkShellWindow::inner_size() const {
  return on_main([this]() -> Result<PhysicalSize> {
    if (!window_) return fail(gone().error());
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const int s = gtk_widget_get_scale_factor(window_);
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}

Result<void> GtkShellWindow::set_position(PhysicalPosition p) {
  return on_main([this, p]() -> Result<void> {
    if (!window_) return gone();
    const int s = gtk_widget_get_scale_factor(window_);
    gtk_window_move(GTK_WINDOW(window_), p.x / s, p.y / s);
    return {};
  });
}

Result<void> GtkShellWindow::set_size(PhysicalSize size) {
  return on_main([this, size]() -> Result<void> {
    if (!window_) return gone();
    const int s = gtk_widget_get_scale_factor(window_);
    gtk_window_resize(GTK_WINDOW(window_), toolkit_from_physical(size.width, s), toolkit_from_physical(size.height, s));
    return {};
  });
}

Result<double> GtkShellWindow::scale_factor() const {
  return on_main([this]() -> Result<double> {
    if (!window_) return fail(gone().error());
    return gtk_widget_get_scale_factor(window_) * font_factor_of(window_);
  });
}

Result<void> GtkShellWindow::set_decorations(bool on) {
  return on_main([this, on]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
    return {};
  });
}

Result<void> GtkShellWindow::set_resizable(bool on) {
  return on_main([this, on]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_set_resizable(GTK_WINDOW(window_), on);
    return {};
  });
}

Result<void> GtkShellWindow::set_always_on_top(bool on) {
  return on_main([this, on]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    return {};
  });
}

Result<void> GtkShellWindow::set_skip_taskbar(bool on) {
  return on_main([this, on]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), on);
    return {};
  });
}

Result<void> GtkShellWindow::set_min_size(LogicalSize size) {
  return on_main([this, size]() -> Result<void> {
    if (!window_) return gone();
    // GTK sizes are in its own device-independent units already; a window
    // that follows the font DPI has that much more of them.
    if (auto* f = font_scaled(window_)) f->min = size;
    const double font = font_factor_of(window_);
    gtk_widget_set_size_request(window_, toolkit_length(size.width, font), toolkit_length(size.height, font));
    return {};
  });
}

Result<void> GtkShellWindow::unmaximize() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> GtkShellWindow::unminimize() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> GtkShellWindow::center() {
  return on_main([this]() -> Result<void> {
    if (!window_) return gone();
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    return {};
  });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() const {
  return on_main([this]() -> Result<std::optional<Monitor>> {
    if (!window_) return fail(gone().error());
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::optional<Monitor>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(gdk_monitor_record(monitor));
  });
}

std::optional<std::uintptr_t> GtkShellWindow::native_handle() const {
  auto r = on_main([this]() -> Result<std::optional<std::uintptr_t>> {
    if (!window_ || !gtk_widget_get_realized(window_)) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(gtk_widget_get_window(window_));
  });
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace calyvane::shell
