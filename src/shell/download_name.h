// The names the shell gives downloaded files. A server proposes a name; it must never become a
// path that leaves the download folder, and a file already there must never be replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// Longest file name most Linux file systems take, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
// The engine writes a download to NAME + this suffix and renames it to NAME at the end, so
// that name must be free too and fit the file system.
inline constexpr std::string_view ENGINE_PART_SUFFIX = ".wkdownload";
// Longest download name, in bytes: the engine's part file must fit as well.
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES =
    MAX_FILE_NAME_BYTES - ENGINE_PART_SUFFIX.size();
// How many numbered names ("report (1).pdf", ...) are tried before a download is refused.
inline constexpr unsigned MAX_DOWNLOAD_NAME_TRIES = 1000;
// The name of a download whose proposed name is empty or names no file.
inline constexpr std::string_view FALLBACK_DOWNLOAD_NAME = "download";

// A plain file name from a proposed one: its last "/"-separated component; control characters
// become "_"; an empty name, "." and ".." become FALLBACK_DOWNLOAD_NAME; at most
// MAX_DOWNLOAD_NAME_BYTES bytes, cut before the extension and never inside a UTF-8 sequence.
std::string safe_download_name(std::string_view proposed);

// The n-th alternative of a safe name: "report.pdf", 2 -> "report (2).pdf"; "notes" -> "notes (2)";
// ".bashrc" -> ".bashrc (2)". n = 0 gives the name itself. Stays within the byte limit.
std::string numbered_download_name(std::string_view name, unsigned n);

// Reserves a free file in the folder (created when missing) for a proposed name by creating
// it empty, trying the numbered names in turn: its path, or absent with the error's text. A
// name is free only when neither it nor its engine part file (ENGINE_PART_SUFFIX) exists as
// anything, a link included. The folder's path is bytes, as the file system gives them.
std::optional<std::string> reserve_download_path(const std::string& folder,
                                                 const std::string& proposed, std::string* error);

}  // namespace halvane
