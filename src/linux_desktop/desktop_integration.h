// AppImage desktop integration: a menu entry that starts the AppImage and takes corvenda://
// links, its icon in the user's hicolor theme, a refreshed entry cache, and the entry as the
// scheme's default handler. Runs once per start on a detached thread of its own; every
// outcome goes to the log under "appimage:".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvenda {

struct MenuIcon {
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows of width * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the integration thread owns.
struct DesktopIntegrationJob {
  std::string appimage;  // APPIMAGE as the environment holds it: bytes, maybe not UTF-8
  std::string name;
  std::string identifier;
  std::string data_dir;
  std::optional<MenuIcon> icon;
  std::optional<std::string> mimeapps;  // the config home's mimeapps.list
};

// The thread's entry: integrates and ends.
void desktop_integration_thread_main(DesktopIntegrationJob job) noexcept;

// Writes what changed, runs update-desktop-database and xdg-mime as needed, and logs.
// Blocks on the child programs without a time limit: never on the GTK main thread.
void integrate_appimage(DesktopIntegrationJob job);

// The icon step alone: writes the 256x256 PNG, then sets the hicolor folder's time.
void write_menu_icon(MenuIcon icon, const std::string& icon_path, const std::string& hicolor_dir,
                     const std::string& identifier);

}  // namespace corvenda
