// The wallpaper host's desktop window on GTK/X11 with its WebKitGTK view.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/mime_type.hpp"
#include "platform/files.hpp"
#include "platform/page_folder.hpp"
#include "platform/gtk/desktop_layer_window.hpp"
#include "platform/gtk/silent_buses.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/gtk/x11_icon_window.hpp"
#include "platform/host_surface.hpp"

namespace calyvane::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPageScheme = "calyvane";
constexpr const char* kPageHost = "wallpaper";
// The web view's opaque ground, rgb(5, 10, 21).
constexpr std::uint32_t kPageGround = 0x050A15;

class GtkHostSurface;

// What a GLib timeout gets as its user data. It lives on the heap behind a unique_ptr, so its
// address stays the same while the owning pointer moves from timers_ to retired_. A source of 0
// means no timeout is attached.
struct TimerSlot {
  GtkHostSurface* self;
  int id;
  guint source = 0;
};

// Runs the wallpaper window, its page and at most one helper page from a single GLib main loop.
// open_window comes first, then open_page, and run() then delivers page messages, pointer events,
// timers and scheme requests as callbacks through events_. The GLib sources and WebKit signals
// carry a raw `this`, so the host must outlive them. Methods returning an optional string give the
// error text, and nullopt on success.
class GtkHostSurface final : public HostSurface {
 public:
  // The null context is GLib's default one, which g_timeout_add and g_idle_add also use, so the
  // timers and the deferred helper destroy are dispatched inside run().
  GtkHostSurface() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  // The sources sit in the default context, not in loop_, so dropping the loop alone would leave
  // timeouts that fire with pointers into a freed host.
  ~GtkHostSurface() override {
    for (auto& [id, slot] : timers_) {
      if (slot->source) g_source_remove(slot->source);
    }
    if (helper_bound_) g_source_remove(helper_bound_);
    g_main_loop_unref(loop_);
  }

  std::pair<std::int32_t, std::int32_t> virtual_origin() override { return shell::virtual_screen_origin(); }

