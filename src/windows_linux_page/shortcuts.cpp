#include "windows_linux_page/shortcuts.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/app_context.h"
#include "lib/lifecycle.h"
#include "shell/panic.h"
#include "windows_linux_page/history.h"
#include "windows_linux_page/navigation_policy.h"

namespace corvenda {
namespace {

constexpr unsigned SHORTCUT_MODIFIERS =
    GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK | GDK_SUPER_MASK;
constexpr unsigned HISTORY_MODIFIERS = GDK_SHIFT_MASK | SHORTCUT_MODIFIERS;

struct KeyPressData {
  std::weak_ptr<halvane::Window> window;
};

void drop_key_press_data(gpointer data, GClosure*) noexcept {
  delete static_cast<KeyPressData*>(data);
}

// The Latin letter a keyval stands for, lower-cased; 0 for anything else.
char latin_letter(unsigned keyval) {
  const guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
  return c >= 'a' && c <= 'z' ? static_cast<char>(c) : 0;
}

std::vector<unsigned> keymap_keyvals(guint16 keycode) {
  std::vector<unsigned> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  if (!keymap) return out;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint n = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, keycode, &keys, &keyvals, &n)) return out;
  out.assign(keyvals, keyvals + n);
  g_free(keys);
  g_free(keyvals);
  return out;
}

// Reloads the focused web-view window, or the main window when none has the focus.
void reload(halvane::App& app) {
  std::shared_ptr<halvane::Window> target;
  for (const auto& window : app.windows())
    if (window->is_focused()) {
      target = window;
      break;
    }
  if (!target) target = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!target) return;
  std::optional<Url> frontend;
  if (target->label() == MAIN_WINDOW_LABEL) frontend = configured_frontend_url(app.context());
  (void)target->with_webview(
      [frontend](WebKitWebView* view, GtkWindow*) { reload_page(frontend, view); });
}

void history_step(halvane::App& app, bool back) {
  auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  auto frontend = configured_frontend_url(app.context());
  if (!main || !frontend) return;
  (void)main->with_webview([step = HistoryStep{*frontend, back}](WebKitWebView* view, GtkWindow*) {
    history_step_job(step, view);
  });
}

}  // namespace

Shortcut key_shortcut(unsigned keyval, unsigned state,
                      const std::function<std::vector<unsigned>()>& keycode_keyvals) {
  if (keyval == GDK_KEY_F5) return Shortcut::Reload;
  if ((state & HISTORY_MODIFIERS) == GDK_MOD1_MASK) {
    if (keyval == GDK_KEY_Left) return Shortcut::HistoryBack;
    if (keyval == GDK_KEY_Right) return Shortcut::HistoryForward;
  }
  if ((state & SHORTCUT_MODIFIERS) != GDK_CONTROL_MASK) return Shortcut::None;
  char letter = latin_letter(keyval);
  if (!letter && keycode_keyvals)
    for (unsigned entry : keycode_keyvals())
      if ((letter = latin_letter(entry))) break;
  switch (letter) {
    case 'w':
      return Shortcut::CloseWindow;
    case 'r':
      return Shortcut::Reload;
    case 'q':
      return Shortcut::Quit;
    default:
      return Shortcut::None;
  }
}

void connect_key_press(halvane::Window& window) {
  GtkWindow* gtk_window = window.gtk_window();
  if (!gtk_window) return;
  g_signal_connect_data(gtk_window, "key-press-event", G_CALLBACK(on_window_key_press),
                        new KeyPressData{window.weak_from_this()}, drop_key_press_data,
                        GConnectFlags(0));
}

int on_window_key_press(GtkWidget*, GdkEventKey* event, void* data) noexcept {
  try {
    auto window = static_cast<KeyPressData*>(data)->window.lock();
    if (!window) return FALSE;
    halvane::App& app = window->app();
    const bool is_main = window->label() == MAIN_WINDOW_LABEL;
    const guint16 keycode = event->hardware_keycode;
    switch (
        key_shortcut(event->keyval, event->state, [keycode] { return keymap_keyvals(keycode); })) {
      case Shortcut::None:
        return FALSE;
      case Shortcut::Reload:
        reload(app);
        return TRUE;
      case Shortcut::HistoryBack:
      case Shortcut::HistoryForward:
        // In a child window the arrows belong to the page.
        if (!is_main) return FALSE;
        history_step(app, event->keyval == GDK_KEY_Left);
        return TRUE;
      case Shortcut::CloseWindow:
        if (is_main) {
          if (auto main = app.get_window(std::string(MAIN_WINDOW_LABEL)))
            hide_or_minimize_main(app, *main);
        } else {
          window->close();
        }
        return TRUE;
      case Shortcut::Quit:
        quit_app(app);
        return TRUE;
    }
  } catch (const std::exception& e) {
    halvane::panic(std::string("key handler failed: ") + e.what());
  }
  return FALSE;
}

}  // namespace corvenda
