/*
 * Checks which environment variables the graphics-driver workaround asks to set, given whether the
 * driver module is present and a reader over a fake environment. Without the module nothing is
 * set. With it, the renderer switch is set, and the sync switch is added only when WAYLAND_DISPLAY
 * exists. Any variable already present, even if empty, is left alone.
 */
#include "lib/nvidia_workaround.h"

#include <gtest/gtest.h>

#include <map>

namespace corvenda {
namespace {

TEST(NvidiaWorkaroundTest, SetsOnlyWhatTheUserLeftUnset) {
  using Env = std::map<std::string, std::string>;
  using Changes = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    bool module_present;
    Env env;
    Changes expected;
  } cases[] = {
      {false, {}, {}},
      {false, {{"WAYLAND_DISPLAY", "wayland-0"}}, {}},  // no driver: Wayland changes nothing
      {true, {}, {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}},
      {true,
       {{"WAYLAND_DISPLAY", ""}},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"__NV_DISABLE_EXPLICIT_SYNC", "1"}}},
      {true, {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}}, {}},  // even an empty value is the user's
      {true,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"},
        {"WAYLAND_DISPLAY", "w"},
        {"__NV_DISABLE_EXPLICIT_SYNC", "0"}},
       {}},
  };
  for (const auto& c : cases) {
    // The reader behaves like getenv: an absent name gives a null pointer, and a present one gives
    // its value, even an empty one.
    auto read = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(nvidia_env_changes(c.module_present, read), c.expected)
        << c.module_present << " " << c.env.size();
  }
}

}  // namespace
}  // namespace corvenda
