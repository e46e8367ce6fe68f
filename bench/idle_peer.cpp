// The idle benchmark's peer (bench/idle_cpu.sh): what a program of this
// kind costs at rest at the least, in the state the application is measured
// in. The application at rest holds windows that were created hidden, whose
// web views have loaded their pages, and were never shown; beside them runs
// its host watchdog, a thread that wakes every 3 s. The peer is the same
// with nothing else: a GTK window created hidden, holding a WebKitGTK web
// view that loads an empty page, hidden once the page has loaded (it was
// never shown), and one thread that wakes every 3 s and does nothing. The
// benchmark starts it beside the application on the same display and
// measures both over the same window of time; on a machine that charges
// every wake-up of a large process a few milliseconds only their ratio
// means anything.
//
// It prints "idle peer: page loaded" on standard output once the page has
// loaded and the window is hidden. SIGTERM or SIGINT ends it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

gboolean quit_main_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  gtk_widget_hide(GTK_WIDGET(window));
  std::puts("idle peer: page loaded");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "idle peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 780, 660);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>idle peer</title>", nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);
  g_unix_signal_add(SIGINT, quit_main_loop, nullptr);

  std::jthread beat([](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any wake;
    std::unique_lock lock(mu);
    while (!wake.wait_for(lock, stop, std::chrono::seconds(3), [] { return false; }) && !stop.stop_requested()) {
    }
  });
  gtk_main();
  return 0;
}
