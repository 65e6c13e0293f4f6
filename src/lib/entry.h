// Program entry and start-up: the environment decisions taken before GTK starts, the
// command-line options, and the wiring of every part into the window shell.
#pragma once

namespace corvenda {

// The program's entry after main(); returns the exit status for the paths that return.
int program_entry();

// Builds the context, answers --version/--help, and otherwise runs the application.
// Returns only after printing the version or the help text.
void run();

void probe_portal();

}  // namespace corvenda
