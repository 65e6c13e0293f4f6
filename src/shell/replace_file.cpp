#include "shell/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace halvane {
namespace {

std::string reason(int err) { return std::strerror(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // In pieces, so that a large package does not sit in one uninterruptible call.
    std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1 << 20);
    ssize_t n = ::write(fd, bytes.data() + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{reason(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::success();
}

}  // namespace

Status replace_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The file itself, not a link to it: renaming over a link would replace the link.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved))
    return Error{"cannot find " + path + ": " + reason(errno)};
  const std::string target = resolved;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0)
    return Error{"cannot read " + target + ": " + reason(errno)};
  if (!S_ISREG(st.st_mode)) return Error{target + " is not a regular file"};
  const mode_t mode = st.st_mode & 07777;
  const std::string dir = target.substr(0, target.rfind('/') + 1);
  const std::string part = target + ".part";

  // A part left by an install that was cut short is ours to replace.
  Fd out;
  out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out.fd < 0 && errno == EEXIST && ::unlink(part.c_str()) == 0)
    out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out.fd < 0) return Error{"cannot create " + part + ": " + reason(errno)};

  auto fail = [&](const std::string& step, int err) -> Status {
    ::unlink(part.c_str());
    return Error{step + " " + part + ": " + reason(err)};
  };
  if (Status written = write_all(out.fd, bytes); !written) {
    ::unlink(part.c_str());
    return Error{"cannot write " + part + ": " + written.error()};
  }
  if (::fchmod(out.fd, mode) != 0) return fail("cannot set the mode of", errno);
  if (::fsync(out.fd) != 0) return fail("cannot sync", errno);
  if (::close(out.release()) != 0) return fail("cannot close", errno);
  if (::rename(part.c_str(), target.c_str()) != 0) return fail("cannot rename", errno);

  // The rename survives a power cut only once the folder is synced. When that fails the new
  // file is in place all the same, so the replacement has happened.
  Fd folder;
  folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd >= 0) (void)::fsync(folder.fd);
  return Status::success();
}

}  // namespace halvane
