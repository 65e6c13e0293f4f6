#include "shell/appimage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace halvane {
namespace {

namespace fs = std::filesystem;

TEST(AppImageTest, LiesUnderComparesWholeFolderNames) {
  struct Case {
    const char* exe;
    const char* appdir;
    bool under;
  } cases[] = {
      {"/tmp/.mount_abc/usr/bin/corvenda", "/tmp/.mount_abc", true},
      {"/tmp/.mount_abc/usr/bin/corvenda", "/tmp/.mount_abc//", true},
      {"/tmp/.mount_abcd/usr/bin/corvenda", "/tmp/.mount_abc", false},
      {"/tmp/.mount_abc", "/tmp/.mount_abc", false},
      {"/usr/bin/corvenda", "/tmp/.mount_abc", false},
      // The root or nothing is no AppImage's mount.
      {"/usr/bin/corvenda", "/", false},
      {"/usr/bin/corvenda", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lies_under(c.exe, c.appdir), c.under) << c.exe << " " << c.appdir;
}

// Sets or unsets an environment variable for one scope.
struct EnvVar {
  std::string name;
  std::optional<std::string> before;
  EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) before = v;
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (before)
      setenv(name.c_str(), before->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// This test program stands for the program inside an AppImage whose mount is its folder: only
// an APPDIR that holds the executable makes APPIMAGE this program's own.
TEST(AppImageTest, OnlyTheAppImageThatHoldsTheExecutableIsOurs) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::string folder = exe.parent_path().string();
  char tmpl[] = "/tmp/appimage-test-XXXXXX";
  const fs::path links = mkdtemp(tmpl);
  fs::create_directory_symlink(folder, links / "mount");
  const std::string own = "/opt/Corvenda.AppImage";
  struct Case {
    const char* what;
    std::optional<std::string> appimage, appdir;
    const char* bundle;
    bool ours;
  } cases[] = {
      {"run from it", own, folder, "appimage", true},
      {"a build of type other, run from it", own, folder, "other", true},
      {"its mount through a link", own, (links / "mount").string(), "appimage", true},
      {"a .deb never", own, folder, "deb", false},
      {"another program's mount", own, links.string(), "appimage", false},
      {"a mount that is gone", own, (links / "gone").string(), "appimage", false},
      {"the root", own, std::string("/"), "appimage", false},
      {"no mount", own, std::nullopt, "appimage", false},
      {"an empty mount", own, std::string(), "appimage", false},
      {"no AppImage", std::nullopt, folder, "appimage", false},
      {"a relative AppImage", std::string("Corvenda.AppImage"), folder, "appimage", false},
  };
  for (const auto& c : cases) {
    EnvVar appimage("APPIMAGE", c.appimage), appdir("APPDIR", c.appdir);
    EXPECT_EQ(running_appimage(c.bundle), c.ours ? std::optional<std::string>(own) : std::nullopt)
        << c.what;
  }
  fs::remove_all(links);
}

}  // namespace
}  // namespace halvane
