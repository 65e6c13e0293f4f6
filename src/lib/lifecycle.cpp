#include "lib/lifecycle.h"

#include "lib/app_context.h"

namespace corvenda {

void show_main_window(halvane::App& app) {
  auto window = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

}  // namespace corvenda
