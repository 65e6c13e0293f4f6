#include "linux_desktop/opener_thread.h"

#include "lib/log_file.h"
#include "linux_desktop/child_process.h"

namespace corvenda {

std::optional<std::string> first_working_opener(const std::vector<OpenerCandidate>& candidates,
                                                const std::vector<EnvChange>& env) {
  for (const OpenerCandidate& candidate : candidates) {
    // The default handler was already tried (or deliberately not) on the calling thread.
    const auto* command = std::get_if<OpenerCandidate::Command>(&candidate.way);
    if (command && run_quick(command->program, command->args, env)) return command->program;
  }
  return std::nullopt;
}

void try_opener_candidates(OpenerJob job) {
  log_open_result(job.scheme, first_working_opener(job.candidates, job.env));
}

void opener_thread_main(OpenerJob job) noexcept {
  // Nothing here throws short of running out of memory; that ends the process as a panic
  // through the terminate handler, as it would on any other thread.
  try_opener_candidates(std::move(job));
}

void log_open_result(std::string_view scheme, const std::optional<std::string>& opener) {
  if (std::optional<std::string> line = open_result_line(scheme, opener)) write_log(*line);
}

}  // namespace corvenda
