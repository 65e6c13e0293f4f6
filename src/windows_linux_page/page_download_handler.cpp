#include "windows_linux_page/page_download_handler.h"

#include "lib/log_file.h"
#include "notify_fdo/notification_request.h"
#include "notify_fdo/notify_fdo.h"
#include "windows_linux_page/page_download.h"

namespace corvenda {
namespace {

// Hands the notice to the notifications' sender thread without waiting for it. Before
// the notification plugin's set-up there is no notice, and nothing to say about it.
void announce(SavedDownloadNotice notice) {
  auto request =
      new_notification_request(std::move(notice.summary), "", 0, true, CATEGORY_TRANSFER_COMPLETE);
  if (!request) return;
  send_download_notice(std::move(request.value()), std::move(notice.folder));
}

void log_not_saved(const halvane::DownloadEvent& event) {
  write_log(download_not_saved_line(event.url, event.path, event.failure, event.partial,
                                    event.partial_error));
}

}  // namespace

bool handle_page_download(halvane::Window&, halvane::DownloadEvent& event) {
  if (event.kind == halvane::DownloadEventKind::Requested) {
    remember_pending_download(event.url, event.destination);
    return true;
  }
  std::optional<SavedDownloadNotice> notice =
      finished_download_notice(event.url, event.path, event.success);
  if (!event.success)
    log_not_saved(event);
  else if (notice)
    announce(std::move(*notice));
  return true;
}

bool child_download_handler(halvane::Window&, halvane::DownloadEvent& event) {
  if (event.kind == halvane::DownloadEventKind::Finished && !event.success) log_not_saved(event);
  return true;
}

bool page_download_shim(halvane::Window& window, halvane::DownloadEvent& event) {
  return handle_page_download(window, event);
}

}  // namespace corvenda
