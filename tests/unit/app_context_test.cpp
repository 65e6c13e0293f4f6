#include "lib/app_context.h"

#include <gtest/gtest.h>

#include "shell/url.h"

namespace corvenda {
namespace {

TEST(AppContextTest, MainWindowIsConfiguredNotCreated) {
  const ApplicationContext context = build_application_context(PageAssets{});
  const ShellConfig& config = context.config;
  ASSERT_EQ(config.windows.size(), 1u);
  const halvane::WindowSettings& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_FALSE(main.create) << "set-up builds it with its own handlers";
  EXPECT_EQ(main.title, "Corvenda");
  EXPECT_EQ((std::pair{main.width, main.height}), (std::pair{1280, 800}));
  EXPECT_EQ(main.min_width, 720);
  EXPECT_EQ(main.min_height, 480);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_EQ(config.identifier, "app.corvenda.messenger");
  EXPECT_EQ(config.identifier.size(), 22u);
  EXPECT_EQ(config.csp.size(), 123u);
  EXPECT_TRUE(config.gtk_application_id);
}

TEST(AppContextTest, OneServerHostForPageFrontEndAndUpdates) {
  const ApplicationContext context = build_application_context(PageAssets{});
  const ShellConfig& config = context.config;
  ASSERT_TRUE(config.frontend_url);
  auto page = halvane::parse_url(config.windows[0].url);
  auto front = halvane::parse_url(*config.frontend_url);
  ASSERT_TRUE(page && front);
  EXPECT_EQ(page->href(), front->href());
  EXPECT_EQ(front->pathname(), "/");

  ASSERT_EQ(config.plugin_settings.size(), 1u);
  const nlohmann::json& updater = config.plugin_settings.at("updater");
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  auto endpoint = halvane::parse_url(updater.at("endpoints")[0].get<std::string>());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->host, front->host);
  EXPECT_EQ(endpoint->pathname(), "/desktop/linux/latest.json");
}

TEST(AppContextTest, IdentityIconAndAssets) {
  const ApplicationContext context = build_application_context(PageAssets{});
  EXPECT_EQ(context.package.name, "Corvenda");
  EXPECT_EQ(context.package.version.to_string(), "1.0.50");
  EXPECT_EQ(context.package.description.size(), 39u);
  EXPECT_EQ(context.package.build_name.size(), 21u);
  EXPECT_EQ(context.default_window_icon.width, 256u);
  EXPECT_EQ(context.default_window_icon.height, 256u);
  EXPECT_EQ(context.default_window_icon.rgba, DEFAULT_WINDOW_ICON_RGBA) << "borrowed, not copied";
  EXPECT_EQ(sizeof DEFAULT_WINDOW_ICON_RGBA, 256u * 256u * 4u);
  EXPECT_EQ(DEFAULT_WINDOW_ICON_RGBA[3], 0) << "the corner of the rounded icon is transparent";
  EXPECT_EQ(DEFAULT_WINDOW_ICON_RGBA[(128 * 256 + 128) * 4 + 3], 255);
  ASSERT_TRUE(context.assets);
  EXPECT_EQ(context.assets->get("index.html"), nullptr);
  EXPECT_TRUE(context.assets->files.empty());
}

}  // namespace
}  // namespace corvenda
