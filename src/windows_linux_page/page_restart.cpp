#include "windows_linux_page/page_restart.h"

#include <algorithm>

namespace corvenda {

std::chrono::seconds restart_pause(RestartBackoff& backoff, Clock::time_point now) {
  const bool calm = !backoff.last_end || now - *backoff.last_end >= RESTART_CALM;
  backoff.last_end = now;
  backoff.pause =
      calm ? std::chrono::seconds{0}
           : std::min(std::max(FIRST_RESTART_PAUSE, backoff.pause * 2), LONGEST_RESTART_PAUSE);
  return backoff.pause;
}

std::string web_process_end_line(std::string_view why, std::chrono::seconds pause) {
  return "web process: a web process " + std::string(why) + "; its windows show their pages " +
         (pause.count() ? "again in " + std::to_string(pause.count()) + " s" : "again");
}

}  // namespace corvenda
