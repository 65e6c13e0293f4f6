#include "shell/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "shell/argb.h"
#include "shell/gobject.h"
#include "shell/mnemonic.h"
#include "shell/panic.h"
#include "shell/utf8.h"

namespace halvane {
namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

constexpr const char* INTROSPECTION =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/>"
    "<signal name='NewIcon'/>"
    "<signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// "<program>-<id>": the item's Id is what hosts remember the icon's settings by, so it must
// differ between applications, which a bare id such as "main" would not.
std::string item_id(const std::string& id) {
  const char* program = g_get_prgname();
  return program && *program ? std::string(program) + "-" + id : id;
}

// a(iiay): one pixmap of the icon's own size, or none.
GVariantPtr icon_pixmaps(const Image& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  constexpr auto MAX_SIDE = static_cast<std::uint32_t>(std::numeric_limits<gint32>::max());
  if (icon.width <= MAX_SIDE && icon.height <= MAX_SIDE) {
    const std::vector<std::uint8_t> argb = argb32_network_order(icon);
    if (!argb.empty()) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width),
                            static_cast<gint32>(icon.height), bytes);
    }
  }
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

// The item's ToolTip: no icon of its own (hosts show the item's), the text as its title.
GVariant* tooltip_value(const std::string& text) {
  GVariant* no_pixmaps = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps, text.c_str(), "");
}

// What a clicked menu item reports; owned by its signal connection.
struct MenuHandler {
  std::shared_ptr<const std::function<void(const std::string&)>> on_menu_event;
  std::string id;
};

void menu_item_activated_cb(DbusmenuMenuitem*, guint, gpointer data) noexcept {
  auto* handler = static_cast<MenuHandler*>(data);
  try {
    if (*handler->on_menu_event) (*handler->on_menu_event)(handler->id);
  } catch (const std::exception& e) {
    panic(std::string("tray menu handler failed: ") + e.what());
  }
}

void free_menu_handler(gpointer data, GClosure*) { delete static_cast<MenuHandler*>(data); }

Ref<DbusmenuServer> build_menu(const std::vector<TrayMenuItem>& items,
                               std::function<void(const std::string&)> on_menu_event) {
  auto callback =
      std::make_shared<const std::function<void(const std::string&)>>(std::move(on_menu_event));
  auto root = Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  for (const TrayMenuItem& item : items) {
    auto entry = Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    if (item.separator) {
      dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      const std::string label = escape_mnemonic(to_valid_utf8(item.label));
      dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      g_signal_connect_data(entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                            G_CALLBACK(menu_item_activated_cb), new MenuHandler{callback, item.id},
                            free_menu_handler, GConnectFlags(0));
    }
    dbusmenu_menuitem_child_append(root.get(), entry.get());
  }
  auto server = Ref<DbusmenuServer>::adopt(dbusmenu_server_new(MENU_PATH));
  dbusmenu_server_set_root(server.get(), root.get());
  return server;
}

// Every tray icon built in this process, for the rest of the run. Deliberately never
// destroyed: the icons outlive main(), and tearing them down from a static destructor would run
// GLib code while the process is ending.
struct TrayRegister {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Tray>> trays;
};

TrayRegister& tray_register() {
  static auto* instance = new TrayRegister;
  return *instance;
}

}  // namespace

struct Tray::State {
  std::thread::id owner = std::this_thread::get_id();
  std::string item_id;
  std::string title;
  std::string tooltip;
  GVariantPtr icon_pixmaps;
  std::function<void(const TrayClick&)> on_click;
  Ref<GDBusConnection> connection;
  Ref<GCancellable> cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  Ref<DbusmenuServer> menu_server;
  guint registration_id = 0;
  guint watch_id = 0;

  ~State() {
    g_cancellable_cancel(cancellable.get());
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (registration_id) g_dbus_connection_unregister_object(connection.get(), registration_id);
  }

  bool on_owner_thread() const { return std::this_thread::get_id() == owner; }

  void emit(const char* signal) const {
    g_dbus_connection_emit_signal(connection.get(), nullptr, ITEM_PATH, ITEM_INTERFACE, signal,
                                  nullptr, nullptr);
  }

