// Work-around: NVIDIA's proprietary driver breaks WebKitGTK's DMA-BUF renderer, and under
// Wayland its explicit sync. Remove once WebKitGTK renders correctly on that driver.
// A value the user set is never overridden.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/ui_text.h"  // EnvReader

namespace corvenda {

inline constexpr const char* NVIDIA_MODULE_PATH = "/sys/module/nvidia";

// The variables to set, given whether the driver's module is loaded.
std::vector<std::pair<std::string, std::string>> nvidia_env_changes(bool module_present,
                                                                    const EnvReader& read_env);

// Reads the module path and the environment and sets what nvidia_env_changes says.
// Before any other thread exists.
void apply_nvidia_workarounds();

}  // namespace corvenda