  std::optional<std::string> open_window(std::int32_t x, std::int32_t y, std::int32_t width,
                                         std::int32_t height) override {
    // Until the page's first frame the desktop shows the page's own dark
    // ground, from the window's first map on (a bright paint colour would
    // flash over the whole monitor at every start and reload).
    window_ = shell::create_desktop_layer_window("Calyvane Wallpaper Host", {x, y, width, height}, kPageGround);
    if (!window_) return "gtk_window_new failed";
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    // GTK destroys the view along with its window, so both pointers are cleared at once; the null
    // checks in the other methods rely on that. Losing the window also ends run().
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       auto* self = static_cast<GtkHostSurface*>(p);
                       self->window_ = nullptr;
                       self->view_ = nullptr;
                       self->quit();
                     }),
                     this);
    return std::nullopt;
  }

  std::optional<std::string> open_page(const SurfacePage& page, SurfaceEvents events) override {
    if (!window_) return "no host window";
    // A timer handler set before the page opens survives when the new events bring none; the
    // assignment below would otherwise drop it.
    if (!events.timer) events.timer = std::move(events_.timer);
    events_ = std::move(events);
    // Set before the load starts, because on_scheme_request resolves every file of the page
    // against this folder. When it is empty, scheme requests end as "not found".
    folder_ = page.folder;
    view_ = new_view(G_CALLBACK(&GtkHostSurface::on_script_message));
    if (!view_) return "webkit_web_view_new failed";
    // Splits 0xRRGGBB into the 0 to 1 channels GDK wants: 0x050A15 gives 5/255, 10/255 and 21/255.
    // The same constant paints the window, so no change of colour shows between the window and the
    // empty view.
    GdkRGBA background{((kPageGround >> 16) & 0xFF) / 255.0, ((kPageGround >> 8) & 0xFF) / 255.0,
                       (kPageGround & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    GtkWidget* view = GTK_WIDGET(view_);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkHostSurface::on_web_process_terminated), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkHostSurface::on_decide_policy), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkHostSurface::on_button), this);
    g_signal_connect(view, "scroll-event", G_CALLBACK(&GtkHostSurface::on_scroll), this);
    // The container takes over the floating reference new_view returns, so from here the window
    // owns the view and view_ is only a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show(view);
    shell::lower_desktop_layer_window(window_);
    // Stored before loading, since on_decide_policy compares each navigation with this address and
    // open_helper derives the helper's address from it.
    page_url_ = page.url;
    if (page.html) {
      webkit_web_view_load_html(view_, page.html->c_str(), nullptr);
    } else {
      webkit_web_view_load_uri(view_, page.url.c_str());
    }
    return std::nullopt;
  }

  // Shares the slot in events_ with open_page, so whichever sets a handler last wins. Running
  // timers pick up the new handler at their next tick, as on_timer looks it up each time.
  void set_timer_handler(std::function<void(int)> handler) override { events_.timer = std::move(handler); }

  // Returns 0 while there is no window, before it is realised, or when the display is not X11.
  // covered() treats 0 as a reason to skip its check.
  std::uint64_t window_id() override {
    if (!window_) return 0;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
  }

  bool post_text(const std::string& text) override {
    if (!view_) return false;
    // Dumping the text as JSON yields a quoted, escaped script literal: a"b becomes "a\"b". The
    // replace handler turns invalid UTF-8 into U+FFFD where the default would throw. The && guard
    // makes this a no-op while the page has not defined its receiver.
    const std::string script =
        "window.__calyvaneReceive && window.__calyvaneReceive(" +
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    // True means the script was handed to WebKit, not that the page took the text: evaluation is
    // asynchronous and no callback is passed for its result.
    return true;
  }

  // Loads a second page, out of sight, from beside the main one. One helper may exist at a time,
  // and it ends through close_helper, the death of its web process or the time bound.
  std::optional<std::string> open_helper(const std::string& file, HelperEvents events,
                                         std::uint32_t bound_ms) override {
    if (helper_window_) return "a helper page is open already";
    // Only a bare name passes, so the helper stays in the page's own directory: "render.html" is
    // accepted, while "a/b.html", "../b.html" and also "a..b" are refused.
    if (file.empty() || file.find('/') != std::string::npos || file.find("..") != std::string::npos) {
      return "not a file beside the page: " + file;
    }
    std::string url;
    if (folder_) {
      const auto path = page_folder_file(*folder_, "/" + file);
      std::error_code ec;
      // Checked up front so that a missing file is reported to the caller here, rather than
      // turning into a failed load that only the time bound would end. The error_code overload
      // keeps the file test from throwing.
      if (!path || !fs::is_regular_file(*path, ec)) return "no " + file + " in the page folder";
      url = std::string(kPageScheme) + "://" + kPageHost + "/" + file;
    } else {
      // A page from its development server: the file beside it there.
      const auto end = page_url_.find_first_of("?#");
      const auto slash = page_url_.rfind('/', end);
      if (page_url_.find("://") == std::string::npos || slash == std::string::npos) return "the page has no address";
      url = page_url_.substr(0, slash + 1) + file;
    }
    // Its own web context: a web process of its own, so its work runs
    // beside the page's rather than on the page's thread.
    WebKitWebView* view = new_view(G_CALLBACK(&GtkHostSurface::on_helper_message));
    if (!view) return "webkit_web_view_new failed";
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkHostSurface::on_helper_terminated), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkHostSurface::on_decide_policy), this);
    // Realised off the screen: it gets a drawing surface, and no window of
    // the desktop ever shows it.
    helper_window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(helper_window_), 64, 64);
    gtk_container_add(GTK_CONTAINER(helper_window_), GTK_WIDGET(view));
    gtk_widget_show_all(helper_window_);
    helper_view_ = view;
    helper_events_ = std::move(events);
    // The bound covers the helper's whole life, not the wait for a first message:
    // on_helper_message leaves it running, so the owner must call close_helper once it has its
    // answer, or `ended` is called with a timeout.
    helper_bound_ = g_timeout_add(bound_ms, &GtkHostSurface::on_helper_bound, this);
    webkit_web_view_load_uri(view, url.c_str());
    return std::nullopt;
  }

  // The function name is quoted as JSON as well, so "start" with text "x" becomes window["start"]
  // && window["start"]("x"). A helper that has not defined the function yet ignores the call, and
  // the result is still true.
  bool call_helper(const std::string& function, const std::string& text) override {
    if (!helper_view_) return false;
    const std::string fn = "window[" + nlohmann::json(function).dump() + "]";
    const std::string script = fn + " && " + fn + "(" +
                               nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                               ")";
    webkit_web_view_evaluate_javascript(helper_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  // Can be called with no helper open, as each step checks its own member. It does not call
  // `ended`; helper_ended does that for endings the owner did not ask for.
  void close_helper() override {
    if (helper_bound_) g_source_remove(helper_bound_);
    helper_bound_ = 0;
    helper_events_ = {};
    // The members are cleared before the widget is really gone, so open_helper can start another
    // helper straight away while the old window still waits for its idle destroy.
    if (WebKitWebView* view = std::exchange(helper_view_, nullptr)) {
      // Nothing of a closed helper reaches the next one.
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
      g_signal_handlers_disconnect_by_data(view, this);
    }
    if (GtkWidget* window = std::exchange(helper_window_, nullptr)) {
      // Destroyed from the loop: a close asked from the helper's own message
      // must not pull its view away under the signal that carries it.
      g_idle_add(+[](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      }, window);
    }
  }

  std::optional<std::string> reload() override {
    if (!view_) return "no web view";
    webkit_web_view_reload(view_);
    return std::nullopt;
  }

  // Hides only the view. The window stays mapped and shows its dark ground in the view's place.
  void set_visible(bool visible) override {
    if (!view_) return;
    if (visible) {
      gtk_widget_show(GTK_WIDGET(view_));
    } else {
      gtk_widget_hide(GTK_WIDGET(view_));
    }
  }

  void start_timer(int id, std::uint32_t period_ms) override {
    // Starting an id that is already running replaces its timer; without this the old source would
    // keep firing beside the new one.
    stop_timer(id);
    auto slot = std::make_unique<TimerSlot>(TimerSlot{this, id, 0});
    // The callback can only come from a later turn of the loop, so the slot is already in timers_
    // when on_timer looks it up.
    slot->source = g_timeout_add(period_ms, &GtkHostSurface::on_timer, slot.get());
    timers_[id] = std::move(slot);
  }

  void stop_timer(int id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    if (it->second->source) g_source_remove(it->second->source);
    // The slot may be the one whose callback is running: keep it until the
    // next start of this id replaces it... freed at the end of the host.
    it->second->source = 0;
    // Keeping the slot also keeps its address taken. on_timer tells a restarted timer from its own
    // by comparing slot addresses, which would mislead if a new slot could reuse a freed one's
    // memory.
    retired_.push_back(std::move(it->second));
    timers_.erase(it);
  }

  void run() override { g_main_loop_run(loop_); }
  void quit() override { g_main_loop_quit(loop_); }

  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_pos() override {
    GdkDevice* pointer = pointer_device();
    if (!pointer) return std::nullopt;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK reports positions in logical units, and the scale factor turns them into device pixels:
    // with a scale of 2, x = 960 becomes 1920. Without a window the scale is taken as 1.
    const int scale = window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1;
    return std::pair{x * scale, y * scale};
  }

  bool ctrl_down() override { return (modifiers() & GDK_CONTROL_MASK) != 0; }
  bool shift_down() override { return (modifiers() & GDK_SHIFT_MASK) != 0; }

  std::uint32_t double_click_time_ms() override {
    gint ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
    // A negative setting is raised to 0, because the cast to unsigned would otherwise make it a
    // huge interval.
    return static_cast<std::uint32_t>(std::max(0, ms));
  }

  void set_pointer_input(bool on) override {
    if (window_) shell::set_desktop_layer_input(window_, on);
  }

  SurfaceCoverCheck covered(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
  std::pair<std::uint64_t, std::string> foreground() override;

 private:
  GdkDevice* pointer_device() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
  }

  // Asks for the state at the moment of the call through the root window, so the answer does not
  // depend on the wallpaper having focus or on its last event. Without a display or pointer no
  // modifier counts as held.
  GdkModifierType modifiers() {
    GdkDevice* pointer = pointer_device();
    GdkDisplay* display = gdk_display_get_default();
    if (!pointer || !display) return GdkModifierType(0);
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), pointer,
                                   nullptr, nullptr, &mask);
    return mask;
  }

  static gboolean on_timer(gpointer data) {
    auto* slot = static_cast<TimerSlot*>(data);
    GtkHostSurface* self = slot->self;
    // Copied out because the handler may stop this timer, and the lookup afterwards needs the id
    // on its own.
    const int id = slot->id;
    if (self->events_.timer) self->events_.timer(id);
    // The handler may have stopped or restarted this id: its source is then
    // gone already and must not be kept.
    auto it = self->timers_.find(id);
    return it != self->timers_.end() && it->second.get() == slot ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // Whether the page's string is valid UTF-16 without a NUL, asked of the
  // page's own engine (the C side only ever sees it converted).
  static bool well_formed_text(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    if (!context) return false;
    static constexpr const char* kCheck =
        "(function (s) {"
        "  for (let i = 0; i < s.length; i++) {"
        "    const c = s.charCodeAt(i);"
        "    if (c === 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;"
        "    if (c >= 0xD800 && c <= 0xDBFF) {"
        "      const d = s.charCodeAt(i + 1);"
        "      if (!(d >= 0xDC00 && d <= 0xDFFF)) return false;"
        "      i++;"
        "    }"
        "  }"
        "  return true;"
        "})";
    // The evaluated function and its answer are owned references and are released below, while the
    // context is borrowed from the value and is not.
    JSCValue* check = jsc_context_evaluate(context, kCheck, -1);
    bool ok = false;
    if (check && jsc_value_is_function(check)) {
      JSCValue* answer = jsc_value_function_call(check, JSC_TYPE_VALUE, value, G_TYPE_NONE);
      ok = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
      if (answer) g_object_unref(answer);
    }
    if (check) g_object_unref(check);
    return ok;
  }

  // A web view in a web context of its own, on the page's scheme (files
  // from the page's folder), whose "calyvane" messages go to `on_message`.
  WebKitWebView* new_view(GCallback on_message) {
    // Used for both the page and the helper, each call making a separate context. The view comes
    // back with a floating reference that the caller's container must take, and the callbacks
    // receive `this` with no destroy notice.
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kPageScheme, &GtkHostSurface::on_scheme_request, this, nullptr);
    // WebKit then treats the scheme as a secure origin, like https, which web features limited to
    // secure contexts ask for.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          kPageScheme);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive while nothing listens.
    g_signal_connect(content, "script-message-received::calyvane", on_message, this);
    webkit_user_content_manager_register_script_message_handler(content, "calyvane");
    // The context and the content manager can only be given at construction, hence g_object_new
    // with properties. The view holds its own references, so the local ones are dropped right
    // after.
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    if (!widget) return nullptr;
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    return view;
  }

  // A message's text, or nothing when it is not a well-formed string.
  static std::optional<std::string> message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return std::nullopt;  // only strings are messages
    // The text crosses as UTF-8, where a lone surrogate or a NUL would cut
    // it short and leave a prefix to act on: such a message is dropped whole.
    if (!well_formed_text(value)) return std::nullopt;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    return message;
  }

  static void on_helper_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    auto message = message_text(result);
    // A copy: the handler may close the helper, which drops its handlers.
    auto handler = self->helper_events_.message;
    if (message && handler) handler(*message);
  }

  // `ended` is moved out first because close_helper clears helper_events_. It is called last, when
  // the helper members are already empty, so the callback may open a new helper at once.
  void helper_ended(const std::string& why) {
    auto ended = std::move(helper_events_.ended);
    close_helper();
    if (ended) ended(why);
  }

  static void on_helper_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    if (view == self->helper_view_) self->helper_ended("its web process ended");
  }

  static gboolean on_helper_bound(gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    // This source ends with the return below, so its id is cleared first; close_helper would
    // otherwise try to remove a source that is already finishing.
    self->helper_bound_ = 0;
    self->helper_ended("no answer within its bound");
    return G_SOURCE_REMOVE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    auto message = message_text(result);
    if (message && self->events_.message) self->events_.message(*message);
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    if (self->events_.web_process_died) self->events_.web_process_died();
  }

  // The page stays on its own origin: its scheme or the development server.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    // Only navigations are judged here. Returning FALSE leaves the other decisions, and the
    // permitted navigations, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const std::string own = std::string(kPageScheme) + "://" + kPageHost + "/";
    const auto origin_of = [](const std::string& u) {
      const auto scheme_end = u.find("://");
      if (scheme_end == std::string::npos) return u;
      return u.substr(0, u.find('/', scheme_end + 3));
    };
    // The prefix ends in a slash, so a host that merely begins with the same word does not match.
    // about:blank is let through because HTML loaded without a base address gets that address.
    if (target.starts_with(own) || target == "about:blank" ||
        (!self->page_url_.empty() && origin_of(target) == origin_of(self->page_url_))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    // GDK follows a quick second press with an extra double-press event; testing for the plain
    // type reports each press once. The handler returns FALSE so the page still receives the
    // click.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && self->events_.pointer) {
      self->events_.pointer({static_cast<std::int32_t>(event->x_root), static_cast<std::int32_t>(event->y_root), false,
                             0, event->time, (event->state & GDK_CONTROL_MASK) != 0,
                             (event->state & GDK_SHIFT_MASK) != 0});
    }
    return FALSE;
  }

  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    // One wheel notch arrives twice, as a smooth event and as an emulated
    // step; the emulated copy is dropped.
    if (gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event))) return FALSE;
    std::int32_t delta = 0;
    if (event->direction == GDK_SCROLL_UP) delta = 120;
    if (event->direction == GDK_SCROLL_DOWN) delta = -120;
    // GDK counts scrolling down as positive, while the handler expects up as positive with 120 per
    // notch: a delta_y of 1 gives -120 and 0.5 gives -60. Movements under 1/120 truncate to 0 and
    // are not reported, and sideways steps also leave delta at 0.
    if (event->direction == GDK_SCROLL_SMOOTH) delta = static_cast<std::int32_t>(-event->delta_y * 120);
    if (delta != 0 && self->events_.pointer) {
      self->events_.pointer({static_cast<std::int32_t>(event->x_root), static_cast<std::int32_t>(event->y_root), true,
                             delta, event->time, (event->state & GDK_CONTROL_MASK) != 0,
                             (event->state & GDK_SHIFT_MASK) != 0});
    }
    return FALSE;
  }

  // Answers each request for the page's scheme with a file from folder_. A foreign host, a bad
  // escape, a path page_folder_file turns down and a failed read all end in the same "not found",
  // so every request is finished exactly once.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkHostSurface*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
    const std::string uri = raw_uri ? raw_uri : "";
    const std::string prefix = std::string(kPageScheme) + "://" + kPageHost + "/";
    std::optional<fs::path> file;
    if (self->folder_ && uri.starts_with(prefix) && raw_path) {
      // Decoded before the folder lookup, so the lookup judges the real file name: "/my%20pic.png"
      // becomes "/my pic.png". An invalid escape gives null, and the request then fails as not
      // found.
      gchar* decoded = g_uri_unescape_string(raw_path, nullptr);
      if (decoded) {
        file = page_folder_file(*self->folder_, decoded);
        g_free(decoded);
      }
    }
    std::optional<std::string> body;
    if (file) {
      if (auto read = read_whole_file(*file)) body = std::move(*read);
    }
    if (!body) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // g_bytes_new copies the data, so the stream stays valid after `body` goes out of scope even
    // if WebKit reads it later.
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    g_object_unref(stream);
    const std::string mime(mime_type_for(file->string()));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  GMainLoop* loop_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  SurfaceEvents events_;
  // Empty when the page comes from a development server; open_helper then builds its address from
  // page_url_ instead.
  std::optional<fs::path> folder_;
  std::string page_url_;
  std::map<int, std::unique_ptr<TimerSlot>> timers_;
  // Slots of stopped timers, held until the host is destroyed.
  std::vector<std::unique_ptr<TimerSlot>> retired_;
  GtkWidget* helper_window_ = nullptr;
  WebKitWebView* helper_view_ = nullptr;
  HelperEvents helper_events_;
  // The source id of the helper's time bound, 0 when none is pending; close_helper and the
  // destructor remove it only when it is not 0.
  guint helper_bound_ = 0;
};

