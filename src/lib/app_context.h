// Everything fixed about the application, compiled in: configuration, package identity,
// default window icon, command access rules and (empty) page assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/context.h"

namespace corvenda {

using halvane::ApplicationContext;
using halvane::PackageIdentity;
using halvane::PageAssets;
using halvane::ShellConfig;

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_SIZE = 256;

// 256 x 256 RGBA pixels of the first bundle icon, decoded when the program is built.
extern const std::uint8_t DEFAULT_WINDOW_ICON_RGBA[256 * 256 * 4];
inline constexpr halvane::Image DEFAULT_WINDOW_ICON{
    DEFAULT_WINDOW_ICON_RGBA, DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE};

inline constexpr std::string_view PRODUCT_NAME = "Corvenda";
inline constexpr std::string_view APP_VERSION = "1.0.50";
inline constexpr std::string_view APP_IDENTIFIER = "app.corvenda.messenger";
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; connect-src 'self' ws: wss: http: https:; img-src 'self' data: https:; "
    "style-src 'self' 'unsafe-inline'";

// The self-update component's settings: endpoint, public key and signature rule.
nlohmann::json updater_settings();

// Assembles the whole record from fixed values; the same on every run.
ApplicationContext build_application_context(PageAssets assets);

}  // namespace corvenda
