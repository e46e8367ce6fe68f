// The idle benchmark's peer (bench/idle_cpu.sh): what a program of this
// kind costs at rest at the least. A GTK window holding a WebKitGTK web view
// with an empty page, and one thread that wakes every 3 s and does nothing,
// as the application's host watchdog does. The benchmark starts it beside
// the application on the same display and measures both over the same
// window of time; on a machine that charges every wake-up of a large
// process a few milliseconds only their ratio means anything.
//
// SIGTERM or SIGINT ends it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {

gboolean quit_main_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "idle peer");
  gtk_window_set_default_size(GTK_WINDOW(window), 780, 660);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>idle peer</title>", nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);
  g_unix_signal_add(SIGINT, quit_main_loop, nullptr);
  gtk_widget_show_all(window);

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
