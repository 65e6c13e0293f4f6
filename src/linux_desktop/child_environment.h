// The environment that every child process of the shell inherits. Inside an AppImage the
// mount directory and the AppImage's own variables must not leak into desktop programs:
// a browser started with the AppImage's LD_LIBRARY_PATH or GTK_PATH loads our libraries and
// crashes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenda {

// One change to the inherited environment: a value sets the variable, no value removes it.
struct EnvChange {
  std::string key;
  std::optional<std::string> value;

  bool operator==(const EnvChange&) const = default;
};

// Removed from every child's environment when the shell runs from an AppImage.
inline constexpr std::array<std::string_view, 18> APPIMAGE_ENV_VARS = {
    "LD_LIBRARY_PATH",
    "LD_PRELOAD",
    "APPDIR",
    "APPIMAGE",
    "ARGV0",
    "OWD",
    "GIO_MODULE_DIR",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GDK_PIXBUF_MODULE_FILE",
    "GSETTINGS_SCHEMA_DIR",
    "GI_TYPELIB_PATH",
    "PYTHONHOME",
    "PYTHONPATH",
    "PERL5LIB",
    "QT_PLUGIN_PATH",
};

inline constexpr std::string_view DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";
inline constexpr std::string_view DEFAULT_XDG_DATA_DIRS = "/usr/local/share:/usr/share";

// The process environment as (name, value) pairs, in its order, bytes as they are.
using Environment = std::vector<std::pair<std::string, std::string>>;

Environment current_environment();

// The changes for children of a process with this environment; empty outside an AppImage.
std::vector<EnvChange> child_environment(const Environment& environment);

// The same for the current process environment, read afresh on every call.
std::vector<EnvChange> child_environment();

// Whether one entry of a ":"-separated list may stay in a child's environment, given the
// AppImage mount directory without trailing "/".
bool keep_path_entry(std::string_view appdir, std::string_view entry);

}  // namespace corvenda
