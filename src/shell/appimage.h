// Whether this process runs from an AppImage, and which. An AppImage's runtime mounts the
// image, sets APPIMAGE (the image file) and APPDIR (its mount) and starts the program from
// inside the mount; programs that it starts inherit both. So APPIMAGE alone names some
// AppImage up the process tree, maybe another program's: only an executable that lies under
// APPDIR runs from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// This process's executable (/proc/self/exe), or none when the system does not tell it.
std::optional<std::string> executable_path();

// Whether the executable `exe` lies inside the folder `appdir` (both without links; trailing
// "/" of appdir ignored). A folder that is empty or only slashes contains nothing.
bool lies_under(std::string_view exe, std::string_view appdir);

// The AppImage file this program runs from: APPIMAGE when it is an absolute path, APPDIR is
// set and the executable (/proc/self/exe) lies under APPDIR (links resolved), and the build is
// not a .deb package (`bundle_type` "deb"), which never replaces itself. None otherwise.
std::optional<std::string> running_appimage(std::string_view bundle_type);

}  // namespace halvane
