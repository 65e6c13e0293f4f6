// The tray icon as a tray host sees it: its registration with the StatusNotifierWatcher, its
// properties and signals, its menu and its activation. Each test runs alone on a fresh bus.
#include "shell/tray.h"

#include <utility>

#include "bus_support.h"

namespace halvane {
namespace {

using test::call;
using test::FakeWatcher;
using test::get_property;
using test::run_until;
using test::SignalLog;

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// 256 x 256 RGBA: the first pixel 11 22 33 44, the last aa bb cc dd, grey in between.
std::vector<std::uint8_t> test_pixels() {
  std::vector<std::uint8_t> rgba(256 * 256 * 4, 0x80);
  const std::uint8_t first[] = {0x11, 0x22, 0x33, 0x44}, last[] = {0xaa, 0xbb, 0xcc, 0xdd};
  std::copy(std::begin(first), std::end(first), rgba.begin());
  std::copy(std::begin(last), std::end(last), rgba.end() - 4);
  return rgba;
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = test::connect_host();
    ASSERT_TRUE(host_);
    GError* error = nullptr;
    // The process's shared connection, the tray's too; held so that it stays the same one.
    own_bus_ = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    ASSERT_TRUE(own_bus_) << error->message;
    unique_name_ = g_dbus_connection_get_unique_name(own_bus_.get());
  }

  TrayOptions options() {
    TrayOptions o;
    o.id = "main";
    o.title = "Corvenda";
    o.tooltip = "Corvenda";
    o.icon = Image{pixels_.data(), 256, 256};
    o.menu = {{"show_main", "Open Corvenda"},
              {"check_updates", "Check for up_dates"},
              {"", "", true},
              {"quit", "Quit"}};
    o.on_menu_event = [this](const std::string& id) { menu_events_.push_back(id); };
    o.on_click = [this](const TrayClick& click) { clicks_.push_back(click); };
    return o;
  }

  // What the watcher lists for our item: bus name and object path.
  std::string entry() const { return unique_name_ + ITEM_PATH; }

  GVariantPtr item_property(const char* name) {
    return get_property(host_.get(), unique_name_, ITEM_PATH, ITEM_INTERFACE, name);
  }

  std::vector<std::uint8_t> pixels_ = test_pixels();
  Ref<GDBusConnection> host_;
  Ref<GDBusConnection> own_bus_;
  std::string unique_name_;
  std::vector<std::string> menu_events_;
  std::vector<TrayClick> clicks_;
};

TEST_F(TrayTest, RegistersAndServesItsProperties) {
  FakeWatcher watcher(host_.get());
  SignalLog registered(host_.get(), test::WATCHER_NAME, "StatusNotifierItemRegistered");
  auto tray = create_tray(options());
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ(tray_by_id("main"), tray.value());
  EXPECT_EQ(tray.value()->id(), "main");
  ASSERT_TRUE(run_until([&] { return registered.has_first_argument(entry()); }));

  GVariantPtr listed = get_property(host_.get(), test::WATCHER_NAME, "/StatusNotifierWatcher",
                                    test::WATCHER_NAME, "RegisteredStatusNotifierItems");
  ASSERT_TRUE(listed);
  GCharPtr listed_text(g_variant_print(listed.get(), FALSE));
  EXPECT_EQ(listed_text.get(), "['" + entry() + "']");

  const std::string item_id = std::string(g_get_prgname()) + "-main";
  const std::pair<const char*, std::string> texts[] = {
      {"Category", "'ApplicationStatus'"},
      {"Id", "'" + item_id + "'"},
      {"Title", "'Corvenda'"},
      {"Status", "'Active'"},
      {"ToolTip", "('', @a(iiay) [], 'Corvenda', '')"},
      {"Menu", "objectpath '/MenuBar'"},
      {"ItemIsMenu", "false"},
  };
  for (const auto& [name, expected] : texts) {
    GVariantPtr value = item_property(name);
    ASSERT_TRUE(value) << name;
    GCharPtr text(g_variant_print(value.get(), TRUE));
    EXPECT_EQ(text.get(), expected) << name;
  }

  GVariantPtr pixmaps = item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_TRUE(g_variant_is_of_type(pixmaps.get(), G_VARIANT_TYPE("a(iiay)")));
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes_value = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes_value);
  GVariantPtr bytes_owner(bytes_value);
  gsize size = 0;
  auto* bytes = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(bytes_value, &size, sizeof(std::uint8_t)));
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  ASSERT_EQ(size, 256u * 256u * 4u);
  // ARGB32 in network byte order: alpha first.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33}));
  EXPECT_EQ(std::vector<std::uint8_t>(bytes + size - 4, bytes + size),
            (std::vector<std::uint8_t>{0xdd, 0xaa, 0xbb, 0xcc}));

  // One icon per id, and one per process: the item's paths are fixed.
  auto again = create_tray(options());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("main"), std::string::npos) << again.error();
  TrayOptions other = options();
  other.id = "other";
  auto second = create_tray(std::move(other));
  EXPECT_FALSE(second);
  EXPECT_EQ(tray_by_id("other"), nullptr);
}

