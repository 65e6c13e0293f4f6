#include "shell/download.h"

#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "shell/app.h"
#include "shell/download_name.h"
#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/window.h"

namespace halvane {
namespace {

constexpr const char* STATE_KEY = "halvane-download";
constexpr const char* ALIAS_NAME = "folder";
// Where the engine writes a download until it renames it to its name.
constexpr const char* ENGINE_PART_SUFFIX = ".wkdownload";

struct DownloadState;

// The downloads of this process whose state lives, for the exit to cut short. Main thread.
std::set<DownloadState*>& live_downloads() {
  static std::set<DownloadState*> live;
  return live;
}

// What the shell remembers of one download; owned by the download object.
struct DownloadState {
  WebKitDownload* download = nullptr;  // its owner
  bool reported = false;               // its Finished event went out
  std::weak_ptr<Window> window;
  std::string url;
  std::string reserved;    // the empty file the shell created for it, if any
  dev_t reserved_dev = 0;  // ... and which file that was, to know it again
  ino_t reserved_ino = 0;
  bool engine_failed = false;  // the engine itself reported the download failed
  std::string destination;     // where the file lands (or was to land), as file-system bytes
  std::string failure;         // why it is not saved; empty while nothing went wrong
  std::string alias_dir;       // a private folder holding a link to a folder the engine cannot name

  ~DownloadState() {
    live_downloads().erase(this);
    remove_alias();
  }

  void remove_alias() {
    if (alias_dir.empty()) return;
    ::unlink((alias_dir + "/" + ALIAS_NAME).c_str());
    ::rmdir(alias_dir.c_str());
    alias_dir.clear();
  }
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), STATE_KEY));
}

void delete_state(gpointer data) { delete static_cast<DownloadState*>(data); }

std::shared_ptr<Window> window_of(App& app, WebKitWebView* view) {
  if (!view) return nullptr;
  for (const auto& window : app.windows())
    if (window->webview() == view) return window;
  return nullptr;
}

std::string request_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Why the body is not whole, or empty: fewer bytes arrived than the response announced. A
// compressed body is counted after decoding, so its length says nothing and is not compared.
std::string body_shortfall(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return {};
  const guint64 expected = webkit_uri_response_get_content_length(response);
  if (expected == 0) return {};
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return {};
  }
  const guint64 received = webkit_download_get_received_data_length(download);
  if (received == expected) return {};
  return "body cut short: " + std::to_string(received) + " of " + std::to_string(expected) +
         " bytes";
}

// The path to hand the engine for a destination. The engine holds paths as Unicode text and
// cannot name a folder whose path is not UTF-8, so such a folder is reached through a link
// in a private folder of our own (removed with the download's state).
std::optional<std::string> engine_path(DownloadState& state, const std::string& destination) {
  if (g_utf8_validate(destination.data(), static_cast<gssize>(destination.size()), nullptr))
    return destination;
  const std::size_t slash = destination.rfind('/');
  const std::string folder = destination.substr(0, slash);
  const std::string name = destination.substr(slash + 1);
  if (slash == std::string::npos || !g_utf8_validate(name.data(), -1, nullptr)) {
    state.failure = "the file name is not UTF-8";
    return std::nullopt;
  }
  GError* error = nullptr;
  GCharPtr dir(g_dir_make_tmp("halvane-download-XXXXXX", &error));
  if (!dir) {
    state.failure = error->message;
    g_error_free(error);
    return std::nullopt;
  }
  state.alias_dir = dir.get();
  const std::string alias = state.alias_dir + "/" + ALIAS_NAME;
  if (!g_utf8_validate(alias.c_str(), -1, nullptr) ||
      ::symlink(folder.empty() ? "/" : folder.c_str(), alias.c_str()) != 0) {
    state.failure = "no path the engine can write the folder by";
    return std::nullopt;
  }
  return alias + "/" + name;
}

gboolean decide_destination(WebKitDownload* download, const char* suggested, gpointer) noexcept {
  try {
    DownloadState* state = state_of(download);
    if (!state) return FALSE;
    const std::string folder = download_folder();
    const std::string proposed = suggested ? suggested : "";
    std::optional<std::string> reserved = reserve_download_path(folder, proposed, &state->failure);
    if (!reserved) {
      state->destination = folder + "/" + safe_download_name(proposed);
      webkit_download_cancel(download);
      return TRUE;
    }
    state->reserved = *reserved;
    struct stat st {};
    if (::lstat(reserved->c_str(), &st) == 0) {
      state->reserved_dev = st.st_dev;
      state->reserved_ino = st.st_ino;
    }
    DownloadEvent event{};
    event.kind = DownloadEventKind::Requested;
    event.url = state->url;
    event.destination = *reserved;
    auto window = state->window.lock();
    DownloadHandler* handler = window ? window->download_handler() : nullptr;
    if (handler && *handler && !(*handler)(*window, event)) {
      ::unlink(reserved->c_str());
      state->reserved.clear();
      state->failure = "refused by its window";
      webkit_download_cancel(download);
      return TRUE;
    }
    state->destination = event.destination;
    if (event.destination != *reserved) {
      // The handler chose a place of its own: ours is given back, and the engine must not
      // replace a file there.
      ::unlink(reserved->c_str());
      state->reserved.clear();
      webkit_download_set_allow_overwrite(download, FALSE);
    } else {
      // The empty file is ours: the engine may write over it.
      webkit_download_set_allow_overwrite(download, TRUE);
    }
    std::optional<std::string> path = engine_path(*state, event.destination);
    if (!path) {
      if (!state->reserved.empty()) ::unlink(state->reserved.c_str());
      state->reserved.clear();
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, path->c_str());
    return TRUE;
  } catch (const std::exception& e) {
    panic(std::string("download handler failed: ") + e.what());
  }
}

