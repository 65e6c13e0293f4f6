/*
 * Finds the AppImage this process runs from: running_appimage takes APPIMAGE only when the
 * executable read from /proc/self/exe lies, by lies_under, inside APPDIR with its links resolved.
 */
#include "shell/appimage.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace halvane {
namespace {

std::optional<std::string> resolved(const char* path) {
  char out[PATH_MAX];
  if (!::realpath(path, out)) return std::nullopt;
  return std::string(out);
}

}  // namespace

std::optional<std::string> executable_path() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // A length that fills the whole buffer may be cut short, so it counts as none; readlink writes
  // no NUL, so n alone gives the length.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
  return std::string(path, static_cast<std::size_t>(n));
}

bool lies_under(std::string_view exe, std::string_view appdir) {
  while (!appdir.empty() && appdir.back() == '/') appdir.remove_suffix(1);
  // Example: appdir "/a" holds "/a/b", but not "/abc" (no '/' follows) nor "/a/" (nothing follows
  // the slash).
  return !appdir.empty() && exe.size() > appdir.size() + 1 && exe.starts_with(appdir) &&
         exe[appdir.size()] == '/';
}

std::optional<std::string> running_appimage(std::string_view bundle_type) {
  if (bundle_type == "deb") return std::nullopt;
  const char* appimage = std::getenv("APPIMAGE");
  const char* appdir = std::getenv("APPDIR");
  if (!appimage || appimage[0] != '/' || !appdir || !*appdir) return std::nullopt;
  std::optional<std::string> exe = executable_path(), dir = resolved(appdir);
  if (!exe || !dir || !lies_under(*exe, *dir)) return std::nullopt;
  return std::string(appimage);
}

}  // namespace halvane
