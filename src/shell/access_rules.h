// The table by which the bridge admits a page's call of a built-in command.
#pragma once

namespace halvane {

struct CommandAccessRules {};

}  // namespace halvane
