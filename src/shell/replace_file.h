// Replacing a file that may be running (an AppImage) so that, whatever happens meanwhile, a
// whole file lies at its path: the old one or the new one, never a part of either.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "shell/result.h"

namespace halvane {

// Writes `bytes` to a temporary file beside `path` (its name with ".part" added), syncs it,
// gives it the mode of the file it replaces, renames it over `path` and syncs the folder.
// `path` must name an existing regular file (symbolic links are followed to it). On any
// failure the temporary file is removed, the file at `path` is untouched, and the error names
// the step that failed and the system's reason.
Status replace_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace halvane
