// The display-free rules of the update checks: the periodic schedule as a function of the two
// clocks, the daily repeat limit of notices and offers, and the .deb notice's command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvenda {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds UPDATE_FIRST_DELAY = 60s;
inline constexpr std::chrono::seconds UPDATE_WAKE_INTERVAL = 600s;
inline constexpr std::chrono::seconds UPDATE_RECHECK_AFTER = 3600s;
inline constexpr std::chrono::seconds CLOCK_JUMP_LIMIT = 60s;
// The manifest request's whole-request time-out; a package download has the self-update
// component's own, which fits its size (a stall still ends it after UPDATE_READ_TIMEOUT).
inline constexpr std::chrono::seconds UPDATE_TIMEOUT = 30s;
inline constexpr std::chrono::seconds UPDATE_CONNECT_TIMEOUT = 30s;
inline constexpr std::chrono::seconds UPDATE_READ_TIMEOUT = 30s;
inline constexpr std::chrono::seconds NOTICE_REPEAT_LIMIT = 86399s;

inline constexpr std::string_view APT_UPGRADE_COMMAND =
    "sudo apt update && sudo apt install corvenda";
inline constexpr std::string_view DEB_UPDATE_TARGET = "linux-x86_64-apt";

// "wget -qO- https://{server host}/desktop/linux/install.sh | sudo bash", fixed at build time.
std::string_view apt_add_command();

// Times since an arbitrary origin of each clock; the wall clock is the real-time clock, the
// monotonic one does not advance while the machine sleeps.
struct ClockReading {
  std::chrono::nanoseconds wall;
  std::chrono::nanoseconds mono;
};

// Whether the periodic thread checks again, the last check having ended at `last`: when an
// hour of wall-clock time has passed (none when the wall clock went back), or when the wall
// clock ran more than CLOCK_JUMP_LIMIT ahead of the monotonic clock (a suspend, a clock set
// forward).
bool periodic_check_due(const ClockReading& last, const ClockReading& now);

// The wall-clock time at which the next periodic check falls due unless the clocks jump first:
// UPDATE_RECHECK_AFTER after the last check. The periodic thread sleeps until then, and wakes
// early only when the wall clock is set or the machine resumes from a suspend.
std::chrono::nanoseconds periodic_check_deadline(const ClockReading& last);

// Whether an automatic notice or offer recorded `elapsed` monotonic time ago is still within
// the daily limit: the elapsed time cut to whole seconds is at most NOTICE_REPEAT_LIMIT.
bool within_repeat_limit(std::chrono::nanoseconds elapsed);

// Whether a notice or offer of `version` is shown now, the last one shown (if any) having
// been of `last_version`, `elapsed` monotonic time ago: an interactive one always; an
// automatic one unless it repeats the same version within the daily limit.
bool repeat_due(std::optional<std::string_view> last_version, std::chrono::nanoseconds elapsed,
                std::string_view version, bool interactive);

// The two apt source files, in the order they are tested, under an apt folder ("/etc/apt").
std::string apt_sources_file(std::string_view apt_dir);
std::string apt_list_file(std::string_view apt_dir);

struct AptCommand {
  std::string_view command;
  std::string_view text_key;
};

// APT_UPGRADE_COMMAND ("updates.aptUpgrade") when either source file exists as a regular file,
// symbolic links followed; else the add-repository command ("updates.aptAdd").
AptCommand choose_apt_command(std::string_view apt_dir);

// The notice's text: the key's text with "{version}", then "{command}" replaced.
std::string apt_notice_text(std::string_view text, std::string_view version,
                            std::string_view command);

}  // namespace corvenda
