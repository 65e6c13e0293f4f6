// The user's per-application directories, resolved as the XDG base-directory rules say.
#pragma once

#include <optional>
#include <string>

namespace halvane {

// Values the resolvers read, so that tests can give their own.
struct DirEnv {
  std::optional<std::string> home;             // HOME, else the password database
  std::optional<std::string> xdg_data_home;    // used only when absolute
  std::optional<std::string> xdg_config_home;  // used only when absolute
  std::optional<std::string> xdg_cache_home;   // used only when absolute
};

DirEnv current_dir_env();

std::optional<std::string> data_dir(const DirEnv& env);
std::optional<std::string> config_dir(const DirEnv& env);
std::optional<std::string> cache_dir(const DirEnv& env);

// The data directory, then the identifier, then "logs".
std::optional<std::string> app_log_dir(const DirEnv& env, const std::string& identifier);

}  // namespace halvane
