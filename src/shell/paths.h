// The path plugin's logic: POSIX path text operations (as the web platform's developers know
// them from Node's `path` module) and the base directories that pages ask for by number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace halvane {

// "." and ".." resolved lexically, repeated slashes collapsed, a trailing slash kept;
// "" gives ".".
std::string normalize_path(std::string_view path);
// The parts joined with "/" and normalised; empty parts are skipped; no parts gives ".".
std::string join_paths(const std::vector<std::string>& parts);
// From right to left until a part is absolute, then `cwd` in front; normalised, with no
// trailing slash (except for "/").
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
// "/a/b/" gives "/a", "a" gives ".", "/" gives "/".
std::string path_dirname(std::string_view path);
// The last part's extension from its last ".", the dot included; "" when it has none (a
// leading dot, as in ".profile", starts no extension).
std::string path_extname(std::string_view path);
// The last part, without `ext` when it ends with it (and is not just that).
std::string path_basename(std::string_view path, std::string_view ext = {});
bool path_is_absolute(std::string_view path);

// The numbers pages use for base directories.
enum class BaseDirectory : std::uint16_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// What the base directories are made of; none where the system has no such directory.
struct BaseDirectoryEnv {
  std::optional<std::string> home;
  std::optional<std::string> config;  // the user's configuration directory
  std::optional<std::string> data;
  std::optional<std::string> cache;
  std::optional<std::string> runtime;     // XDG_RUNTIME_DIR
  std::optional<std::string> executable;  // XDG_BIN_HOME, else ~/.local/bin
  std::optional<std::string> temp;
  // The user directories of xdg-user-dirs.
  std::optional<std::string> desktop, documents, download, music, pictures, public_share, templates,
      videos;
  std::string identifier;  // the application's, for the App* directories
};

// The directory with the number `directory`, then `path` joined onto it when given (an
// absolute `path` replaces it). Errors: an unknown number, or no such directory here.
Result<std::string> resolve_directory(std::uint16_t directory,
                                      const std::optional<std::string>& path,
                                      const BaseDirectoryEnv& env);

}  // namespace halvane
