// The shell's own keyboard shortcuts in every window: F5 and Ctrl+R reload, Ctrl+W closes (or
// hides the main window), Ctrl+Q quits, Alt+Left/Right step through the main window's history.
// Ctrl shortcuts follow the physical key, so they work under any keyboard layout.
#pragma once

#include <functional>
#include <vector>

#include "shell/app.h"
#include "shell/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;

namespace corvenda {

enum class Shortcut { None, Reload, HistoryBack, HistoryForward, CloseWindow, Quit };

// The shortcut of one key press: its keyval, its modifier state and, asked only when the
// keyval itself is no Latin letter, the keyvals of every keymap entry of its hardware keycode.
Shortcut key_shortcut(unsigned keyval, unsigned state,
                      const std::function<std::vector<unsigned>()>& keycode_keyvals);

// Connects `on_window_key_press` to the window's GTK window, with the window's handle.
void connect_key_press(halvane::Window& window);

// The key-press handler: true when the key was the shell's.
int on_window_key_press(GtkWidget* widget, GdkEventKey* event, void* data) noexcept;

}  // namespace corvenda
