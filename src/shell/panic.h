// Panics: a fatal error path that reports once and ends the process. A program installs
// a hook (for example to log the panic) that is called before the process ends; the hook
// usually chains to the one installed before it, whose default prints a report on
// standard error. Uncaught exceptions and fatal signals go the same way.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace halvane {

struct PanicInfo {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::optional<std::string> message;
  std::string thread_name;
  std::string backtrace;  // "disabled backtrace" unless HALVANE_BACKTRACE is set

  // "panicked at FILE:LINE:COLUMN" and, with a message, ":\n" and the message.
  std::string describe() const;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook installed now (the default hook when none was set); it stays installed.
PanicHook current_panic_hook();
void set_panic_hook(PanicHook hook);

// The report of the default hook: "thread 'NAME' panicked at ...", on standard error.
void default_panic_hook(const PanicInfo& info);

// Builds a PanicInfo for the calling thread, with a backtrace when enabled.
PanicInfo make_panic_info(std::optional<std::string> message, std::source_location where);

// Calls the hook and ends the process with status 101.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Routes uncaught exceptions and fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// through the panic path; each then chains to the handler that was installed before.
// signal_log_path: a file that a fatal signal appends its line to (only async-signal-safe
// calls are made there), or empty.
void install_fatal_handlers(const std::string& signal_log_path);

// Names the calling thread in panic reports.
void set_thread_name(std::string name);

}  // namespace halvane
