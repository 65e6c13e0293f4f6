#include "linux_desktop/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/ui_text.h"
#include "linux_desktop/child_environment.h"
#include "linux_desktop/child_process.h"

namespace corvenda {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

std::string comment(std::string_view language) {
  std::string_view text = lookup_text("about.comments", language);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

// The parent folder of a path, or empty when it has none ("x", "/").
std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : std::string();
  return path.substr(0, slash);
}

}  // namespace

std::string desktop_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_exec_value(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '$' || c == '\\' || c == '`') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return desktop_escape(quoted);
}

std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  while (!text.empty()) {
    std::size_t open = text.find('{');
    out += text.substr(0, open);
    if (open == std::string_view::npos) break;
    text.remove_prefix(open);
    bool filled = false;
    for (const auto& [key, value] : values) {
      if (text.size() > key.size() + 1 && text.substr(1, key.size()) == key &&
          text[key.size() + 1] == '}') {
        out += value;
        text.remove_prefix(key.size() + 2);
        filled = true;
        break;
      }
    }
    if (!filled) {
      out += '{';
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string desktop_entry_text(std::string_view appimage, std::string_view name,
                               std::string_view identifier) {
  return fill_placeholders(DESKTOP_ENTRY_TEMPLATE, {
                                                       {"name", std::string(name)},
                                                       {"en", comment("en")},
                                                       {"ru", comment("ru")},
                                                       {"fr", comment("fr")},
                                                       {"de", comment("de")},
                                                       {"exec", desktop_exec_value(appimage)},
                                                       {"tryexec", desktop_escape(appimage)},
                                                       {"identifier", std::string(identifier)},
                                                   });
}

std::string part_path(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.find_last_of('.');
  // A leading dot starts a hidden name, not an extension; "." and ".." have none either.
  if (dot == std::string::npos || dot <= name_start) return path + ".part";
  return path.substr(0, dot) + ".part";
}

halvane::Status create_folders(const std::string& dir) {
  if (dir.empty()) return halvane::Status::success();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return halvane::Status::success();
    return halvane::Error{errno_text(EEXIST)};
  }
  std::string parent = parent_of(dir);
  if (!parent.empty() && parent != dir)
    if (halvane::Status made = create_folders(parent); !made) return made;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return halvane::Error{errno_text(errno)};
  return halvane::Status::success();
}

halvane::Status write_file_atomically(const std::string& path, std::string_view bytes) {
  if (std::string parent = parent_of(path); !parent.empty())
    if (halvane::Status made = create_folders(parent); !made) return made;
  const std::string temporary = part_path(path);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return halvane::Error{errno_text(errno)};
  // A failed write leaves no half-written part beside the file.
  auto discard = [&](int error) -> halvane::Status {
    ::unlink(temporary.c_str());
    return halvane::Error{errno_text(error)};
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return discard(error);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);
  return halvane::Status::success();
}

std::optional<std::string> io_error_text(const halvane::Status& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int number = WTERMSIG(wait_status);
    const char* abbrev = sigabbrev_np(number);
    std::string text = "signal: " + std::to_string(number);
    if (abbrev) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "wait status: " + std::to_string(wait_status);
}

std::string run_for_status(const std::string& program, const std::vector<std::string>& args) {
  ChildStart started = start_child(quiet_command(program, args, child_environment()));
  if (!started.child) return started.error;
  std::optional<int> status = started.child->wait();
  if (!status) return errno_text(errno);
  return wait_status_text(*status);
}

}  // namespace corvenda
