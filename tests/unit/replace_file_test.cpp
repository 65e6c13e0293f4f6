#include "shell/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplaceFileTest, ReplacesKeepingModeOwnerAndFollowingLinks) {
  TempDir dir;
  const fs::path file = dir.path / "app.AppImage";
  write_old(file, 0751);
  const fs::path link = dir.path / "link.AppImage";
  fs::create_symlink(file, link);
  // As root, an AppImage of another user stays that user's (a process that is not root can
  // give the file only its own user, which such an AppImage has already).
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file.c_str(), 4321, 8765), 0);
  }

  auto created = ReplacementFile::create_beside(link.string());
  ASSERT_TRUE(created) << created.error();
  ReplacementFile replacement = std::move(created.value());
  // Beside the file itself, private, not yet in place.
  EXPECT_EQ(fs::path(replacement.path()).parent_path(), dir.path);
  EXPECT_TRUE(fs::path(replacement.path()).filename().string().starts_with(".app.AppImage.update-"))
      << replacement.path();
  struct stat st;
  ASSERT_EQ(stat(replacement.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_TRUE(replacement.append(std::string(NEW_SIZE - 17, 'n')));
  ASSERT_TRUE(replacement.append(std::string(17, 'n')));
  EXPECT_EQ(read_file(file), std::string(OLD_SIZE, 'o'));

  Status status = replacement.replace(link.string());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(file), std::string(NEW_SIZE, 'n'));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"app.AppImage", "link.AppImage"}));
}

TEST(ReplaceFileTest, WhatReplacedAProgramCanBeStartedAtOnce) {
  TempDir dir;
  const fs::path file = dir.path / "app.AppImage";
  write_old(file, 0755);
  auto created = ReplacementFile::create_beside(file.string());
  ASSERT_TRUE(created) << created.error();
  ReplacementFile replacement = std::move(created.value());
  ASSERT_TRUE(replacement.append("#!/bin/sh\necho new\n"));
  Status status = replacement.replace(file.string());
  ASSERT_TRUE(status) << status.error();
  // The restart starts it while the object may still be alive; a descriptor left open for
  // writing makes that fail with "Text file busy".
  EXPECT_EQ(shell(file.string()), std::make_pair(0, std::string("new\n")));
}

TEST(ReplaceFileTest, AFileThatIsLetGoIsRemoved) {
  TempDir dir;
  const fs::path file = dir.path / "app.AppImage";
  write_old(file, 0755);
  std::string path;
  {
    auto created = ReplacementFile::create_beside(file.string());
    ASSERT_TRUE(created) << created.error();
    ReplacementFile moved = std::move(created.value());
    ASSERT_TRUE(moved.append("new"));
    path = moved.path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"app.AppImage"});

  // A failed replacement leaves the target alone and the file in hand, to try again.
  auto kept = ReplacementFile::create_beside(file.string());
  ASSERT_TRUE(kept);
  fs::remove(file);
  Status gone = kept.value().replace(file.string());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "cannot find " + file.string() + ": No such file or directory");
  EXPECT_TRUE(fs::exists(kept.value().path()));

  auto not_regular = ReplacementFile::create_beside(dir.path.string());
  ASSERT_FALSE(not_regular);
  EXPECT_EQ(not_regular.error(), dir.path.string() + " is not a regular file");
  auto missing = ReplacementFile::create_beside((dir.path / "gone").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot find " + (dir.path / "gone").string() + ": No such file or directory");
}

// What a killed replacement left is removed at the next start; what a live one holds, and
// anything that is not such a file of this user, stays.
TEST(ReplaceFileTest, StaleReplacementsAreRemoved) {
  enum Kind { File, Folder, Link, OtherUser };
  struct Case {
    const char* name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"app.AppImage.part", File, true},
      {".app.AppImage.update-Ab12Cd", File, true},
      {".app.AppImage.update-Ab12Cde", File, false},
      {".app.AppImage.update-", File, false},
      {"app.AppImage.partial", File, false},
      {"other.AppImage.part", File, false},
      {".other.AppImage.update-Ab12Cd", File, false},
      {"app.AppImage.part", Folder, false},
      {"app.AppImage.part", Link, false},
      {"app.AppImage.part", OtherUser, false},
  };
  for (const auto& c : cases) {
    if (c.kind == OtherUser && geteuid() != 0) continue;
    TempDir dir;
    const fs::path file = dir.path / "app.AppImage";
    write_old(file, 0755);
    const fs::path entry = dir.path / c.name;
    if (c.kind == Folder) {
      fs::create_directory(entry);
    } else if (c.kind == Link) {
      std::ofstream(dir.path / "elsewhere") << "x";
      fs::create_symlink(dir.path / "elsewhere", entry);
    } else {
      std::ofstream(entry) << "stale";
      if (c.kind == OtherUser) {
        ASSERT_EQ(chown(entry.c_str(), 4321, 4321), 0);
      }
    }
    remove_stale_replacements(file.string());
    EXPECT_EQ(!fs::exists(fs::symlink_status(entry)), c.removed) << c.name << " " << c.kind;
    EXPECT_EQ(read_file(file), std::string(OLD_SIZE, 'o')) << c.name;
  }

  // A replacement that a live process holds is left alone.
  TempDir dir;
  const fs::path file = dir.path / "app.AppImage";
  write_old(file, 0755);
  auto live = ReplacementFile::create_beside(file.string());
  ASSERT_TRUE(live);
  remove_stale_replacements(file.string());
  EXPECT_TRUE(fs::exists(live.value().path()));
}

