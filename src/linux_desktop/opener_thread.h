// The opener thread: tries desktop programs one after another until one opens the URL, then
// writes one log line with the outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux_desktop/child_environment.h"
#include "linux_desktop/opener_plan.h"

namespace corvenda {

// What an opener thread owns; moved into the thread.
struct OpenerJob {
  std::vector<OpenerCandidate> candidates;  // as opener_candidates made them; Gio is skipped
  std::vector<EnvChange> env;               // child_environment, taken before the thread
  std::string scheme;                       // lower case, for the log line
};

// The program text of the first Command candidate that run_quick counts as done; the rest
// are not tried. Absent when none did.
std::optional<std::string> first_working_opener(const std::vector<OpenerCandidate>& candidates,
                                                const std::vector<EnvChange>& env);

void try_opener_candidates(OpenerJob job);
void opener_thread_main(OpenerJob job) noexcept;

// Writes the outcome's log line; none for the desktop's default handler ("GIO").
void log_open_result(std::string_view scheme, const std::optional<std::string>& opener);

}  // namespace corvenda
