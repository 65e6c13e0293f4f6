#include "updates_win/update_rules.h"

#include <sys/stat.h>

#include "build_config.h"
#include "lib/text_replace.h"

namespace corvenda {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string_view apt_add_command() { return build::APT_ADD_COMMAND; }

bool periodic_check_due(const ClockReading& last, const ClockReading& now) {
  const std::chrono::nanoseconds wall_elapsed =
      now.wall >= last.wall ? now.wall - last.wall : std::chrono::nanoseconds(0);
  if (wall_elapsed >= UPDATE_RECHECK_AFTER) return true;
  const std::chrono::nanoseconds mono_elapsed = now.mono - last.mono;
  return wall_elapsed >= mono_elapsed && wall_elapsed - mono_elapsed > CLOCK_JUMP_LIMIT;
}

std::chrono::nanoseconds periodic_check_deadline(const ClockReading& last) {
  return last.wall + UPDATE_RECHECK_AFTER;
}

bool within_repeat_limit(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) <= NOTICE_REPEAT_LIMIT;
}

bool repeat_due(std::optional<std::string_view> last_version, std::chrono::nanoseconds elapsed,
                std::string_view version, bool interactive) {
  if (interactive || !last_version || *last_version != version) return true;
  return !within_repeat_limit(elapsed);
}

std::string apt_sources_file(std::string_view apt_dir) {
  return std::string(apt_dir) + "/sources.list.d/corvenda.sources";
}

std::string apt_list_file(std::string_view apt_dir) {
  return std::string(apt_dir) + "/sources.list.d/corvenda.list";
}

AptCommand choose_apt_command(std::string_view apt_dir) {
  if (is_regular_file(apt_sources_file(apt_dir)) || is_regular_file(apt_list_file(apt_dir)))
    return {APT_UPGRADE_COMMAND, "updates.aptUpgrade"};
  return {apt_add_command(), "updates.aptAdd"};
}

std::string apt_notice_text(std::string_view text, std::string_view version,
                            std::string_view command) {
  return replace_all(replace_all(std::string(text), "{version}", version), "{command}", command);
}

}  // namespace corvenda
