// The program's side of the command bridge: its own commands, for pages of its front end.
#pragma once

#include "lib/app_context.h"
#include "shell/invoke.h"

namespace corvenda {

// The handler that `run` gives the window shell. Calls from pages of any other origin (a
// sign-in site shown in the main window, say) are refused as the access rules refuse a
// built-in command: such a page must not act as the application. The rest go to
// invoke_handler; its tasks run on the window shell's task runtime and answer from there.
halvane::CommandHandler page_command_handler(const ApplicationContext& context);

}  // namespace corvenda
