// The peer of the start-up benchmark: a bare WebKitGTK window showing a one-line page, nothing else.
// Prints the time from the start of main to the page's first paint, as the program does under its
// test switch.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

const auto g_started = std::chrono::steady_clock::now();

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || std::string_view(title) != "painted") return;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_started).count();
  std::fprintf(stderr, "bare: first paint %.1f ms after start\n", ms);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view,
                            "<p>Fennow</p><script>requestAnimationFrame(() => setTimeout(() => "
                            "{ document.title = 'painted'; }, 0));</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
