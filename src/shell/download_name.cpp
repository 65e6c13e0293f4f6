#include "shell/download_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvane {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The position of the extension's dot, or npos: a dot after the first character.
std::size_t extension_dot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// stem + suffix + extension, the stem cut (on a character boundary) so that the whole fits.
std::string fit(std::string_view stem, std::string_view suffix, std::string_view extension) {
  // An extension that would leave the stem too little room counts as part of the stem.
  std::string joined;
  if (extension.size() + suffix.size() > MAX_DOWNLOAD_NAME_BYTES / 2) {
    joined = std::string(stem) + std::string(extension);
    stem = joined;
    extension = {};
  }
  std::size_t room = MAX_DOWNLOAD_NAME_BYTES - suffix.size() - extension.size();
  if (stem.size() > room) {
    while (room > 0 && continuation(stem[room])) --room;
    stem = stem.substr(0, room);
  }
  return std::string(stem) + std::string(suffix) + std::string(extension);
}

// 0 when nothing has this name (not even a dangling link), EEXIST when something has, else
// the error that keeps it from being known.
int name_taken(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  return errno == ENOENT ? 0 : errno;
}

void create_folders(const std::string& dir) {
  for (std::size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    ::mkdir(dir.substr(0, pos).c_str(), 0777);
    if (pos == std::string::npos) break;
  }
}

}  // namespace

std::string safe_download_name(std::string_view proposed) {
  std::size_t slash = proposed.rfind('/');
  if (slash != std::string_view::npos) proposed.remove_prefix(slash + 1);
  std::string name;
  for (char c : proposed) {
    auto b = static_cast<unsigned char>(c);
    name += b < 0x20 || b == 0x7F ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = FALLBACK_DOWNLOAD_NAME;
  if (name.size() <= MAX_DOWNLOAD_NAME_BYTES) return name;
  std::size_t dot = extension_dot(name);
  if (dot == std::string::npos) return fit(name, "", "");
  return fit(std::string_view(name).substr(0, dot), "", std::string_view(name).substr(dot));
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return fit(name, suffix, "");
  return fit(name.substr(0, dot), suffix, name.substr(dot));
}

std::optional<std::string> reserve_download_path(const std::string& folder,
                                                 const std::string& proposed, std::string* error) {
  create_folders(folder);
  const std::string name = safe_download_name(proposed);
  for (unsigned n = 0; n <= MAX_DOWNLOAD_NAME_TRIES; ++n) {
    std::string path = folder + "/" + numbered_download_name(name, n);
    // The engine would move a file of the part's name aside and write through a link there.
    const std::string part = path + std::string(ENGINE_PART_SUFFIX);
    int taken = name_taken(part);
    if (taken == 0) {
      // O_EXCL also refuses a dangling symbolic link, so nothing is written through one.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        taken = errno;
      } else {
        ::close(fd);
        // A part file made meanwhile is someone else's too.
        taken = name_taken(part);
        if (taken == 0) return path;
        ::unlink(path.c_str());
      }
    }
    if (taken != EEXIST) {
      if (error) *error = std::strerror(taken);
      return std::nullopt;
    }
  }
  if (error) *error = "no free name";
  return std::nullopt;
}

}  // namespace halvane
