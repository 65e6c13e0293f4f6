// The main window's lifecycle: bringing it forward.
#pragma once

#include "shell/app.h"

namespace corvenda {

// Shows, unminimises and focuses the main window. Any thread.
void show_main_window(halvane::App& app);

}  // namespace corvenda
