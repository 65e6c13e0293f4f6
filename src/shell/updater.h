// The self-update component: reads the release manifest from the configured endpoints,
// offers only a newer version, downloads its package with a bound on the size and verifies
// its minisign signature, and installs an AppImage by replacing the running file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/minisign.h"
#include "shell/replace_file.h"
#include "shell/result.h"
#include "shell/semver.h"

namespace halvane {

inline constexpr std::string_view DEFAULT_UPDATE_TARGET = "linux-x86_64";
// Generous for a desktop program; a larger answer is refused before it fills the disk.
inline constexpr std::size_t PACKAGE_MAX_BYTES = 512u * 1024 * 1024;
// The whole-request bound of a package download: PACKAGE_MAX_BYTES at about 150 KiB/s. A
// healthy slow link finishes; a stalled server is ended sooner by the read time-out.
inline constexpr std::chrono::seconds PACKAGE_TIMEOUT{3600};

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

// What the component fetches: the manifest (small, and soon there) or a package (large, and
// as slow as the link).
enum class FetchKind { Manifest, Package };

// The largest body of each kind: MANIFEST_MAX_BYTES or PACKAGE_MAX_BYTES.
std::size_t fetch_limit(FetchKind kind);

// Takes a body piece by piece; an error ends the request with that error.
using BodySink = std::function<Status(std::string_view piece)>;

// Fetches a URL's body into a sink; refuses, without reading on, a body larger than the
// kind's limit.
using Fetcher = std::function<Status(const std::string& url, FetchKind kind, const BodySink& sink)>;

class UpdateClient {
 public:
  UpdateClient(UpdaterSettings settings, Version current, std::string target, Fetcher fetch);

  // None when the manifest offers nothing newer than the running version. Any thread but the
  // main one: it blocks on the network.
  Result<std::optional<UpdateDescription>> check() const;

  // The package, downloaded into a private file beside the AppImage it is to replace
  // (`appimage`: the one the program runs from, App::appimage) and verified there. Without an
  // AppImage there is nothing to install it over, and no request is made; nor for a signature
  // that refuses every package (see check_signature). Any thread but the main one.
  Result<ReplacementFile> download(const UpdateDescription& update,
                                   const std::optional<std::string>& appimage) const;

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

// What can be told of an update description's signature without its package: that it parses,
// and the checks of verify_minisign_without_message. Errors are worded as verify_package words
// them.
Status check_signature(const UpdaterSettings& settings, const UpdateDescription& update);

// Verifies a package in a file against the signature of its update description.
Status verify_package(const UpdaterSettings& settings, const UpdateDescription& update,
                      int package_fd);

// Installs a verified package by renaming its file over the AppImage named by `appimage` (the
// one the program runs from): without one there is no file this installation may replace.
Status install_update(const UpdateDescription& update, ReplacementFile& package,
                      const std::optional<std::string>& appimage);

}  // namespace halvane
