// Downloads of the shell's web views. The shell names every download itself: a free name in
// the user's download folder, reserved before the engine writes, so that a download never
// replaces or removes a file that is already there and a server's name never leaves the
// folder. A window with a download handler sees two events per download.
#pragma once

#include <functional>
#include <optional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace halvane {

class App;
class Window;

enum class DownloadEventKind {
  Requested,  // url, destination: the path proposed; the handler may replace it
  Finished,   // url, path (when known), success
};

// Finished without success: what is left under the name reserved for the download. What
// arrived is never kept there, where it would look like the whole file and hold the name.
enum class PartialFile {
  None,     // nothing: none arrived, or the engine removed what it wrote
  Removed,  // what arrived was there and the shell removed it
  Stays,    // what arrived is still there: it could not be removed (`partial_error` says why)
};

struct DownloadEvent {
  DownloadEventKind kind;
  std::string url;
  std::string destination;
  // Finished: where this download's file is, or was to be (file-system bytes, not always
  // UTF-8). Two downloads of one URL are told apart by it.
  std::optional<std::string> path;
  // Finished: the engine reported no failure and, where the response gave the length of an
  // uncompressed body, every byte of it arrived. The engine calls some bodies cut short
  // finished without a failure (a short length over HTTP/1.0, a chunked body that stops
  // between chunks, one without any length, a compressed one); only the first can be told here.
  bool success = false;
  // Finished without success: why the file is not saved, in the file system's, the engine's
  // or the shell's words.
  std::string failure;
  PartialFile partial = PartialFile::None;
  std::string partial_error;
};

// Called on the main thread; false cancels the download (Requested only). Without a handler
// a window's downloads are saved, and what arrives of one that is not saved is removed, all
// the same.
using DownloadHandler = std::function<bool(Window&, DownloadEvent&)>;

// The user's download folder: XDG's download directory, else the home directory.
std::string download_folder();

// Why a download cut short by the program's exit is not saved (DownloadEvent::failure).
inline constexpr const char* DOWNLOAD_CUT_BY_EXIT = "the program quit";

// For the program's exit, which does not wait for downloads: each one still under way is
// cancelled, what it wrote is removed, and its window's handler gets its Finished event now
// (not saved, DOWNLOAD_CUT_BY_EXIT). No display needed. Main thread.
void end_downloads();

// Takes over the destination of every download of the context. Main thread.
void connect_downloads(App& app, WebKitWebContext* context);

}  // namespace halvane
