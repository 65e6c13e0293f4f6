// The program's side of the command bridge: its own commands, for pages of its front end.
#pragma once

#include "lib/app_context.h"
#include "shell/invoke.h"

namespace corvenda {

// The handler that `run` gives the window shell. It sees only the front end's calls: the
// window shell refuses those of pages of any other origin (a sign-in site shown in the main
// window, say) as it refuses a built-in command, so such a page never acts as the
// application. The calls go to invoke_handler; its tasks run on the window shell's task
// runtime and answer from there.
halvane::CommandHandler page_command_handler(const ApplicationContext& context);

}  // namespace corvenda
