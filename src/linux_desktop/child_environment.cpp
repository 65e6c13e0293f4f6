#include "linux_desktop/child_environment.h"

#include <algorithm>
#include <cstring>

#include "shell/utf8.h"

extern char** environ;

namespace corvenda {
namespace {

std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_appimage_var(std::string_view name) {
  return std::find(APPIMAGE_ENV_VARS.begin(), APPIMAGE_ENV_VARS.end(), name) !=
         APPIMAGE_ENV_VARS.end();
}

// The change for one variable whose value mentions the mount directory.
EnvChange cleaned(const std::string& name, std::string_view value, std::string_view appdir) {
  std::string kept;
  bool any = false;
  for (std::string_view entry : split_colons(value)) {
    if (!keep_path_entry(appdir, entry)) continue;
    if (any) kept += ':';
    kept += entry;
    any = true;
  }
  if (any) return {name, kept};
  if (name == "PATH") return {name, std::string(DEFAULT_PATH)};
  if (name == "XDG_DATA_DIRS") return {name, std::string(DEFAULT_XDG_DATA_DIRS)};
  return {name, std::nullopt};
}

}  // namespace

Environment current_environment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // A name is never empty, so the separator is looked for after the first byte.
    std::size_t eq = text.empty() ? std::string_view::npos : text.find('=', 1);
    if (eq == std::string_view::npos) continue;
    environment.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return environment;
}

std::vector<EnvChange> child_environment(const Environment& environment) {
  // Variables that are not UTF-8 are not ours to judge: they pass to children untouched.
  auto is_text = [](const auto& var) {
    return halvane::is_valid_utf8(var.first) && halvane::is_valid_utf8(var.second);
  };
  auto appdir_var = std::find_if(environment.begin(), environment.end(), [&](const auto& var) {
    return is_text(var) && var.first == "APPDIR";
  });
  if (appdir_var == environment.end()) return {};
  std::string_view appdir = appdir_var->second;
  while (!appdir.empty() && appdir.back() == '/') appdir.remove_suffix(1);
  if (appdir.empty()) return {};

  std::vector<EnvChange> changes;
  for (const auto& var : environment) {
    if (!is_text(var)) continue;
    const auto& [name, value] = var;
    if (is_appimage_var(name))
      changes.push_back({name, std::nullopt});
    else if (value.find(appdir) != std::string::npos)
      changes.push_back(cleaned(name, value, appdir));
  }
  return changes;
}

std::vector<EnvChange> child_environment() { return child_environment(current_environment()); }

bool keep_path_entry(std::string_view appdir, std::string_view entry) {
  if (entry.empty() || entry == appdir) return false;
  if (entry.size() < appdir.size()) return true;
  // "/tmp/.mount_abcX" is not under "/tmp/.mount_abc": only a "/" right after counts.
  bool under = entry.starts_with(appdir) && entry[appdir.size()] == '/';
  return !under;
}

}  // namespace corvenda
