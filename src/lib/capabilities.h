// The command access rules this program grants its own pages.
#pragma once

#include "shell/access_rules.h"

namespace corvenda {

// Every plugin key of the window shell with its rules and default set.
halvane::PermissionCatalog build_permission_catalog();

// The default sets of the seven query-mostly core keys, granted to local pages in the window
// "main" and in any "tab-*" window; the catalogue travels along.
halvane::CommandAccessRules build_command_access_rules();

}  // namespace corvenda