  static void method_call_cb(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) noexcept {
    auto* state = static_cast<State*>(data);
    TrayClick click;
    if (g_strcmp0(method, "Activate") == 0) {
      click.button = MouseButton::Left;
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
      click.button = MouseButton::Middle;
    } else {
      // ContextMenu and Scroll: the host shows the menu itself; scrolling means nothing here.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_variant_get(parameters, "(ii)", &click.x, &click.y);
    // Answer first: the host does not wait for what the click does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    try {
      if (state->on_click) state->on_click(click);
    } catch (const std::exception& e) {
      panic(std::string("tray click handler failed: ") + e.what());
    }
  }

  static GVariant* get_property_cb(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError** error, gpointer data) noexcept {
    auto* state = static_cast<State*>(data);
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(state->item_id.c_str());
    if (property == "Title") return g_variant_new_string(state->title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    // Some hosts read IconName before the pixmaps; empty means "use the pixmaps".
    if (property == "IconName") return g_variant_new_string("");
    if (property == "IconPixmap") return g_variant_ref(state->icon_pixmaps.get());
    if (property == "ToolTip") return tooltip_value(state->tooltip);
    if (property == "Menu") return g_variant_new_object_path(MENU_PATH);
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void watcher_appeared_cb(GDBusConnection* connection, const char*, const char* owner,
                                  gpointer data) noexcept {
    auto* state = static_cast<State*>(data);
    // By our unique name: the watcher then reads the item at /StatusNotifierItem.
    g_dbus_connection_call(
        connection, owner, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
        g_variant_new("(s)", g_dbus_connection_get_unique_name(connection)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable.get(), registered_cb, nullptr);
  }

  static void registered_cb(GObject* source, GAsyncResult* result, gpointer) noexcept {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (!error) return;
    GErrorPtr owned(error);
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_warning("tray: the StatusNotifierWatcher did not take the item: %s", error->message);
  }

  static inline const GDBusInterfaceVTable VTABLE = {method_call_cb, get_property_cb, nullptr, {}};
};

Tray::Tray(std::string id, std::unique_ptr<State> state)
    : id_(std::move(id)), state_(std::move(state)) {}

Tray::~Tray() = default;

void Tray::set_tooltip(std::string tooltip) {
  g_return_if_fail(state_->on_owner_thread());
  tooltip = to_valid_utf8(tooltip);
  if (tooltip == state_->tooltip) return;
  state_->tooltip = std::move(tooltip);
  state_->emit("NewToolTip");
}

Result<std::shared_ptr<Tray>> create_tray(TrayOptions options) {
  TrayRegister& trays = tray_register();
  const std::string taken = "a tray icon with the id \"" + options.id + "\" exists already";
  {
    std::lock_guard guard(trays.lock);
    if (trays.trays.count(options.id)) return Error{taken};
  }

  GError* error = nullptr;
  auto connection =
      Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!connection) {
    GErrorPtr owned(error);
    return Error{std::string("no session bus: ") + error->message};
  }

  auto state = std::make_unique<Tray::State>();
  state->item_id = to_valid_utf8(item_id(options.id));
  state->title = to_valid_utf8(options.title);
  state->tooltip = to_valid_utf8(options.tooltip);
  state->icon_pixmaps = icon_pixmaps(options.icon);
  state->on_click = std::move(options.on_click);
  state->connection = connection;

  // Parsed once; the interface description lives as long as the process.
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  state->registration_id =
      g_dbus_connection_register_object(connection.get(), ITEM_PATH, node->interfaces[0],
                                        &Tray::State::VTABLE, state.get(), nullptr, &error);
  if (!state->registration_id) {
    GErrorPtr owned(error);
    return Error{std::string("cannot export the tray icon: ") + error->message};
  }
  state->menu_server = build_menu(options.menu, std::move(options.on_menu_event));
  // Calls back at once when a watcher is already there, and again whenever one appears.
  state->watch_id = g_bus_watch_name_on_connection(
      connection.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      Tray::State::watcher_appeared_cb, nullptr, state.get(), nullptr);

  std::shared_ptr<Tray> tray(new Tray(options.id, std::move(state)));
  std::lock_guard guard(trays.lock);
  if (!trays.trays.emplace(tray->id(), tray).second) return Error{taken};
  return tray;
}

std::shared_ptr<Tray> tray_by_id(const std::string& id) {
  TrayRegister& trays = tray_register();
  std::lock_guard guard(trays.lock);
  auto it = trays.trays.find(id);
  return it == trays.trays.end() ? nullptr : it->second;
}

}  // namespace halvane
