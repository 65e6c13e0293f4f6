// The build-time context that a program hands to the window shell: its configuration,
// package identity, default icon, command access rules and page assets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/access_rules.h"
#include "shell/semver.h"

namespace halvane {

// One configured window. Only the settings a program changes from the shell's defaults
// are represented; the rest keep the defaults below.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url;  // an external page; empty means the shell's own "index.html"
  std::string title = "Halvane";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
  bool drag_drop_enabled = true;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string license;
  std::string type = "other";  // how this installation is packaged: "deb", "appimage" or "other"
};

struct ShellConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string csp;
  bool gtk_application_id = false;
  std::optional<std::string> frontend_url;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> plugin_settings;
};

struct PackageIdentity {
  std::string name;
  Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view build_name;
};

// RGBA pixels, rows one after another; borrowed from read-only data.
struct Image {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Files the shell would serve from inside the program, with their content-security hashes.
struct PageAssets {
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> hashes_by_document;

  // The file served for a path, if the program embeds one.
  const std::vector<std::uint8_t>* get(const std::string& path) const;
};

struct ApplicationContext {
  ShellConfig config;
  PackageIdentity package;
  Image default_window_icon;
  CommandAccessRules access_rules;
  std::unique_ptr<PageAssets> assets;
};

}  // namespace halvane