// X11: what covers the host's area. The desktop's icon windows never do;
// the host is kept directly beneath them (they may map after the host, be
// raised or be re-created), and where they are opaque the wallpaper is hidden.
SurfaceCoverCheck GtkHostSurface::covered(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // Besides answering, each call passes the icon windows it found to keep_beneath_icons, so the
  // stacking is renewed with every check. Without an X11 display or a realised window it returns a
  // default result and touches nothing.
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) || !window_) return {};
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  const Window own = window_id();
  if (!own) return {};
  // Other programs' windows can vanish between being listed and being queried. The trap absorbs
  // the X errors this causes, and it must be popped on the way out, so no return may be added
  // between push and pop.
  gdk_x11_display_error_trap_push(display);
  X11CoverCheck check = check_x11_cover(dpy, own, {x, y, width, height});
  keep_beneath_icons(dpy, own, check.icons);
  gdk_x11_display_error_trap_pop_ignored(display);
  SurfaceCoverCheck out{SurfaceCover::Clear, std::move(check.hiding.program)};
  switch (check.cover) {
    case X11Cover::FullscreenWindow:
      out.cover = SurfaceCover::FullscreenWindow;
      break;
    case X11Cover::Covered:
      out.cover = SurfaceCover::Covered;
      break;
    case X11Cover::HiddenByIcons:
      out.cover = SurfaceCover::HiddenByIcons;
      break;
    case X11Cover::Clear:
      break;
  }
  return out;
}

std::pair<std::uint64_t, std::string> GtkHostSurface::foreground() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {0, ""};
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  Window focus = 0;
  int revert = 0;
  gdk_x11_display_error_trap_push(display);
  XGetInputFocus(dpy, &focus, &revert);
  std::string name;
  XClassHint hint{};
  // Focus values 0 (None) and 1 (PointerRoot) are not windows, so they are neither queried nor
  // returned: both give id 0 and an empty name. Xlib allocates the two hint strings, and each must
  // be released with XFree.
  if (focus > 1 && XGetClassHint(dpy, focus, &hint)) {
    if (hint.res_class) name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return {focus > 1 ? focus : 0, name};
}

}  // namespace

// Returns null when GTK cannot start, for instance without a display, where gtk_init would end the
// process. The X error router goes in after GTK's start because it needs the open display, and it
// gets null when that display is not X11.
std::unique_ptr<HostSurface> make_host_surface() {
  leave_silent_buses();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // Over the toolkit's, which gets every other error.
  GdkDisplay* display = gdk_display_get_default();
  install_x11_error_router(display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr);
  return std::make_unique<GtkHostSurface>();
}

}  // namespace calyvane::platform