// A download that is not saved leaves nothing under its name: what arrived would look like
// the whole file and keep a later download of it from that name. After the engine's own
// failure only the shell's empty placeholder can be ours there (the engine removes what it
// wrote), so anything else under the name is left alone. Says in the event what is left.
void remove_partial_file(DownloadState& state, DownloadEvent& event) {
  if (state.reserved.empty()) return;
  struct stat st {};
  if (::lstat(state.reserved.c_str(), &st) != 0) return;
  const bool placeholder = st.st_dev == state.reserved_dev && st.st_ino == state.reserved_ino;
  if (state.engine_failed && !placeholder) return;
  if (::unlink(state.reserved.c_str()) != 0) {
    event.partial = PartialFile::Stays;
    event.partial_error = std::strerror(errno);
    return;
  }
  if (!placeholder || st.st_size > 0) event.partial = PartialFile::Removed;
}

void download_failed(WebKitDownload* download, GError* error, gpointer) noexcept {
  try {
    DownloadState* state = state_of(download);
    if (state) state->engine_failed = true;
    // A download the shell cancelled already says why.
    if (state && state->failure.empty()) state->failure = error ? error->message : "failed";
  } catch (const std::exception& e) {
    panic(std::string("download handler failed: ") + e.what());
  }
}

// Hands the download's Finished event to its window's handler, once.
void report_finished(DownloadState& state, DownloadEvent& event) {
  state.reported = true;
  auto window = state.window.lock();
  DownloadHandler* handler = window ? window->download_handler() : nullptr;
  if (!handler || !*handler) return;
  event.kind = DownloadEventKind::Finished;
  event.url = state.url;
  // Where this download's own file is, never a path the engine was given in its place.
  if (!state.destination.empty()) event.path = state.destination;
  event.success = state.failure.empty();
  event.failure = state.failure;
  (*handler)(*window, event);
}

void download_finished(WebKitDownload* download, gpointer) noexcept {
  try {
    DownloadState* state = state_of(download);
    // One that the exit cut short has been reported already.
    if (!state || state->reported) return;
    // The engine is done with the path it was given.
    state->remove_alias();
    if (state->failure.empty()) state->failure = body_shortfall(download);
    DownloadEvent event{};
    if (!state->failure.empty()) remove_partial_file(*state, event);
    report_finished(*state, event);
  } catch (const std::exception& e) {
    panic(std::string("download handler failed: ") + e.what());
  }
}

// Removes `path` when it is a regular file (and, unless `with_data`, an empty one); says in the
// event what is left.
void remove_left_file(const std::string& path, bool with_data, DownloadEvent& event) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (!with_data && st.st_size > 0))
    return;
  if (::unlink(path.c_str()) != 0) {
    event.partial = PartialFile::Stays;
    event.partial_error = std::strerror(errno);
    return;
  }
  if (with_data && event.partial == PartialFile::None) event.partial = PartialFile::Removed;
}

// The program ends before the download does: what the engine wrote (its part file) goes with
// the empty file that holds the name the shell reserved (the shell's, or the engine's own in
// its place), the window's handler hears why, and the engine is told to stop. A download whose
// part file the engine has already renamed into place is saved, and left alone.
void cut_short_by_exit(DownloadState& state) {
  if (state.reported) return;
  const std::string& name = state.destination;
  const std::string part = name.empty() ? std::string() : name + ENGINE_PART_SUFFIX;
  struct stat st {};
  const bool writing = !part.empty() && ::lstat(part.c_str(), &st) == 0;
  if (!writing && !name.empty() && ::lstat(name.c_str(), &st) == 0 && st.st_size > 0) return;
  if (state.failure.empty()) state.failure = DOWNLOAD_CUT_BY_EXIT;
  state.remove_alias();
  DownloadEvent event{};
  if (!state.reserved.empty()) remove_left_file(name, false, event);
  if (writing) remove_left_file(part, true, event);
  report_finished(state, event);
  // Last: the engine may end the download, and so free this state, within the call.
  webkit_download_cancel(state.download);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  try {
    App& app = *static_cast<App*>(data);
    auto* state = new DownloadState;
    state->download = download;
    live_downloads().insert(state);
    state->window = window_of(app, webkit_download_get_web_view(download));
    state->url = request_url(download);
    g_object_set_data_full(G_OBJECT(download), STATE_KEY, state, delete_state);
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
  } catch (const std::exception& e) {
    panic(std::string("download handler failed: ") + e.what());
  }
}

}  // namespace

std::string download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir ? dir : g_get_home_dir();
}

void end_downloads() {
  // A copy: a handler may let a download go.
  const std::set<DownloadState*> live = live_downloads();
  for (DownloadState* state : live)
    if (live_downloads().contains(state)) cut_short_by_exit(*state);
}

void connect_downloads(App& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &app);
}

}  // namespace halvane
