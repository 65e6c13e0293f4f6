#include "lib/app_context.h"

#include <stdexcept>

#include "build_config.h"
#include "lib/capabilities.h"
#include "lib/installation.h"

namespace corvenda {
namespace {

constexpr std::string_view PACKAGE_DESCRIPTION = "Corvenda corporate messenger for Linux.";
constexpr std::string_view PACKAGE_BUILD_NAME = "corvenda-linux-client";

std::string server_root() { return build::SERVER_URL; }

// The update endpoint sits on the same host as the server root.
std::string update_endpoint() { return server_root() + "desktop/linux/latest.json"; }

halvane::WindowSettings main_window_settings() {
  halvane::WindowSettings w;
  w.label = std::string(MAIN_WINDOW_LABEL);
  w.create = false;  // set-up builds it, with its own handlers
  w.url = server_root();
  w.title = std::string(PRODUCT_NAME);
  w.width = 1280;
  w.height = 800;
  w.min_width = 720;
  w.min_height = 480;
  w.center = true;
  w.drag_drop_enabled = false;  // drops reach the page as ordinary web events
  return w;
}

}  // namespace

nlohmann::json updater_settings() {
  return nlohmann::json{{"endpoints", nlohmann::json::array({update_endpoint()})},
                        {"pubkey", build::UPDATER_PUBKEY},
                        {"requireSignedVersion", true}};
}

ApplicationContext build_application_context(PageAssets assets) {
  ShellConfig config;
  config.product_name = std::string(PRODUCT_NAME);
  config.main_binary_name = "corvenda";
  config.version = std::string(APP_VERSION);
  config.identifier = std::string(APP_IDENTIFIER);
  config.windows.push_back(main_window_settings());
  config.csp = std::string(CONTENT_SECURITY_POLICY);
  config.gtk_application_id = true;
  config.frontend_url = server_root();
  config.bundle.icons = {"icons/128x128@2x.png", "icons/128x128.png", "icons/32x32.png"};
  config.bundle.license = "LicenseRef-Proprietary";
  config.bundle.type = std::string(installation_bundle_type());
  config.plugin_settings["updater"] = updater_settings();

  auto version = halvane::parse_version(APP_VERSION);
  if (!version) throw std::logic_error("the built-in version does not parse");

  ApplicationContext context;
  context.config = std::move(config);
  context.package = PackageIdentity{std::string(PRODUCT_NAME), *version, "", PACKAGE_DESCRIPTION,
                                    PACKAGE_BUILD_NAME};
  context.default_window_icon = DEFAULT_WINDOW_ICON;
  context.access_rules = build_command_access_rules();
  context.assets = std::make_unique<PageAssets>(std::move(assets));
  return context;
}

}  // namespace corvenda
