// A tray icon: a freedesktop StatusNotifierItem of our own over GDBus, with a
// com.canonical.dbusmenu menu served by libdbusmenu-glib.
//
// On the bus: the item is exported on the process's shared session-bus connection, under its
// unique name, at /StatusNotifierItem, and registered with org.kde.StatusNotifierWatcher by that
// unique name (the watcher then reads the item at /StatusNotifierItem). Its menu is at /MenuBar
// on the same connection. When a watcher appears later (a tray host that starts after us, or
// restarts), the item registers again with it. Because both paths are fixed, a process shows at
// most one tray icon; a second create_tray fails while the first lives.
//
// Threads: create_tray, the Tray's setters and its destruction belong to the thread whose
// thread-default GLib main context runs the tray (in a GTK program, the GTK main thread with the
// default context). Every callback (menu events, clicks) is called there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/result.h"

namespace halvane {

struct TrayMenuItem {
  std::string id;     // reported to on_menu_event when the item is clicked
  std::string label;  // shown as given (underscores included)
  bool separator = false;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

// A click on the tray icon. The host reports activations, not presses: a primary activation
// (usually a left click) arrives as the left button released, a secondary one (usually a
// middle click) as the middle button released. The host opens the menu itself.
struct TrayClick {
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
  int x = 0;
  int y = 0;
};

struct TrayOptions {
  std::string id;  // the key of tray_by_id
  std::string title;
  std::string tooltip;
  Image icon;  // copied; no pixels means no icon
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& menu_id)> on_menu_event;
  std::function<void(const TrayClick&)> on_click;
};

class Tray {
 public:
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  const std::string& id() const { return id_; }
  void set_tooltip(std::string tooltip);

 private:
  struct State;
  friend Result<std::shared_ptr<Tray>> create_tray(TrayOptions options);
  Tray(std::string id, std::unique_ptr<State> state);

  const std::string id_;
  std::unique_ptr<State> state_;
};

// Builds the tray icon, exports it and keeps it in the process-wide register under its id for
// the rest of the run. Fails with an error text when there is no session bus, when the id is
// taken or when the item cannot be exported. Registration with a watcher happens later, on the
// main context, whenever a watcher is (or comes) on the bus.
Result<std::shared_ptr<Tray>> create_tray(TrayOptions options);

// The tray icon built with this id, or null. Any thread; use the tray on its own thread.
std::shared_ptr<Tray> tray_by_id(const std::string& id);

}  // namespace halvane
