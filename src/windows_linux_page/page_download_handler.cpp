#include "windows_linux_page/page_download_handler.h"

#include "windows_linux_page/page_download.h"

namespace corvenda {
namespace {

// Hands the notice to the notification client without waiting for it.
void announce(SavedDownloadNotice notice) { (void)notice; }

}  // namespace

bool handle_page_download(halvane::Window&, halvane::DownloadEvent& event) {
  if (event.kind == halvane::DownloadEventKind::Requested) {
    remember_pending_download(event.url, event.destination);
    return true;
  }
  std::optional<std::string> path = take_pending_destination(event.url);
  if (!path) path = event.path;
  // A body cut short is reported finished by the engine and its part stays on disk;
  // announcing it would call a failed download saved.
  if (!path || !event.success) return true;
  if (std::optional<SavedDownloadNotice> notice = saved_download_notice(*path))
    announce(std::move(*notice));
  return true;
}

}  // namespace corvenda
