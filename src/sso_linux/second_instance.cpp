#include "sso_linux/second_instance.h"

#include "lib/lifecycle.h"

namespace corvenda {

void on_second_instance(halvane::App& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

}  // namespace corvenda
