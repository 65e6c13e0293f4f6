// The release manifest that the self-update component reads:
// {"version": "1.0.51", "notes": "...", "pub_date": "...",
//  "platforms": {"<target>": {"url": "https://...", "signature": "<base64 of the .minisig>"}}}
#pragma once

#include <cstddef>
#include <optional>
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
  std::optional<ManifestPlatform> platform;  // the entry of the target asked for, if listed
};

// Reads the manifest for one target: only that target's entry is judged, so that an entry
// for another platform, however broken, cannot fail the check of this one.
Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view target);

}  // namespace halvane
