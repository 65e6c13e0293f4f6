// The self-update component's client over the HTTPS client: one HTTPS client per request,
// with the component's whole-request time-out (the caller's for the manifest,
// PACKAGE_TIMEOUT for a package) and body limit, then the caller's hook.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/https_client.h"
#include "shell/updater.h"

namespace halvane {

// Adjusts the settings of each HTTPS client the component builds (after the component set
// the whole-request time-out and the body limit).
using HttpsClientHook = std::function<HttpsClientSettings(HttpsClientSettings)>;

struct UpdateClientOptions {
  std::chrono::milliseconds request_timeout{0};  // of the manifest request
  HttpsClientHook hook;
  std::optional<std::string> target;  // DEFAULT_UPDATE_TARGET when none
};

// From the updater settings of the configuration and the running version.
Result<UpdateClient> build_update_client(const nlohmann::json& updater_settings,
                                         const Version& current,
                                         const UpdateClientOptions& options);

}  // namespace halvane
