// Child processes of the shell: started without standard streams, watched for a bounded time,
// and always waited for in the end so that none stays a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux_desktop/child_environment.h"

namespace corvenda {

// How long run_quick watches an opener program, and how often it looks where the kernel has no
// process descriptors to wait on.
inline constexpr std::chrono::seconds OPENER_GRACE_PERIOD{8};
inline constexpr std::chrono::milliseconds OPENER_POLL_INTERVAL{100};

// A child process described, not yet started.
struct ChildCommand {
  std::string program;            // looked up on the child's PATH when it holds no "/"
  std::vector<std::string> args;  // without the program name
  std::vector<EnvChange> env;     // applied in order to the inherited environment
};

// The inherited environment as "NAME=VALUE" texts, with the changes applied in order.
std::vector<std::string> environment_with(const std::vector<EnvChange>& changes);

// Standard input, output and error of the child are the null device.
ChildCommand quiet_command(std::string program, std::vector<std::string> args,
                           std::vector<EnvChange> env);

// A started child. Whoever holds it decides whether it is waited for; dropping it does not wait.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

  // A look without blocking.
  struct Check {
    bool failed = false;  // the look itself failed (errno text in error)
    bool ended = false;
    int wait_status = 0;  // when ended
    std::string error;
  };
  Check try_wait() const;

  // Blocks until the child ends; the wait status, or absent when waiting failed.
  std::optional<int> wait() const;

 private:
  pid_t pid_;
};

struct ChildStart {
  std::optional<ChildProcess> child;  // set when the program was started
  std::string error;                  // why it was not
};

ChildStart start_child(const ChildCommand& command);

// Runs an opener program and says whether it did its job: it exited with status 0 within the
// grace time, or it still runs at the end of it (then a reaper thread waits for it). Blocks for
// about the grace time at most; never call it on the GTK main thread.
bool run_quick(const std::string& program, const std::vector<std::string>& args,
               const std::vector<EnvChange>& env,
               std::chrono::milliseconds grace = OPENER_GRACE_PERIOD);

// Starts a detached thread (default stack, no name); a process that cannot start one panics.
void start_detached(std::function<void()> body);

// The reaper: waits for the child without a time limit and discards the outcome.
void wait_for_child(ChildProcess child);
void reaper_thread_main(ChildProcess child) noexcept;

}  // namespace corvenda
