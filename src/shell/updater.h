// The self-update component: reads the release manifest from the configured endpoints,
// offers only a newer version, downloads its package with a bound on the size and verifies
// its minisign signature, and installs an AppImage by replacing the running file.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/minisign.h"
#include "shell/result.h"
#include "shell/semver.h"

namespace halvane {

inline constexpr std::string_view DEFAULT_UPDATE_TARGET = "linux-x86_64";
// Generous for a desktop program; a larger answer is refused before it fills the memory.
inline constexpr std::size_t PACKAGE_MAX_BYTES = 512u * 1024 * 1024;

// The updater settings of the configuration: {"endpoints": [...], "pubkey": base64 of the
// minisign public-key file, "requireSignedVersion": bool}.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  MinisignPublicKey pubkey;
  bool require_signed_version = false;
};

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& settings);

// What a check offers: enough to download, verify and install it.
struct UpdateDescription {
  std::string current_version;  // the running version, as text
  std::string version;          // the offered version, as the manifest wrote it
  std::string target;
  std::string download_url;
  std::string signature;  // the .minisig file's text
  std::string notes;
  std::string pub_date;
};

// Fetches a URL's body; refuses, without reading on, a body larger than max_bytes.
using Fetcher =
    std::function<Result<std::vector<std::uint8_t>>(const std::string& url, std::size_t max_bytes)>;

class UpdateClient {
 public:
  UpdateClient(UpdaterSettings settings, Version current, std::string target, Fetcher fetch);

  // None when the manifest offers nothing newer than the running version. Any thread but the
  // main one: it blocks on the network.
  Result<std::optional<UpdateDescription>> check() const;

  // The package's bytes, once its signature verified. Any thread but the main one.
  Result<std::vector<std::uint8_t>> download(const UpdateDescription& update) const;

  const std::string& target() const { return target_; }

 private:
  UpdaterSettings settings_;
  Version current_;
  std::string target_;
  Fetcher fetch_;
};

// The decisions of a check, given a manifest's text: none when nothing newer is offered.
Result<std::optional<UpdateDescription>> update_from_manifest(std::string_view manifest_text,
                                                              const Version& current,
                                                              std::string_view target);

// Verifies a package against the signature of its update description.
Status verify_package(const UpdaterSettings& settings, const UpdateDescription& update,
                      std::span<const std::uint8_t> bytes);

// Installs a verified package by replacing the AppImage named by `appimage` (the value of
// the APPIMAGE variable): without one there is no file this installation may replace.
Status install_update(const UpdateDescription& update, std::span<const std::uint8_t> bytes,
                      const std::optional<std::string>& appimage);

}  // namespace halvane
