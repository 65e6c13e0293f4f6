// The page's notification commands: notify_show and notify_permission (tasks on the async
// runtime), notify_close and notify_clear (main thread), for the main page only.
#pragma once

#include "lib/commands.h"

namespace corvenda {

// Task bodies, on a worker thread of the async runtime. notify_show answers once the service
// has, from the notification sender's thread, or at once when it shows nothing.
void notify_show(const CommandCall& call, CommandAnswer answer);
DispatchOutcome notify_permission(const CommandCall& call);

// Inline bodies, on the main thread.
DispatchOutcome notify_close(const CommandCall& call);
DispatchOutcome notify_clear(const CommandCall& call);

// Gives the dispatcher the notification and badge commands.
void add_notify_commands(DispatchEnv& env);

// Records a message id as seen; false when it was seen before (nothing changes then).
bool note_message_id(std::string_view message);

}  // namespace corvenda
