#include "linux_desktop/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "shell/panic.h"
#include "shell/spawn_setup.h"

extern char** environ;

namespace corvenda {
namespace {

// Where execvp looks when the environment has no PATH.
constexpr std::string_view FALLBACK_PATH = "/bin:/usr/bin";

std::string errno_text(int error) { return std::strerror(error); }

bool names_var(const std::string& entry, const std::string& key) {
  return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
         entry[key.size()] == '=';
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's file, found on the PATH that the child gets: the child's programs must come
// from its own PATH, not from the AppImage's.
std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view path = FALLBACK_PATH;
  for (const std::string& entry : env)
    if (names_var(entry, "PATH")) path = std::string_view(entry).substr(5);
  for (;;) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string file = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    if (is_executable_file(file)) return file;
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<EnvChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  for (const EnvChange& change : changes) {
    std::erase_if(entries, [&](const std::string& e) { return names_var(e, change.key); });
    if (change.value) entries.push_back(change.key + "=" + *change.value);
  }
  return entries;
}

void start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    halvane::panic("failed to spawn thread");
  }
}

ChildCommand quiet_command(std::string program, std::vector<std::string> args,
                           std::vector<EnvChange> env) {
  return {std::move(program), std::move(args), std::move(env)};
}

ChildStart start_child(const ChildCommand& command) {
  std::vector<std::string> env = environment_with(command.env);
  std::optional<std::string> file =
      command.program.empty() ? std::nullopt : find_program(command.program, env);
  // Worded as the system words a failed exec of a missing program.
  if (!file) return {std::nullopt, errno_text(ENOENT)};

  halvane::SpawnSetup setup;
  int rc = 0;
  // No standard streams, and none of the shell's other descriptors either.
  for (int fd : {0, 1, 2}) {
    int flags = fd == 0 ? O_RDONLY : O_WRONLY;
    if (!rc) rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", flags, 0);
  }
  if (!rc) rc = setup.clean_start();
  if (rc) return {std::nullopt, errno_text(rc)};

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = posix_spawn(&pid, file->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc) return {std::nullopt, errno_text(rc)};
  return {ChildProcess(pid), {}};
}

ChildProcess::Check ChildProcess::try_wait() const {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return {true, false, 0, errno_text(errno)};
  if (rc == 0) return {};
  return {false, true, status, {}};
}

std::optional<int> ChildProcess::wait() const {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::nullopt;
  return status;
}

bool run_quick(const std::string& program, const std::vector<std::string>& args,
               const std::vector<EnvChange>& env, std::chrono::milliseconds grace) {
  ChildStart started = start_child(quiet_command(program, args, env));
  if (!started.child) return false;
  ChildProcess child = *started.child;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Waited for with a deadline, so that the caller gets its answer on time: on the child's
  // process descriptor, which wakes this thread only when the child ends, else by looking
  // every poll interval.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, child.pid(), 0));
  for (;;) {
    ChildProcess::Check check = child.try_wait();
    if (check.failed || check.ended) {
      if (ended >= 0) close(ended);
      return !check.failed && check.wait_status == 0;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (ended >= 0) {
      pollfd watch{ended, POLLIN, 0};
      (void)poll(&watch, 1,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    } else {
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(OPENER_POLL_INTERVAL, left));
    }
  }
  if (ended >= 0) close(ended);
  // A program that is still running has most likely handed the URL on (a browser that
  // stays open); it counts as done, and the reaper keeps it from becoming a zombie.
  start_detached([child] { reaper_thread_main(child); });
  return true;
}

void wait_for_child(ChildProcess child) { (void)child.wait(); }

void reaper_thread_main(ChildProcess child) noexcept { wait_for_child(child); }

}  // namespace corvenda
