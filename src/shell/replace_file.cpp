#include "shell/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace halvane {
namespace {

constexpr std::string_view NAME_MIDDLE = ".update-";
constexpr std::string_view NAME_RANDOM = "XXXXXX";
// Where earlier versions wrote the new file before renaming it.
constexpr std::string_view OLD_PART_SUFFIX = ".part";

std::string reason(int err) { return std::strerror(err); }

// The files of this process's replacements that have not replaced their target, by descriptor
// (which stays open, and so stays theirs, until the entry is gone), so that the process's exit
// can remove them while a download still writes one or a verification reads it.
struct LiveFiles {
  std::mutex lock;
  std::map<int, std::string> paths;
  bool ending = false;  // no more are made
};

LiveFiles& live_files() {
  static LiveFiles* files = new LiveFiles;  // never destroyed: used until the process ends
  return *files;
}

// The file a path names, links followed: renaming over a link would replace the link.
struct Target {
  std::string path, dir, name;
  struct stat st;
};

Result<Target> find_target(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved))
    return Error{"cannot find " + path + ": " + reason(errno)};
  Target target;
  target.path = resolved;
  if (::stat(resolved, &target.st) != 0)
    return Error{"cannot read " + target.path + ": " + reason(errno)};
  if (!S_ISREG(target.st.st_mode)) return Error{target.path + " is not a regular file"};
  const std::size_t slash = target.path.rfind('/');
  target.dir = target.path.substr(0, slash + 1);
  target.name = target.path.substr(slash + 1);
  return target;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is still the file that `path` names.
bool names_fd(const std::string& path, int fd) {
  struct stat by_path, by_fd;
  return ::lstat(path.c_str(), &by_path) == 0 && ::fstat(fd, &by_fd) == 0 &&
         same_file(by_path, by_fd);
}

}  // namespace

Result<ReplacementFile> ReplacementFile::create_beside(const std::string& target_path) {
  auto target = find_target(target_path);
  if (!target) return Error{target.error()};
  const std::string pattern = target.value().dir + "." + target.value().name +
                              std::string(NAME_MIDDLE) + std::string(NAME_RANDOM);
  LiveFiles& live = live_files();
  std::lock_guard guard(live.lock);
  if (live.ending) return Error{"cannot create " + pattern + ": the program is ending"};
  // A clean-up in another process may remove the new file between its creation and its lock
  // (it was not locked yet); then the lock is on a file without a name, and another is made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string path = pattern;
    int fd = ::mkostemp(path.data(), O_CLOEXEC);  // new, mode 0600
    if (fd < 0) return Error{"cannot create " + pattern + ": " + reason(errno)};
    // A file system without locks still gets its file, only without that protection.
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!taken && names_fd(path, fd)) {
      live.paths.emplace(fd, path);
      return ReplacementFile(fd, std::move(path));
    }
    ::close(fd);
  }
  return Error{"cannot create " + pattern + ": it was removed at once, again and again"};
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), replaced_(other.replaced_) {
  other.fd_ = -1;
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    drop();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    replaced_ = other.replaced_;
    other.fd_ = -1;
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { drop(); }

void ReplacementFile::drop() noexcept {
  if (fd_ < 0) return;
  {
    LiveFiles& live = live_files();
    std::lock_guard guard(live.lock);
    // Removed while still locked, so that no clean-up elsewhere takes it for a stale one
    // first; one that the exit removed already is not looked for again.
    if (live.paths.erase(fd_) && !replaced_) ::unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

Status ReplacementFile::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // In pieces, so that a large write does not sit in one uninterruptible call.
    std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1 << 20);
    ssize_t n = ::write(fd_, bytes.data() + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{"cannot write " + path_ + ": " + reason(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status ReplacementFile::replace(const std::string& target_path) {
  auto found = find_target(target_path);
  if (!found) return Error{found.error()};
  const Target& target = found.value();
  auto fail = [&](const std::string& step, int err) -> Status {
    return Error{step + " " + path_ + ": " + reason(err)};
  };
  // Owner and group first: changing them may clear set-user-id bits that the mode then sets.
  // A process may give a file only its own user and its own groups: it keeps what it may.
  if (::fchown(fd_, target.st.st_uid, target.st.st_gid) != 0)
    (void)::fchown(fd_, static_cast<uid_t>(-1), target.st.st_gid);
  if (::fchmod(fd_, target.st.st_mode & 07777) != 0) return fail("cannot set the mode of", errno);
  if (::fsync(fd_) != 0) return fail("cannot sync", errno);
  {
    // Under the lock, so that the exit's clean-up either removes the file first or finds it
    // gone into the target's place.
    LiveFiles& live = live_files();
    std::lock_guard guard(live.lock);
    if (!live.paths.contains(fd_))
      return Error{"cannot rename " + path_ + ": the program is ending"};
    // Only the file that was written and checked may take the target's place.
    if (!names_fd(path_, fd_)) return Error{"cannot rename " + path_ + ": it is another file now"};
    if (::rename(path_.c_str(), target.path.c_str()) != 0) return fail("cannot rename", errno);
    live.paths.erase(fd_);
    replaced_ = true;
  }
  // Closed at once: while a process holds a program open for writing, the system refuses to
  // start it, and the next step is often to start what was replaced.
  ::close(fd_);
  fd_ = -1;

  // The rename survives a power cut only once the folder is synced. When that fails the new
  // file is in place all the same, so the replacement has happened.
  int folder = ::open(target.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return Status::success();
}

void remove_replacement_files() {
  LiveFiles& live = live_files();
  std::lock_guard guard(live.lock);
  live.ending = true;
  for (const auto& [fd, path] : live.paths)
    if (names_fd(path, fd)) (void)::unlink(path.c_str());
  live.paths.clear();
}

void remove_stale_replacements(const std::string& target_path) {
  auto target = find_target(target_path);
  if (!target) return;
  const std::string prefix = "." + target.value().name + std::string(NAME_MIDDLE);
  const std::string old_part = target.value().name + std::string(OLD_PART_SUFFIX);
  DIR* dir = ::opendir(target.value().dir.c_str());
  if (!dir) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const bool ours = name == old_part || (name.starts_with(prefix) &&
                                           name.size() == prefix.size() + NAME_RANDOM.size());
    if (!ours) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat by_fd, by_name;
    // A file that a live process holds is locked; one whose process was killed is not.
    if (::fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) && by_fd.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, entry->d_name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(by_fd, by_name))
      (void)::unlinkat(dir_fd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace halvane
