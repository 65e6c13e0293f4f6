#include "shell/updater.h"

#include "shell/replace_file.h"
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

Result<std::optional<UpdateDescription>> update_from_manifest(std::string_view manifest_text,
                                                              const Version& current,
                                                              std::string_view target) {
  auto manifest = parse_release_manifest(manifest_text);
  if (!manifest) return Error{manifest.error()};
  const ReleaseManifest& m = manifest.value();
  if (!(m.version > current)) return std::optional<UpdateDescription>();
  auto platform = m.platforms.find(std::string(target));
  if (platform == m.platforms.end())
    return Error{"the manifest lists no package for " + std::string(target)};
  return std::optional<UpdateDescription>(
      UpdateDescription{current.to_string(), m.version_text, std::string(target),
                        platform->second.url, platform->second.signature, m.notes, m.pub_date});
}

Result<std::optional<UpdateDescription>> UpdateClient::check() const {
  std::string last_error = "no endpoint";
  for (const std::string& endpoint : settings_.endpoints) {
    auto body = fetch_(endpoint, MANIFEST_MAX_BYTES);
    if (!body) {
      last_error = "manifest " + endpoint + ": " + body.error();
      continue;
    }
    const auto& bytes = body.value();
    return update_from_manifest(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), current_,
        target_);
  }
  return Error{last_error};
}

Status verify_package(const UpdaterSettings& settings, const UpdateDescription& update,
                      std::span<const std::uint8_t> bytes) {
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return Error{"signature: " + signature.error()};
  std::optional<std::string_view> version;
  if (settings.require_signed_version) version = update.version;
  Status verified = verify_minisign(settings.pubkey, signature.value(), bytes, version);
  if (!verified) return Error{"signature: " + verified.error()};
  return Status::success();
}

Result<std::vector<std::uint8_t>> UpdateClient::download(const UpdateDescription& update) const {
  // The signature is read first: a package whose signature cannot even be parsed is not
  // worth fetching.
  if (auto signature = parse_minisign_signature(update.signature); !signature)
    return Error{"signature: " + signature.error()};
  auto body = fetch_(update.download_url, PACKAGE_MAX_BYTES);
  if (!body) return Error{body.error()};
  if (Status verified = verify_package(settings_, update, body.value()); !verified)
    return Error{verified.error()};
  return std::move(body.value());
}

Status install_update(const UpdateDescription&, std::span<const std::uint8_t> bytes,
                      const std::optional<std::string>& appimage) {
  // Only an AppImage is a file that this installation may replace; the program's own
  // executable inside a package manager's tree is not.
  if (!appimage || appimage->empty() || (*appimage)[0] != '/')
    return Error{"no AppImage to replace: APPIMAGE is not set to an absolute path"};
  Status replaced = replace_file_atomically(*appimage, bytes);
  if (!replaced) return Error{"the AppImage was not replaced: " + replaced.error()};
  return Status::success();
}

}  // namespace halvane
