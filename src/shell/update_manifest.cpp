#include "shell/update_manifest.h"

#include <nlohmann/json.hpp>

#include "shell/minisign.h"

namespace halvane {
namespace {

// The deepest nesting of arrays and objects, counting outside strings only.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<std::string> string_field(const nlohmann::json& object, const char* name, bool required) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    if (required) return Error{std::string("the manifest has no \"") + name + "\""};
    return std::string();
  }
  if (!it->is_string()) return Error{std::string("the manifest's \"") + name + "\" is not a text"};
  return it->get<std::string>();
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view target) {
  if (text.size() > MANIFEST_MAX_BYTES) return Error{"the manifest is larger than 1 MiB"};
  if (nesting_depth(text) > MANIFEST_MAX_DEPTH) return Error{"the manifest is nested too deeply"};
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Error{"the manifest is not valid JSON"};
  if (!doc.is_object()) return Error{"the manifest is not a JSON object"};

  ReleaseManifest manifest;
  auto version = string_field(doc, "version", true);
  if (!version) return Error{version.error()};
  auto parsed = parse_version(version.value());
  if (!parsed) return Error{"the manifest's version is not a semantic version"};
  manifest.version = *parsed;
  manifest.version_text = version.value();
  auto notes = string_field(doc, "notes", false);
  if (!notes) return Error{notes.error()};
  manifest.notes = notes.value();
  auto pub_date = string_field(doc, "pub_date", false);
  if (!pub_date) return Error{pub_date.error()};
  manifest.pub_date = pub_date.value();

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return Error{"the manifest has no \"platforms\" object"};
  auto entry = platforms->find(target);
  if (entry == platforms->end()) return manifest;
  const std::string name(target);
  if (!entry->is_object()) return Error{"the manifest's platform " + name + " is not an object"};
  auto url = string_field(*entry, "url", true);
  if (!url) return Error{url.error() + " for " + name};
  if (!url.value().starts_with("https://"))
    return Error{"the manifest's url for " + name + " is not an https URL"};
  auto signature = string_field(*entry, "signature", true);
  if (!signature) return Error{signature.error() + " for " + name};
  auto minisig = decode_base64(signature.value());
  if (!minisig) return Error{"the manifest's signature for " + name + " is not base64"};
  manifest.platform = ManifestPlatform{url.value(), std::move(*minisig)};
  return manifest;
}

}  // namespace halvane
