#include "shell/updater.h"

#include "shell/update_manifest.h"

namespace halvane {

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return Error{"the updater settings are missing"};
  UpdaterSettings out;
  auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
    return Error{"the updater settings name no endpoint"};
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return Error{"an updater endpoint is not a text"};
    out.endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return Error{"the updater settings have no public key"};
  auto key_file = decode_base64(pubkey->get<std::string>());
  if (!key_file) return Error{"the updater's public key is not base64"};
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return Error{"the updater's public key: " + key.error()};
  out.pubkey = key.value();
  auto require = settings.find("requireSignedVersion");
  if (require != settings.end()) {
    if (!require->is_boolean()) return Error{"requireSignedVersion is not a boolean"};
    out.require_signed_version = require->get<bool>();
  }
  return out;
}

UpdateClient::UpdateClient(UpdaterSettings settings, Version current, std::string target,
                           Fetcher fetch)
    : settings_(std::move(settings)),
      current_(std::move(current)),
      target_(std::move(target)),
      fetch_(std::move(fetch)) {}

std::size_t fetch_limit(FetchKind kind) {
  return kind == FetchKind::Package ? PACKAGE_MAX_BYTES : MANIFEST_MAX_BYTES;
}

Result<std::optional<UpdateDescription>> update_from_manifest(std::string_view manifest_text,
                                                              const Version& current,
                                                              std::string_view target) {
  auto manifest = parse_release_manifest(manifest_text, target);
  if (!manifest) return Error{manifest.error()};
  const ReleaseManifest& m = manifest.value();
  if (!(m.version > current)) return std::optional<UpdateDescription>();
  if (!m.platform) return Error{"the manifest lists no package for " + std::string(target)};
  return std::optional<UpdateDescription>(
      UpdateDescription{current.to_string(), m.version_text, std::string(target), m.platform->url,
                        m.platform->signature, m.notes, m.pub_date});
}

Result<std::optional<UpdateDescription>> UpdateClient::check() const {
  std::string last_error = "no endpoint";
  for (const std::string& endpoint : settings_.endpoints) {
    std::string body;
    Status fetched = fetch_(endpoint, FetchKind::Manifest, [&](std::string_view piece) {
      body.append(piece);
      return Status::success();
    });
    if (!fetched) {
      last_error = "manifest " + endpoint + ": " + fetched.error();
      continue;
    }
    return update_from_manifest(body, current_, target_);
  }
  return Error{last_error};
}

namespace {

std::optional<std::string_view> required_version(const UpdaterSettings& settings,
                                                 const UpdateDescription& update) {
  if (settings.require_signed_version) return update.version;
  return std::nullopt;
}

}  // namespace

Status check_signature(const UpdaterSettings& settings, const UpdateDescription& update) {
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return Error{"signature: " + signature.error()};
  Status verified = verify_minisign_without_message(settings.pubkey, signature.value(),
                                                    required_version(settings, update));
  if (!verified) return Error{"signature: " + verified.error()};
  return Status::success();
}

Status verify_package(const UpdaterSettings& settings, const UpdateDescription& update,
                      int package_fd) {
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return Error{"signature: " + signature.error()};
  Status verified = verify_minisign_file(settings.pubkey, signature.value(), package_fd,
                                         required_version(settings, update));
  if (!verified) return Error{"signature: " + verified.error()};
  return Status::success();
}

namespace {

// Only the AppImage the program runs from is a file that this installation may replace; the
// program's own executable inside a package manager's tree is not, nor another program's
// AppImage whose APPIMAGE the environment passed on.
Status check_appimage(const std::optional<std::string>& appimage) {
  if (!appimage || appimage->empty() || (*appimage)[0] != '/')
    return Error{"no AppImage to replace: the program does not run from an AppImage"};
  return Status::success();
}

}  // namespace

Result<ReplacementFile> UpdateClient::download(const UpdateDescription& update,
                                               const std::optional<std::string>& appimage) const {
  // The signature is judged first: a package whose signature refuses every package is not
  // worth fetching (a check each hour would fetch it again), nor is one that could not be
  // installed.
  if (Status signature = check_signature(settings_, update); !signature)
    return Error{signature.error()};
  if (Status installable = check_appimage(appimage); !installable)
    return Error{installable.error()};
  auto package = ReplacementFile::create_beside(*appimage);
  if (!package) return Error{package.error()};
  Status fetched = fetch_(update.download_url, FetchKind::Package,
                          [&](std::string_view piece) { return package.value().append(piece); });
  if (!fetched) return Error{fetched.error()};
  if (Status verified = verify_package(settings_, update, package.value().fd()); !verified)
    return Error{verified.error()};
  return std::move(package.value());
}

Status install_update(const UpdateDescription&, ReplacementFile& package,
                      const std::optional<std::string>& appimage) {
  if (Status installable = check_appimage(appimage); !installable) return installable;
  Status replaced = package.replace(*appimage);
  if (!replaced) return Error{"the AppImage was not replaced: " + replaced.error()};
  return Status::success();
}

}  // namespace halvane
