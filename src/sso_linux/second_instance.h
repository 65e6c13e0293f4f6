// What a later launch hands to the running instance.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace corvenda {

// Called on the single-instance guard's thread with the later launch's arguments: a
// corvenda://sso link among them completes a browser sign-in; without one the main window is
// brought forward.
void on_second_instance(halvane::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace corvenda
