#include "shell/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t OLD_SIZE = 3u << 20;  // several write calls
constexpr std::size_t NEW_SIZE = (3u << 20) + 17;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/replace-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_old(const fs::path& path, mode_t mode) {
  std::ofstream(path, std::ios::binary) << std::string(OLD_SIZE, 'o');
  chmod(path.c_str(), mode);
}

// Runs a shell command line; its exit status and combined output.
std::pair<int, std::string> shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

std::string probe(const fs::path& target, std::size_t size = NEW_SIZE, char byte = 'n') {
  return std::string(REPLACE_FILE_PROBE) + " " + target.string() + " " + std::to_string(size) +
         " " + byte;
}

TEST(ReplaceFileTest, ReplacesKeepingTheModeAndFollowingLinks) {
  TempDir dir;
  const fs::path file = dir.path / "app.AppImage";
  write_old(file, 0751);
  const fs::path link = dir.path / "link.AppImage";
  fs::create_symlink(file, link);
  const std::vector<std::uint8_t> bytes(NEW_SIZE, 'n');
  // A part left by an install that was cut short does not stand in the way.
  std::ofstream(dir.path / "app.AppImage.part") << "stale";

  Status status = replace_file_atomically(link.string(), bytes);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(file), std::string(NEW_SIZE, 'n'));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_FALSE(fs::exists(dir.path / "app.AppImage.part"));

  Status not_regular = replace_file_atomically(dir.path.string(), bytes);
  ASSERT_FALSE(not_regular);
  EXPECT_EQ(not_regular.error(), dir.path.string() + " is not a regular file");
  Status missing = replace_file_atomically((dir.path / "gone").string(), bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot find " + (dir.path / "gone").string() + ": No such file or directory");
}

// Killed at each step of the replacement, the file is whole: old before the rename, new after.
TEST(ReplaceFileTest, SigkillAtEachStepLeavesAWholeFile) {
  if (system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* step;
    const char* injection;  // strace options: the system call at whose entry the probe dies
    bool new_file;
  } cases[] = {
      {"creating the part", "-e trace=openat -e inject=openat:signal=KILL", false},
      {"the first write", "-e trace=write -e inject=write:signal=KILL:when=1", false},
      {"the third write", "-e trace=write -e inject=write:signal=KILL:when=3", false},
      {"setting the mode", "-e trace=fchmod -e inject=fchmod:signal=KILL", false},
      {"syncing the part", "-e trace=fsync -e inject=fsync:signal=KILL:when=1", false},
      {"the rename",
       "-e trace=rename,renameat,renameat2 -e "
       "inject=rename,renameat,renameat2:signal=KILL",
       false},
      {"syncing the folder", "-e trace=fsync -e inject=fsync:signal=KILL:when=2", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path / "app.AppImage";
    write_old(file, 0755);
    // -P limits tracing (and so the injection) to calls on the part file or the folder.
    const std::string part = file.string() + ".part";
    auto [code, out] = shell("strace -f -qq -o /dev/null -P " + part + " -P " + dir.path.string() +
                             " " + c.injection + " " + probe(file));
    EXPECT_EQ(code, 128 + SIGKILL) << c.step << ": " << out;
    const std::string after = read_file(file);
    EXPECT_EQ(after, c.new_file ? std::string(NEW_SIZE, 'n') : std::string(OLD_SIZE, 'o'))
        << c.step << ": " << after.size() << " bytes";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.step;

    // The next attempt completes over whatever the killed one left.
    auto [again, again_out] = shell(probe(file, 5, 'x'));
    EXPECT_EQ(again, 0) << c.step << ": " << again_out;
    EXPECT_EQ(read_file(file), "xxxxx") << c.step;
    EXPECT_FALSE(fs::exists(part)) << c.step;
  }
}

// A full or read-only folder (a private mount in a mount namespace of its own) keeps the old
// file whole and leaves no part behind.
TEST(ReplaceFileTest, FullOrReadOnlyFolderKeepsTheOldFile) {
  if (geteuid() != 0 || system("unshare --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root for a private mount";
  TempDir dir;
  const std::string d = dir.path.string();
  struct Case {
    const char* what;
    const char* remount;
    const char* error;
  } cases[] = {
      {"full", "true", "No space left on device"},
      {"read-only", "mount -o remount,ro tmpfs ", "Read-only file system"},
  };
  for (const auto& c : cases) {
    const std::string remount =
        std::string(c.remount) == "true" ? "true" : std::string(c.remount) + d;
    // 4 MiB hold the old file (3 MiB) but not the new one beside it.
    const std::string script =
        "set -e\nmount -t tmpfs -o size=4m tmpfs " + d + "\nhead -c " + std::to_string(OLD_SIZE) +
        " /dev/zero | tr '\\0' o > " + d + "/app.AppImage\n" + remount + "\nif " +
        probe(dir.path / "app.AppImage") + "; then echo REPLACED; fi\n" + "if [ \"$(tr -d o < " +
        d + "/app.AppImage | wc -c)\" = 0 ] && [ \"$(wc -c < " + d +
        "/app.AppImage)\" = " + std::to_string(OLD_SIZE) + " ]; then echo OLD-WHOLE; fi\n" +
        "if [ -e " + d + "/app.AppImage.part ]; then echo PART-LEFT; fi\n";
    const std::string script_path = d + ".sh";
    std::ofstream(script_path) << script;
    auto [code, out] = shell("unshare --mount --propagation private sh " + script_path);
    fs::remove(script_path);
    EXPECT_EQ(code, 0) << c.what << ": " << out;
    EXPECT_NE(out.find(c.error), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find("OLD-WHOLE"), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find("REPLACED"), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find("PART-LEFT"), std::string::npos) << c.what << ": " << out;
  }
}

}  // namespace
}  // namespace halvane
