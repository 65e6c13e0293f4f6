// When a web process ends while the program runs, its windows show their pages again: after a
// pause that grows while the process keeps ending, so that a page that crashes it at once is
// not started again in a tight loop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvenda {

using Clock = std::chrono::steady_clock;

// An end within this long of the one before counts as the same trouble: the pause doubles.
inline constexpr std::chrono::seconds RESTART_CALM{60};
inline constexpr std::chrono::seconds FIRST_RESTART_PAUSE{1};
inline constexpr std::chrono::seconds LONGEST_RESTART_PAUSE{60};

struct RestartBackoff {
  std::optional<Clock::time_point> last_end;
  std::chrono::seconds pause{0};
};

// The pause before the pages are shown again after an end at `now`: none after a calm spell,
// then 1 s, 2 s, 4 s, ... up to a minute while ends keep coming within a minute of each other.
std::chrono::seconds restart_pause(RestartBackoff& backoff, Clock::time_point now);

// The log line of one end; `why` says what the engine said ("crashed", ...).
std::string web_process_end_line(std::string_view why, std::chrono::seconds pause);

}  // namespace corvenda
