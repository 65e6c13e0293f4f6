// The command access rules this program grants its own pages.
#pragma once

#include "shell/access_rules.h"

namespace corvenda {

halvane::CommandAccessRules build_command_access_rules();

}  // namespace corvenda
