// The release manifest that the self-update component reads:
// {"version": "1.0.51", "notes": "...", "pub_date": "...",
//  "platforms": {"<target>": {"url": "https://...", "signature": "<base64 of the .minisig>"}}}
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/semver.h"

namespace halvane {

inline constexpr std::size_t MANIFEST_MAX_BYTES = 1024 * 1024;
// Nesting deeper than this is no manifest of ours; refused before the JSON parser sees it.
inline constexpr std::size_t MANIFEST_MAX_DEPTH = 16;

struct ManifestPlatform {
  std::string url;
  std::string signature;  // the .minisig file's text (decoded from the manifest's base64)
};

struct ReleaseManifest {
  Version version;
  std::string version_text;  // as the manifest wrote it
  std::string notes;
  std::string pub_date;
  std::map<std::string, ManifestPlatform> platforms;
};

Result<ReleaseManifest> parse_release_manifest(std::string_view text);

}  // namespace halvane