// The exit removes every file a replacement still holds: one being written, one kept and one
// that has replaced its target; a replacement then neither makes another nor renames its file,
// and its holder letting go later removes nothing (its name may be another's by then). Run in
// a child process: the exit's clean-up is for good.
TEST(ReplaceFileTest, ExitRemovesTheFilesStillHeld) {
  TempDir dir;
  const fs::path file = dir.path / "app.AppImage";
  const fs::path other = dir.path / "other.AppImage";
  write_old(file, 0755);
  write_old(other, 0755);
  // Says which check failed, on the child's standard error.
  auto require = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      std::exit(1);
    }
  };
  EXPECT_EXIT(
      {
        auto writing = ReplacementFile::create_beside(file.string());
        auto kept = ReplacementFile::create_beside(other.string());
        auto done = ReplacementFile::create_beside(other.string());
        require(writing && kept && done, "three replacements made");
        const std::string writing_path = writing.value().path();
        require(writing.value().append("part").ok() && kept.value().append("whole").ok() &&
                    done.value().append("new").ok() && done.value().replace(other.string()).ok(),
                "written, and one replaced its target");
        remove_replacement_files();
        require(names_in(dir.path) == std::vector<std::string>{"app.AppImage", "other.AppImage"},
                "only the targets left");
        require(read_file(other) == "new", "the replaced target kept");
        // A download still under way writes on into its file, which has no name any more.
        require(writing.value().append("more").ok(), "the nameless file written on");
        require(!ReplacementFile::create_beside(file.string()), "no replacement made after");
        Status late = kept.value().replace(other.string());
        require(!late && late.error().ends_with(": the program is ending"), "no late rename");
        require(read_file(other) == "new", "the target untouched by the late rename");
        // A file of that name made meanwhile by someone else stays when the holder lets go.
        std::ofstream(writing_path) << "someone else's";
        { ReplacementFile gone = std::move(writing.value()); }
        require(fs::exists(writing_path), "another's file of the same name kept");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Killed at each step of the replacement, the file is whole: old before the rename, new after.
// What the killed one left is removed by the next one, which completes.
TEST(ReplaceFileTest, SigkillAtEachStepLeavesAWholeFile) {
  if (system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* step;
    const char* injection;  // strace options: the system call at whose entry the probe dies
    bool new_file;
  } cases[] = {
      // The probe makes these calls only for the new file (it prints nothing on its way).
      {"locking the new file", "-e trace=flock -e inject=flock:signal=KILL", false},
      {"the first write", "-e trace=write -e inject=write:signal=KILL:when=1", false},
      {"the third write", "-e trace=write -e inject=write:signal=KILL:when=3", false},
      {"setting the owner", "-e trace=fchown -e inject=fchown:signal=KILL", false},
      {"setting the mode", "-e trace=fchmod -e inject=fchmod:signal=KILL", false},
      {"syncing the new file", "-e trace=fsync -e inject=fsync:signal=KILL:when=1", false},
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
    auto [code, out] =
        shell("strace -f -qq -o /dev/null " + std::string(c.injection) + " " + probe(file));
    EXPECT_EQ(code, 128 + SIGKILL) << c.step << ": " << out;
    const std::string after = read_file(file);
    EXPECT_EQ(after, c.new_file ? std::string(NEW_SIZE, 'n') : std::string(OLD_SIZE, 'o'))
        << c.step << ": " << after.size() << " bytes";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.step;

    // The next attempt removes what the killed one left and completes.
    auto [again, again_out] = shell(probe(file, 5, 'x'));
    EXPECT_EQ(again, 0) << c.step << ": " << again_out;
    EXPECT_EQ(read_file(file), "xxxxx") << c.step;
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"app.AppImage"}) << c.step;
  }
}

// A full or read-only folder (a private mount in a mount namespace of its own) keeps the old
// file whole and leaves no new file behind.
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
        "if [ \"$(ls -A " + d + ")\" != app.AppImage ]; then echo PART-LEFT; fi\n";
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
