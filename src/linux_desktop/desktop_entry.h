// The AppImage's menu entry and the file and process helpers of the desktop integration:
// the entry's text, desktop-entry escaping, files replaced in one rename, and how a desktop
// program ended, in words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace corvenda {

// The icon is written this many pixels wide and high.
inline constexpr int MENU_ICON_SIZE = 256;

// The menu entry's whole text; every placeholder is filled in unchanged.
inline constexpr std::string_view DESKTOP_ENTRY_TEMPLATE =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name={name}\n"
    "Comment={en}\n"
    "Comment[ru]={ru}\n"
    "Comment[fr]={fr}\n"
    "Comment[de]={de}\n"
    "Exec={exec} %u\n"
    "TryExec={tryexec}\n"
    "Icon={identifier}\n"
    "Terminal=false\n"
    "Categories=Network;InstantMessaging;Chat;\n"
    "MimeType=x-scheme-handler/corvenda;\n"
    "StartupWMClass={identifier}\n"
    "StartupNotify=true\n";

// Backslash, line feed, tab and carriage return written as the desktop-entry escapes.
std::string desktop_escape(std::string_view text);

// The program path as the Exec key wants it: quoted, with the characters the quotes do not
// protect escaped, "%" doubled (field codes), then desktop-escaped.
std::string desktop_exec_value(std::string_view path);

// The entry for an AppImage path (valid UTF-8), a product name and an identifier; the comments
// are the about text in the four languages without their trailing full stops.
std::string desktop_entry_text(std::string_view appimage, std::string_view name,
                               std::string_view identifier);

// Fills "{key}" placeholders in one pass: inserted values are never scanned again.
std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string>>& values);

// The path with its extension replaced by "part" ("x.desktop" -> "x.part", "x" -> "x.part").
std::string part_path(const std::string& path);

// Creates the folder and its missing ancestors, mode 0777 less the umask.
halvane::Status create_folders(const std::string& dir);

// Writes the bytes beside the path and renames them onto it, so that a reader sees the old
// file or the new one, never a part of it. Missing folders are created first.
halvane::Status write_file_atomically(const std::string& path, std::string_view bytes);

// The error's text, absent on success.
std::optional<std::string> io_error_text(const halvane::Status& outcome);

// The whole file as bytes; absent when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// How a child ended, from its wait status: "exit status: 1", "signal: 9 (SIGKILL)", with
// " (core dumped)" when a core was written.
std::string wait_status_text(int wait_status);

// Runs a desktop program with the children's environment and no standard streams, waits for
// its end without a time limit, and says how it ended (or why it could not run).
// Never call it on the GTK main thread.
std::string run_for_status(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvenda
