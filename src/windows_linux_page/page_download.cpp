#include "windows_linux_page/page_download.h"

#include <sys/stat.h>

#include "lib/text_replace.h"
#include "lib/ui_text.h"
#include "notify/notify_rules.h"
#include "shell/utf8.h"

namespace corvenda {
namespace {

PendingDownloads& pending_downloads() {
  static PendingDownloads PENDING_DOWNLOADS;
  return PENDING_DOWNLOADS;
}

}  // namespace

PendingDownloadsGuard lock_pending_downloads() {
  PendingDownloads& pending = pending_downloads();
  return {std::unique_lock(pending.lock), pending.list};
}

void remember_pending_download(std::string url, std::string destination) {
  PendingDownloadsGuard pending = lock_pending_downloads();
  pending.list.push_back({std::move(url), std::move(destination)});
}

std::optional<std::string> take_pending_destination(const std::string& url,
                                                    const std::optional<std::string>& path) {
  PendingDownloadsGuard pending = lock_pending_downloads();
  for (auto it = pending.list.begin(); it != pending.list.end(); ++it) {
    if (it->url != url || (path && it->destination != *path)) continue;
    std::string destination = std::move(it->destination);
    pending.list.erase(it);
    return destination;
  }
  return std::nullopt;
}

std::optional<SavedDownloadNotice> saved_download_notice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string folder;
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string file = halvane::to_valid_utf8(name);
  return SavedDownloadNotice{replace_all(std::string(tr("download.saved")), "{file}", file),
                             std::move(folder)};
}

std::optional<SavedDownloadNotice> finished_download_notice(const std::string& url,
                                                            std::optional<std::string> path,
                                                            bool success) {
  std::optional<std::string> remembered = take_pending_destination(url, path);
  if (!path) path = std::move(remembered);
  if (!path || !success) return std::nullopt;
  return saved_download_notice(*path);
}

std::string download_not_saved_line(const std::string& url, const std::optional<std::string>& path,
                                    const std::string& reason, halvane::PartialFile partial,
                                    const std::string& partial_error) {
  // A page chooses the URL (a data: URL may be megabytes) and has a say in the reason.
  auto bounded = [](std::string_view text) {
    std::string valid = halvane::to_valid_utf8(text);
    std::string cut = truncate_chars(valid, NOT_SAVED_TEXT_CHARS);
    return cut.size() < valid.size() ? cut + "\u2026" : cut;
  };
  std::string_view name = url;
  if (path) name = std::string_view(*path).substr(path->rfind('/') + 1);
  std::string left;
  switch (partial) {
    case halvane::PartialFile::None:
      left = "nothing of it is left";
      break;
    case halvane::PartialFile::Removed:
      left = "what arrived is removed";
      break;
    case halvane::PartialFile::Stays:
      left = "what arrived stays: " + bounded(partial_error);
      break;
  }
  return "download: " + bounded(name) + " not saved: " + bounded(reason) + "; " + left;
}

}  // namespace corvenda
