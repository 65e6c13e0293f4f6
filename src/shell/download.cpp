#include "shell/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>

#include "shell/app.h"
#include "shell/download_name.h"
#include "shell/panic.h"
#include "shell/window.h"

namespace halvane {
namespace {

constexpr const char* STATE_KEY = "halvane-download";

// What the shell remembers of one download; owned by the download object.
struct DownloadState {
  std::weak_ptr<Window> window;
  std::string url;
  std::string reserved;  // the empty file the shell created for it, if any
  bool failed = false;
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

// Whether every byte the response announced arrived. A compressed body is counted after
// decoding, so its length says nothing and is not compared.
bool body_complete(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  const guint64 expected = webkit_uri_response_get_content_length(response);
  if (expected == 0) return true;
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return true;
  }
  return webkit_download_get_received_data_length(download) == expected;
}

gboolean decide_destination(WebKitDownload* download, const char* suggested, gpointer) noexcept {
  try {
    DownloadState* state = state_of(download);
    if (!state) return FALSE;
    std::string error;
    std::optional<std::string> reserved =
        reserve_download_path(download_folder(), suggested ? suggested : "", &error);
    if (!reserved) {
      webkit_download_cancel(download);
      return TRUE;
    }
    state->reserved = *reserved;
    DownloadEvent event{DownloadEventKind::Requested, state->url, *reserved, std::nullopt, false};
    auto window = state->window.lock();
    DownloadHandler* handler = window ? window->download_handler() : nullptr;
    if (handler && *handler && !(*handler)(*window, event)) {
      ::unlink(reserved->c_str());
      state->reserved.clear();
      webkit_download_cancel(download);
      return TRUE;
    }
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
    webkit_download_set_destination(download, event.destination.c_str());
    return TRUE;
  } catch (const std::exception& e) {
    panic(std::string("download handler failed: ") + e.what());
  }
}

void download_failed(WebKitDownload* download, GError*, gpointer) noexcept {
  if (DownloadState* state = state_of(download)) state->failed = true;
}

void download_finished(WebKitDownload* download, gpointer) noexcept {
  try {
    DownloadState* state = state_of(download);
    if (!state) return;
    auto window = state->window.lock();
    DownloadHandler* handler = window ? window->download_handler() : nullptr;
    if (!handler || !*handler) return;
    DownloadEvent event{DownloadEventKind::Finished, state->url, {}, std::nullopt, false};
    if (const char* destination = webkit_download_get_destination(download))
      event.path = destination;
    event.success = !state->failed && body_complete(download);
    (*handler)(*window, event);
  } catch (const std::exception& e) {
    panic(std::string("download handler failed: ") + e.what());
  }
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  try {
    App& app = *static_cast<App*>(data);
    auto* state = new DownloadState{
        window_of(app, webkit_download_get_web_view(download)), request_url(download), {}, false};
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

void connect_downloads(App& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &app);
}

}  // namespace halvane
