// The download handlers: the main window's web view remembers where each download goes,
// announces a file saved whole with a desktop notification whose click opens its folder, and
// logs why a download is not saved; child windows only log.
#pragma once

#include "shell/download.h"
#include "shell/window.h"

namespace corvenda {

// Always true: every download is allowed and keeps the destination the shell proposed.
// Main thread.
bool handle_page_download(halvane::Window& webview, halvane::DownloadEvent& event);

// The main web view's download handler as the window builder takes it: a plain function that
// keeps nothing of its own and hands every event to handle_page_download.
bool page_download_shim(halvane::Window& window, halvane::DownloadEvent& event);

// The download handler of child windows: they announce nothing, but a download that is not
// saved is logged as the main window's is. Main thread.
bool child_download_handler(halvane::Window& window, halvane::DownloadEvent& event);

}  // namespace corvenda
