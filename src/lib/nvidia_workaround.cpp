#include "lib/nvidia_workaround.h"

#include <sys/stat.h>

#include <cstdlib>

namespace corvenda {

std::vector<std::pair<std::string, std::string>> nvidia_env_changes(bool module_present,
                                                                    const EnvReader& read_env) {
  std::vector<std::pair<std::string, std::string>> changes;
  if (!module_present) return changes;
  if (!read_env("WEBKIT_DISABLE_DMABUF_RENDERER"))
    changes.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  if (read_env("WAYLAND_DISPLAY") && !read_env("__NV_DISABLE_EXPLICIT_SYNC"))
    changes.emplace_back("__NV_DISABLE_EXPLICIT_SYNC", "1");
  return changes;
}

void apply_nvidia_workarounds() {
  struct stat st {};
  const bool present = ::stat(NVIDIA_MODULE_PATH, &st) == 0;
  for (const auto& [name, value] :
       nvidia_env_changes(present, [](const char* name) { return std::getenv(name); }))
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace corvenda
