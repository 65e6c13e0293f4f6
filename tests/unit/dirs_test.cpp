#include "shell/dirs.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(DirsTest, XdgVariablesCountOnlyWhenAbsolute) {
  using O = std::optional<std::string>;
  struct Case {
    O home, xdg_data;
    O expected_data, expected_log;
  } cases[] = {
      {"/home/u", std::nullopt, "/home/u/.local/share", "/home/u/.local/share/app.id/logs"},
      {"/home/u", "/data", "/data", "/data/app.id/logs"},
      {"/home/u", "relative/data", "/home/u/.local/share", "/home/u/.local/share/app.id/logs"},
      {"/home/u", "", "/home/u/.local/share", "/home/u/.local/share/app.id/logs"},
      {std::nullopt, "/data", "/data", "/data/app.id/logs"},
      {std::nullopt, "relative", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    DirEnv env;
    env.home = c.home;
    env.xdg_data_home = c.xdg_data;
    EXPECT_EQ(data_dir(env), c.expected_data) << c.home.value_or("-") << c.xdg_data.value_or("-");
    EXPECT_EQ(app_log_dir(env, "app.id"), c.expected_log);
  }
  DirEnv env;
  env.home = "/home/u";
  env.xdg_config_home = "cfg";
  EXPECT_EQ(config_dir(env), "/home/u/.config");
  env.xdg_config_home = "/etc/u";
  EXPECT_EQ(config_dir(env), "/etc/u");
}

}  // namespace
}  // namespace halvane
