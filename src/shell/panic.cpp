#include "shell/panic.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace halvane {
namespace {

// The hook is replaced only at start-up, but read from any panicking thread.
std::mutex g_hook_lock;
PanicHook g_hook;

// Set by the first panic so that the abort which ends an uncaught exception is not
// reported a second time by the signal handler.
std::atomic<bool> g_panicking{false};

thread_local std::string t_thread_name;

// Async-signal-safe copies of what a fatal-signal handler needs.
char g_signal_log_path[4096];
bool g_signal_backtrace = false;
struct sigaction g_previous_actions[NSIG];
std::terminate_handler g_previous_terminate = nullptr;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

bool backtrace_enabled() {
  const char* v = std::getenv("HALVANE_BACKTRACE");
  return v && *v && std::strcmp(v, "0") != 0;
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0]) return name;
  return "<unnamed>";
}

std::string take_backtrace() {
  if (!backtrace_enabled()) return "disabled backtrace";
  void* frames[64];
  int n = ::backtrace(frames, 64);
  if (n <= 0) return "unsupported backtrace";
  char** symbols = backtrace_symbols(frames, n);
  if (!symbols) return "unsupported backtrace";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  " + std::to_string(i) + ": " + symbols[i];
    if (i + 1 < n) out += "\n";
  }
  std::free(symbols);
  return out;
}

// Signal-safe text building into a fixed buffer.
struct SafeBuf {
  char data[512];
  std::size_t len = 0;
  void put(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void put_num(unsigned long v, int min_digits) {
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n < min_digits && n < 24) tmp[n++] = '0';
    while (n && len < sizeof data) data[len++] = tmp[--n];
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void fatal_signal_handler(int sig, siginfo_t* info, void* ucontext) {
  if (!g_panicking.exchange(true) && g_signal_log_path[0]) {
    int fd = ::open(g_signal_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      unsigned long secs = now.tv_sec > 0 ? static_cast<unsigned long>(now.tv_sec) : 0;
      // The civil-date arithmetic of the log line, kept free of library calls.
      unsigned long days = secs / 86400, sod = secs % 86400;
      unsigned long z = days + 719468, era = z / 146097, doe = z % 146097;
      unsigned long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      unsigned long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
      unsigned long mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1;
      unsigned long m = mp < 10 ? mp + 3 : mp - 9, y = yoe + 400 * era + (m <= 2 ? 1 : 0);
      SafeBuf b;
      b.put_num(y, 4);
      b.put("-");
      b.put_num(m, 2);
      b.put("-");
      b.put_num(d, 2);
      b.put(" ");
      b.put_num(sod / 3600, 2);
      b.put(":");
      b.put_num(sod % 3600 / 60, 2);
      b.put(":");
      b.put_num(sod % 60, 2);
      // One line, its breaks written as the log writes them ("\n"); only the frames of an
      // enabled backtrace, which no signal-safe call can join, follow on lines of their own.
      b.put(" panic: panicked at <unknown>:0:0:\\nfatal signal ");
      b.put_num(static_cast<unsigned long>(sig), 1);
      b.put(" (");
      b.put(signal_name(sig));
      b.put(")\\n");
      if (!g_signal_backtrace) b.put("disabled backtrace");
      b.put("\n");
      ssize_t ignored = ::write(fd, b.data, b.len);
      if (g_signal_backtrace) {
        void* frames[64];
        backtrace_symbols_fd(frames, ::backtrace(frames, 64), fd);
      }
      (void)ignored;
      ::close(fd);
    }
  }
  // Chain: restore what was there before and let it act on the same signal.
  struct sigaction& prev = g_previous_actions[sig];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction) {
      prev.sa_sigaction(sig, info, ucontext);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  sigaction(sig, &prev, nullptr);
  raise(sig);
}

void terminate_handler() {
  std::string message = "uncaught exception";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message += ": ";
      message += ex.what();
    } catch (...) {
    }
  }
  if (!g_panicking.exchange(true)) {
    PanicInfo info = make_panic_info(message, std::source_location::current());
    info.file = "<unknown>";
    info.line = info.column = 0;
    current_panic_hook()(info);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string PanicInfo::describe() const {
  std::string s = "panicked at " + file + ":" + std::to_string(line) + ":" + std::to_string(column);
  if (message) s += ":\n" + *message;
  return s;
}

PanicHook current_panic_hook() {
  std::lock_guard guard(g_hook_lock);
  return g_hook ? g_hook : PanicHook(default_panic_hook);
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard guard(g_hook_lock);
  g_hook = std::move(hook);
}

void default_panic_hook(const PanicInfo& info) {
  std::string report = "\nthread '" + info.thread_name + "' " + info.describe() + "\n";
  if (info.backtrace == "disabled backtrace")
    report += "note: run with `HALVANE_BACKTRACE=1` environment variable to display a backtrace\n";
  else
    report += "stack backtrace:\n" + info.backtrace + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

PanicInfo make_panic_info(std::optional<std::string> message, std::source_location where) {
  PanicInfo info;
  info.file = where.file_name();
  info.line = where.line();
  info.column = where.column();
  info.message = std::move(message);
  info.thread_name = current_thread_name();
  info.backtrace = take_backtrace();
  return info;
}

void panic(std::string message, std::source_location where) {
  if (!g_panicking.exchange(true)) current_panic_hook()(make_panic_info(std::move(message), where));
  std::fflush(nullptr);
  std::_Exit(101);
}

void install_fatal_handlers(const std::string& signal_log_path) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::snprintf(g_signal_log_path, sizeof g_signal_log_path, "%s", signal_log_path.c_str());
    g_signal_backtrace = backtrace_enabled();
    // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
    void* frames[2];
    ::backtrace(frames, 2);
    g_previous_terminate = std::set_terminate(terminate_handler);
    for (int sig : FATAL_SIGNALS) {
      struct sigaction sa {};
      sa.sa_sigaction = fatal_signal_handler;
      sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, &g_previous_actions[sig]);
    }
  });
}

void set_thread_name(std::string name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_thread_name = std::move(name);
}

}  // namespace halvane
