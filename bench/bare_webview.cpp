// The baselines for bench/startup: a bare GTK window with one WebKit web view loading a URL.
// With --engine-settings the engine gets what the program switches on for its main web view:
// media streams and spell checking in its languages, all set as a job on the main loop once the
// page has started loading (the program itself sets the languages only after its first load).
// So what those features cost by themselves is told apart from what the program adds.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

gboolean set_up_engine(gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  const char* languages[] = {"ru_RU", "ru", "en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(context, languages);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool engine_settings = argc == 3 && std::strcmp(argv[1], "--engine-settings") == 0;
  if (argc != 2 && !engine_settings) {
    g_printerr("usage: bare_webview [--engine-settings] URL\n");
    return 2;
  }
  const char* url = argv[argc - 1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  if (engine_settings) g_idle_add(set_up_engine, view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