TEST_F(TrayTest, TooltipChangesAreSignalled) {
  SignalLog tooltip_changed(host_.get(), ITEM_INTERFACE, "NewToolTip", ITEM_PATH);
  auto tray = create_tray(options());
  ASSERT_TRUE(tray) << tray.error();

  // Found again by its id, as the unread badge does.
  tray_by_id("main")->set_tooltip("Corvenda (3)");
  ASSERT_TRUE(run_until([&] { return tooltip_changed.count() == 1; }));
  GVariantPtr tooltip = item_property("ToolTip");
  ASSERT_TRUE(tooltip);
  const char* text = nullptr;
  g_variant_get_child(tooltip.get(), 2, "&s", &text);
  EXPECT_STREQ(text, "Corvenda (3)");

  // The same text again changes nothing and says nothing.
  tray.value()->set_tooltip("Corvenda (3)");
  tray.value()->set_tooltip("Corvenda");
  ASSERT_TRUE(run_until([&] { return tooltip_changed.count() == 2; }));
  EXPECT_EQ(tooltip_changed.count(), 2u);
}

TEST_F(TrayTest, MenuShowsItsItemsAndReportsClicks) {
  // libdbusmenu exports the menu once it has the bus, and then announces the layout.
  SignalLog layout_updated(host_.get(), MENU_INTERFACE, "LayoutUpdated", "/MenuBar");
  auto tray = create_tray(options());
  ASSERT_TRUE(tray) << tray.error();
  ASSERT_TRUE(run_until([&] { return layout_updated.count() > 0; }));

  test::Reply layout = call(host_.get(), unique_name_, "/MenuBar", MENU_INTERFACE, "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout.value) << layout.error;
  GVariantPtr root(g_variant_get_child_value(layout.value.get(), 1));
  GVariantPtr children(g_variant_get_child_value(root.get(), 2));

  // (menu id or "", what the host shows) per child, in order.
  std::vector<std::pair<gint32, std::string>> shown;
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
    GVariantPtr child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child.get(), 0, "i", &id);
    g_variant_get_child(child.get(), 1, "@a{sv}", &properties);
    GVariantPtr properties_owner(properties);
    const char* label = nullptr;
    const char* type = nullptr;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "type", "&s", &type);
    shown.emplace_back(id, type ? std::string("type:") + type : std::string(label ? label : ""));
  }
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].second, "Open Corvenda");
  EXPECT_EQ(shown[1].second, "Check for up__dates");  // shown with its underscore, no mnemonic
  EXPECT_EQ(shown[2].second, "type:separator");
  EXPECT_EQ(shown[3].second, "Quit");

  const std::pair<std::size_t, const char*> clicks[] = {
      {3, "quit"}, {0, "show_main"}, {1, "check_updates"}};
  for (const auto& [position, expected_id] : clicks) {
    const std::size_t before = menu_events_.size();
    test::Reply reply =
        call(host_.get(), unique_name_, "/MenuBar", MENU_INTERFACE, "Event",
             g_variant_new("(isvu)", shown[position].first, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(reply.value) << reply.error;
    ASSERT_TRUE(run_until([&] { return menu_events_.size() > before; })) << expected_id;
    EXPECT_EQ(menu_events_.back(), expected_id);
  }
  EXPECT_EQ(menu_events_.size(), 3u);
}

TEST_F(TrayTest, ActivationsArriveAsReleasedClicks) {
  auto tray = create_tray(options());
  ASSERT_TRUE(tray) << tray.error();

  struct Case {
    const char* method;
    GVariant* parameters;
    bool clicks;
    MouseButton button;
  };
  const Case cases[] = {
      {"Activate", g_variant_new("(ii)", 10, 20), true, MouseButton::Left},
      {"SecondaryActivate", g_variant_new("(ii)", 30, 40), true, MouseButton::Middle},
      {"ContextMenu", g_variant_new("(ii)", 1, 2), false, {}},
      {"Scroll", g_variant_new("(is)", 120, "vertical"), false, {}},
  };
  for (const Case& c : cases) {
    const std::size_t before = clicks_.size();
    // The reply comes after the handler has run: both happen in one main-loop dispatch.
    test::Reply reply =
        call(host_.get(), unique_name_, ITEM_PATH, ITEM_INTERFACE, c.method, c.parameters);
    ASSERT_TRUE(reply.value) << c.method << ": " << reply.error;
    ASSERT_EQ(clicks_.size(), before + (c.clicks ? 1 : 0)) << c.method;
    if (!c.clicks) continue;
    EXPECT_EQ(clicks_.back().button, c.button) << c.method;
    EXPECT_EQ(clicks_.back().button_state, MouseButtonState::Up) << c.method;
  }
  ASSERT_EQ(clicks_.size(), 2u);
  EXPECT_EQ(clicks_[0].x, 10);
  EXPECT_EQ(clicks_[0].y, 20);
  EXPECT_TRUE(menu_events_.empty());  // a click never stands for a menu choice
}

TEST_F(TrayTest, RegistersWithWatchersThatAppearLater) {
  auto tray = create_tray(options());
  ASSERT_TRUE(tray) << tray.error();

  // The tray host starts after the program, then restarts: each new watcher gets the item.
  for (int round = 0; round < 2; ++round) {
    SignalLog registered(host_.get(), test::WATCHER_NAME, "StatusNotifierItemRegistered");
    FakeWatcher watcher(host_.get());
    EXPECT_TRUE(run_until([&] { return registered.has_first_argument(entry()); }))
        << "watcher " << round + 1;
  }
}

// No fixture: nothing in this process may have used the bus before.
TEST(TrayWithoutBus, CreationFailsWithTheReason) {
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  TrayOptions options;
  options.id = "main";
  auto tray = create_tray(std::move(options));
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().rfind("no session bus: ", 0), 0u) << tray.error();
  EXPECT_EQ(tray_by_id("main"), nullptr);
}

}  // namespace
}  // namespace halvane
