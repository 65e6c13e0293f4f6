// Replacing a file that may be running (an AppImage) so that, whatever happens meanwhile, a
// whole file lies at its path: the old one or the new one, never a part of either.
//
// The new content goes into a private file in the same folder (so that the replacement is a
// rename within one file system), where it may wait for as long as the user takes: it costs
// disk, not memory. That file is locked while this process holds it; one that a killed process
// left behind is found and removed by `remove_stale_replacements`.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"

namespace halvane {

class ReplacementFile {
 public:
  // Creates an empty file ".NAME.update-XXXXXX" beside `target` (symbolic links followed to
  // the file itself), new (never an existing file or a link), mode 0600, locked. `target`
  // must name an existing regular file.
  static Result<ReplacementFile> create_beside(const std::string& target);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the file unless it replaced its target.
  ~ReplacementFile();

  const std::string& path() const { return path_; }
  // Open for reading and writing, until the file has replaced its target; for reading back
  // what was written (pread).
  int fd() const { return fd_; }

  // Appends bytes; the error names the file and the system's reason.
  Status append(std::string_view bytes);

  // Gives the file the mode, and where the process may the owner and group, of `target`,
  // syncs it, renames it over `target` (symbolic links followed) and syncs the folder. On
  // failure `target` is untouched, this file stays (to be tried again or dropped), and the
  // error names the step that failed and the system's reason.
  Status replace(const std::string& target);

 private:
  ReplacementFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void drop() noexcept;

  int fd_ = -1;
  std::string path_;
  bool replaced_ = false;
};

// Removes the files of every ReplacementFile of this process that has not replaced its target,
// also one that a download is still writing or a verification reading (their descriptors stay
// open until the holder lets go), and makes no more. For the process's exit, which must not
// wait for them. Any thread.
void remove_replacement_files();

// Removes what replacements of `target` that were cut short left in its folder: the files of
// ReplacementFile that no live process holds, and "NAME.part" (where earlier versions wrote
// the new file), each only when it is a regular file of this user. Errors are ignored.
void remove_stale_replacements(const std::string& target);

}  // namespace halvane
