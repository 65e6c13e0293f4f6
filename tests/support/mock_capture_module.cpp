// A GTK module for integration tests only (loaded through GTK_MODULES): it gives every web view
// WebKit's mock capture devices, so that a page's getUserMedia reaches the program's permission
// hook on a machine without a microphone or camera. The program itself never enables them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean enable_mock_devices(GSignalInvocationHint*, guint n_values, const GValue* values,
                             gpointer) noexcept {
  if (n_values < 1) return TRUE;
  GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (WEBKIT_IS_WEB_VIEW(instance)) {
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(instance));
    if (settings && !webkit_settings_get_enable_mock_capture_devices(settings))
      webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  return TRUE;  // stay installed
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  // The web processes inherit GTK_MODULES; only the program's own process has web views.
  const char* name = g_get_prgname();
  if (name && g_str_has_prefix(name, "WebKit")) return;
  gpointer view_class = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // its signals exist from here
  guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_type_class_unref(view_class);
  g_signal_add_emission_hook(signal, 0, enable_mock_devices, nullptr, nullptr);
}
