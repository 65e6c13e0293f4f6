// The shell's one log file: where it lies, how it is rotated at start-up, the line format,
// and the panic hook that turns every panic into a log line.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/panic.h"

namespace corvenda {

inline constexpr std::uint64_t LOG_ROTATE_SIZE = 1048576;
inline constexpr std::string_view LOG_FILE_NAME = "corvenda.log";
inline constexpr std::string_view OLD_LOG_FILE_NAME = "corvenda.1.log";

struct LogFile {
  std::mutex lock;
  std::string path;
};

struct UtcTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Whole seconds since the Unix epoch to a UTC date and time, without leap seconds.
UtcTime utc_from_unix(std::uint64_t seconds);

// A text made fit for one line of the log: line feed, carriage return and tab as "\n", "\r"
// and "\t", other C0 controls and DEL as "\xNN", C1 controls as "\u{NN}", the line and
// paragraph separators as "\u{2028}" and "\u{2029}". Whatever a line
// quotes (a path, a server's text, a panic's message), it cannot split its line or forge
// another one.
std::string escape_log_text(std::string_view text);

// One entry of the file: "YYYY-MM-DD HH:MM:SS text\n", the text escaped.
struct LogLine {
  std::uint64_t unix_seconds;
  std::string_view text;

  std::string format() const;
};

// Creates the directory, moves an oversized log aside, and returns the log path.
std::string prepare_log_path(const std::string& dir);

// Sets LOG_FILE for the directory (once per process; later calls change nothing).
void open_log_file(const std::string& dir);

// The path in LOG_FILE, or empty while logging is off.
std::string current_log_path();

// Appends one line; drops it silently while LOG_FILE is unset or the file cannot be opened.
// Callable from any thread.
void write_log(std::string_view text) noexcept;

// Appends one line to a given file; false when the file could not be opened.
bool append_log_line(const std::string& path, std::string_view text);

// The panic line: "panic: {info}\n{backtrace}".
std::string panic_line(const halvane::PanicInfo& info);
void log_panic(const halvane::PanicInfo& info);

// Logs the panic, then hands it to the hook that was installed before.
void install_panic_hook();

}  // namespace corvenda
