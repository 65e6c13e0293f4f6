#include "lib/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace corvenda {
namespace {

// LOG_FILE: set at most once, by the set-up hook; read without a lock afterwards.
std::once_flag g_log_once;
std::unique_ptr<LogFile> g_log_file;
std::atomic<LogFile*> LOG_FILE{nullptr};

void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::uint64_t now_unix_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;  // before 1970 counts as 0
}

void create_dirs_0777(const std::string& dir) {
  // mkdir -p with mode 0777 less the umask; every error is ignored.
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0777);
  }
}

}  // namespace

UtcTime utc_from_unix(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400, second_of_day = seconds % 86400;
  UtcTime t{};
  t.hour = static_cast<unsigned>(second_of_day / 3600);
  t.minute = static_cast<unsigned>(second_of_day % 3600 / 60);
  t.second = static_cast<unsigned>(second_of_day % 60);
  // Days from 0000-03-01 to 1970-01-01, then 400-year eras counted from March.
  const std::uint64_t z = days + 719468, era = z / 146097, doe = z % 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<std::int64_t>(yoe + 400 * era) + (t.month <= 2 ? 1 : 0);
  return t;
}

std::string escape_log_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls, U+0085 (next line) among them, break lines for some readers too.
      auto d = static_cast<unsigned char>(text[++i]);
      out += "\\u{";
      out += HEX[d >> 4];
      out += HEX[d & 15];
      out += '}';
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 separate lines by their definition.
      out += text[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string LogLine::format() const {
  const UtcTime t = utc_from_unix(unix_seconds);
  std::string year = std::to_string(t.year);
  std::string out;
  out.reserve(21 + text.size());
  out.append(year.size() < 4 ? 4 - year.size() : 0, '0');
  out += year;
  out += '-';
  put2(out, t.month);
  out += '-';
  put2(out, t.day);
  out += ' ';
  put2(out, t.hour);
  out += ':';
  put2(out, t.minute);
  out += ':';
  put2(out, t.second);
  out += ' ';
  out += escape_log_text(text);
  out += '\n';
  return out;
}

std::string prepare_log_path(const std::string& dir) {
  create_dirs_0777(dir);
  std::string path = dir + "/" + std::string(LOG_FILE_NAME);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > LOG_ROTATE_SIZE) {
    std::string old = dir + "/" + std::string(OLD_LOG_FILE_NAME);
    ::rename(path.c_str(), old.c_str());  // replaces the previous generation in one step
  }
  return path;
}

void open_log_file(const std::string& dir) {
  std::string path = prepare_log_path(dir);
  std::call_once(g_log_once, [&] {
    g_log_file = std::make_unique<LogFile>();
    g_log_file->path = std::move(path);
    LOG_FILE.store(g_log_file.get(), std::memory_order_release);
  });
}

std::string current_log_path() {
  LogFile* log = LOG_FILE.load(std::memory_order_acquire);
  return log ? log->path : std::string();
}

bool append_log_line(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string line = LogLine{now_unix_seconds(), text}.format();
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // whatever part was written stays
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

void write_log(std::string_view text) noexcept {
  LogFile* log = LOG_FILE.load(std::memory_order_acquire);
  if (!log) return;
  // A line that cannot be written is dropped; the handler sits in this function so that the
  // lock is released before anything else runs, and a panic hook that logs cannot deadlock.
  try {
    std::lock_guard guard(log->lock);
    append_log_line(log->path, text);
  } catch (...) {
  }
}

std::string panic_line(const halvane::PanicInfo& info) {
  return "panic: " + info.describe() + "\n" + info.backtrace;
}

void log_panic(const halvane::PanicInfo& info) { write_log(panic_line(info)); }

void install_panic_hook() {
  halvane::PanicHook previous = halvane::current_panic_hook();
  halvane::set_panic_hook([previous](const halvane::PanicInfo& info) {
    log_panic(info);
    previous(info);
  });
  halvane::install_fatal_handlers(current_log_path());
}

}  // namespace corvenda
