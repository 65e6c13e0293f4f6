#include "shell/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace halvane {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_from_passwd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result ||
      !result->pw_dir || !*result->pw_dir)
    return std::nullopt;
  return std::string(result->pw_dir);
}

std::optional<std::string> base_dir(const std::optional<std::string>& xdg,
                                    const std::optional<std::string>& home, const char* below) {
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
  if (!home || home->empty()) return std::nullopt;
  return *home + "/" + below;
}

}  // namespace

DirEnv current_dir_env() {
  DirEnv e;
  e.home = env("HOME");
  if (!e.home || e.home->empty()) e.home = home_from_passwd();
  e.xdg_data_home = env("XDG_DATA_HOME");
  e.xdg_config_home = env("XDG_CONFIG_HOME");
  e.xdg_cache_home = env("XDG_CACHE_HOME");
  return e;
}

std::optional<std::string> data_dir(const DirEnv& e) {
  return base_dir(e.xdg_data_home, e.home, ".local/share");
}
std::optional<std::string> config_dir(const DirEnv& e) {
  return base_dir(e.xdg_config_home, e.home, ".config");
}
std::optional<std::string> cache_dir(const DirEnv& e) {
  return base_dir(e.xdg_cache_home, e.home, ".cache");
}

std::optional<std::string> app_log_dir(const DirEnv& e, const std::string& identifier) {
  auto data = data_dir(e);
  if (!data) return std::nullopt;
  return *data + "/" + identifier + "/logs";
}

}  // namespace halvane
