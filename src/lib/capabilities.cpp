#include "lib/capabilities.h"

namespace corvenda {

halvane::CommandAccessRules build_command_access_rules() { return {}; }

}  // namespace corvenda
