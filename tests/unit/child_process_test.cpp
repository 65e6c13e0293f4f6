#include "linux_desktop/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "linux_desktop/child_environment.h"
#include "script_dir.h"

namespace corvenda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(KeepPathEntryTest, Cases) {
  struct Case {
    const char* entry;
    bool keep;
  };
  const Case cases[] = {
      {"", false},
      {"/tmp/.mount_abc", false},
      {"/tmp/.mount_abc/usr/bin", false},
      {"/tmp/.mount_abc/", false},
      {"/tmp/.mount_abcX", true},
      {"/tmp/.mount_abcd/usr/bin", true},
      {"/tmp", true},
      {"/usr/bin", true},
      {"x/tmp/.mount_abc/usr", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keep_path_entry("/tmp/.mount_abc", c.entry), c.keep) << c.entry;
}

TEST(ChildEnvironmentTest, AppImageCleaning) {
  struct Case {
    const char* name;
    Environment environment;
    std::vector<EnvChange> expected;
  };
  const std::string dir = "/tmp/.mount_abc";
  const Case cases[] = {
      {"path lists lose the mount and empty entries",
       {{"HOME", "/home/u"},
        {"APPDIR", dir + "/"},
        {"PATH", dir + "/usr/bin:/usr/bin::/bin"},
        {"FLAGS", "a::b:--x=" + dir + "/lib:" + dir + "/lib"}},
       {{"APPDIR", std::nullopt}, {"PATH", "/usr/bin:/bin"}, {"FLAGS", "a:b:--x=" + dir + "/lib"}}},
      {"emptied PATH and XDG_DATA_DIRS get defaults, others go",
       {{"PATH", dir + "/usr/bin"},
        {"XDG_DATA_DIRS", dir + "/usr/share:"},
        {"FOO", dir},
        {"Path", dir + "/usr/bin"},
        {"APPDIR", dir}},
       {{"PATH", std::string(DEFAULT_PATH)},
        {"XDG_DATA_DIRS", std::string(DEFAULT_XDG_DATA_DIRS)},
        {"FOO", std::nullopt},
        {"Path", std::nullopt},
        {"APPDIR", std::nullopt}}},
      {"a longer directory is not under the mount, yet the value is rewritten",
       {{"APPDIR", dir}, {"BAR", dir + "d:/opt"}},
       {{"APPDIR", std::nullopt}, {"BAR", dir + "d:/opt"}}},
      {"APPDIR \"/\" is no AppImage",
       {{"APPDIR", "/"}, {"APPIMAGE", "/x.AppImage"}, {"PATH", "/usr/bin"}},
       {}},
      {"empty APPDIR", {{"APPDIR", ""}, {"LD_LIBRARY_PATH", "/l"}}, {}},
      {"no APPDIR", {{"APPIMAGE", "/x.AppImage"}, {"LD_PRELOAD", "/l.so"}}, {}},
      {"names are case-sensitive", {{"appdir", dir}, {"PATH", dir + "/bin"}}, {}},
      {"non-UTF-8 APPDIR counts as unset",
       {{"APPDIR", dir + "\xff"}, {"PATH", dir + "\xff/bin"}},
       {}},
      {"non-UTF-8 variables are inherited unchanged",
       {{"APPDIR", dir},
        {"LD_LIBRARY_PATH", dir + "/lib\xff"},
        {"\xc0\xaf", dir},
        {"GOOD", dir + "/lib:\xe2\x82\xac"}},
       {{"APPDIR", std::nullopt}, {"GOOD", "\xe2\x82\xac"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(child_environment(c.environment), c.expected) << c.name;
}

TEST(ChildEnvironmentTest, RemovesTheEighteenAppImageVariablesInEnvironmentOrder) {
  Environment environment = {{"APPDIR", "/tmp/.mount_x"}};
  for (auto it = APPIMAGE_ENV_VARS.rbegin(); it != APPIMAGE_ENV_VARS.rend(); ++it)
    if (*it != "APPDIR") environment.emplace_back(*it, "v");
  environment.emplace_back("KEEP", "v");
  std::vector<EnvChange> expected;
  for (const auto& [name, value] : environment)
    if (name != "KEEP") expected.push_back({name, std::nullopt});
  EXPECT_EQ(expected.size(), 18u);
  EXPECT_EQ(child_environment(environment), expected);
}

// Each test removes whatever it started: a script waiting for "release" ends when it appears.
class RunQuickTest : public ::testing::Test {
 protected:
  ~RunQuickTest() override { std::ofstream(dir.file("release")); }

  // Every program here ends by itself (by its status or at once, unable to start): the grace
  // is only a deadline, long enough that a loaded machine never makes one of them "still
  // running" (which counts as done). The grace itself is tested below with a program that waits.
  static bool run(const std::string& program, const std::vector<std::string>& args = {},
                  const std::vector<EnvChange>& env = {}) {
    return run_quick(program, args, env, 20s);
  }

  testing::ScriptDir dir;
};

TEST_F(RunQuickTest, ExitStatusDecides) {
  struct Case {
    const char* body;
    bool result;
  };
  const Case cases[] = {
      {"exit 0", true},
      {"exit 1", false},
      {"sleep 0.3; exit 0", true},
      {"sleep 0.3; exit 1", false},
      {"exit 255", false},
      {"kill -KILL $$", false},
  };
  for (const Case& c : cases) EXPECT_EQ(run(dir.script("s", c.body)), c.result) << c.body;
}

TEST_F(RunQuickTest, ProgramsThatCannotStart) {
  dir.script("not-executable", "exit 0", 0644);
  fs::create_directory(dir.file("a-directory"));
  for (const std::string& program :
       {dir.file("missing"), dir.file("not-executable"), dir.file("a-directory"),
        std::string("corvenda-no-such-program"), std::string()})
    EXPECT_FALSE(run(program)) << program;
}

TEST_F(RunQuickTest, ChildHasNoStandardStreamsAndNoOtherDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  std::string probe = dir.script("probe", R"sh(
for fd in 0 1 2; do [ "$(readlink /proc/$$/fd/$fd)" = /dev/null ] || exit 1; done
[ ! -e /proc/$$/fd/$1 ])sh");
  EXPECT_TRUE(run(probe, {std::to_string(leaked)}));
  ::close(leaked);
}

TEST_F(RunQuickTest, ChildHasNoBlockedOrIgnoredSignalOfOurs) {
  // What this process may have: GIO's ignored SIGPIPE, another ignored signal, a blocked one.
  struct sigaction ignore = {}, old_pipe = {}, old_usr1 = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t usr2, old_mask;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &old_mask);
  // The shell becomes the reader: a shell that forks a reader of its own status can be seen
  // with every signal blocked for the moment it takes to start one.
  std::string probe = dir.script("probe", R"sh(exec grep '^Sig' /proc/self/status > "$0.out")sh");
  const bool ran = run(probe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(ran);

  std::map<std::string, unsigned long long> masks;
  std::ifstream report(probe + ".out");
  for (std::string name, hex; report >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16);
  EXPECT_EQ(masks["SigBlk:"], 0u);
  // The C library's posix_spawn leaves its own two signals, 32 and 33, ignored; the new
  // program's C library takes them back.
  EXPECT_EQ(masks["SigIgn:"] & ~(0b11ull << 31), 0u);
}

TEST_F(RunQuickTest, ArgumentsAndEnvironmentChanges) {
  dir.script("corvenda-probe", R"(
[ "$#" = 2 ] && [ "$1" = "a b" ] && [ "$2" = "%s" ] &&
[ "$FOO" = bar ] && [ -z "${HOME+set}" ])");
  // The program is looked up on the child's PATH, and later changes win.
  std::vector<EnvChange> env = {{"PATH", dir.path().string()},
                                {"FOO", "first"},
                                {"FOO", std::nullopt},
                                {"FOO", "bar"},
                                {"HOME", std::nullopt}};
  EXPECT_TRUE(run("corvenda-probe", {"a b", "%s"}, env));
  env.erase(env.begin());
  EXPECT_FALSE(run("corvenda-probe", {"a b", "%s"}, env));
  env.pop_back();
  EXPECT_FALSE(run(dir.file("corvenda-probe"), {"a b", "%s"}, env));
}

// The state letter from /proc/PID/stat, or 0 once the process is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? 0 : text[paren + 2];
}

template <typename Predicate>
bool wait_for(Predicate done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(RunQuickTest, ProgramStillRunningAtTheDeadlineSucceedsAndIsReaped) {
  // The script reports its pid, then runs until the test releases it.
  std::string slow = dir.script("slow", R"sh(
echo $$ > "$0.pid.new" && mv "$0.pid.new" "$0.pid"
while [ ! -e "$(dirname "$0")/release" ]; do sleep 0.02; done
exit 3)sh");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_quick(slow, {}, {}, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  ASSERT_TRUE(wait_for([&] { return fs::exists(slow + ".pid"); }));
  pid_t pid = 0;
  std::ifstream(slow + ".pid") >> pid;
  ASSERT_GT(pid, 0);
  char state = process_state(pid);
  EXPECT_NE(state, 0);
  EXPECT_NE(state, 'Z');

  // Once it ends, the reaper waits for it: it must not stay behind as a zombie.
  std::ofstream(dir.file("release"));
  EXPECT_TRUE(wait_for([&] { return process_state(pid) == 0; })) << "state " << process_state(pid);
}

}  // namespace
}  // namespace corvenda
