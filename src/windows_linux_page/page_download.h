// Saved downloads of the main page: where each download is going, the notice that announces
// a file once it is saved, and the log line of one that is not. Display-free; the window shell's
// events reach it through handle_page_download (page_download_handler.h).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/download.h"

namespace corvenda {

// A download the engine announced and has not yet reported finished.
struct PendingDownload {
  std::string url;          // its URL's full text, as the engine reported it at the start
  std::string destination;  // the path proposed for it at the start
};

// PENDING_DOWNLOADS, oldest first, behind its own lock: touched on the main thread, never
// held while a file is looked at or a notice is sent.
struct PendingDownloads {
  std::mutex lock;
  std::vector<PendingDownload> list;
};

// The guard and the list of PENDING_DOWNLOADS.
struct PendingDownloadsGuard {
  std::unique_lock<std::mutex> guard;
  std::vector<PendingDownload>& list;
};
PendingDownloadsGuard lock_pending_downloads();

// Appends a download at its start.
void remember_pending_download(std::string url, std::string destination);

// Removes the entry of a finished download and returns its destination: the entry with
// exactly this URL text and, when the download's own path is known, that destination (two
// downloads of one URL may finish in either order); without a path, the oldest with the URL.
std::optional<std::string> take_pending_destination(const std::string& url,
                                                    const std::optional<std::string>& path);

// The notice for a saved file: the summary and the folder that a click opens.
struct SavedDownloadNotice {
  std::string summary;
  std::string folder;
};

// The notice for a path, when it names an existing regular file (links followed) with an
// ordinary last component and a parent; absent otherwise.
std::optional<SavedDownloadNotice> saved_download_notice(const std::string& path);

// The notice for a finished download, or absent. Its pending entry is taken in every case;
// the file announced is the download's own path, the entry's destination only when the event
// has none. Only a download the engine reports successful is announced: a failed one may
// leave a part of the file behind.
std::optional<SavedDownloadNotice> finished_download_notice(const std::string& url,
                                                            std::optional<std::string> path,
                                                            bool success);

// Longest NAME and REASON of a log line, in characters; longer ones end in "…".
inline constexpr std::size_t NOT_SAVED_TEXT_CHARS = 256;

// The log line of a download that is not saved: "download: NAME not saved: REASON; " and what
// is left of it under its name ("nothing of it is left", "what arrived is removed", "what
// arrived stays: ERROR"), NAME the last component of its path (its URL when it has none) with
// bytes that are not UTF-8 shown as U+FFFD.
std::string download_not_saved_line(const std::string& url, const std::optional<std::string>& path,
                                    const std::string& reason, halvane::PartialFile partial,
                                    const std::string& partial_error);

}  // namespace corvenda
