#include "windows_linux_page/page_download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/text_replace.h"
#include "lib/ui_text.h"
#include "script_dir.h"

namespace corvenda {
namespace {

namespace fs = std::filesystem;

void clear_pending() { lock_pending_downloads().list.clear(); }

TEST(PageDownloadTest, PendingDownloadsMatchByUrlAndOwnPath) {
  clear_pending();
  remember_pending_download("https://a.test/f?x=1", "/d/f");
  remember_pending_download("https://a.test/other", "/d/other");
  remember_pending_download("https://a.test/f?x=1", "/d/f (1)");
  remember_pending_download("https://a.test/f?x=1", "/d/f (2)");
  const std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> steps[] = {
      {"https://a.test/f?x=2", std::nullopt, std::nullopt},
      // The younger finishes first: its own entry goes, the older stays.
      {"https://a.test/f?x=1", "/d/f (1)", "/d/f (1)"},
      // A path of no pending entry of this URL takes nothing.
      {"https://a.test/f?x=1", "/d/other", std::nullopt},
      // Without a path: the oldest with the URL.
      {"https://a.test/f?x=1", std::nullopt, "/d/f"},
      {"https://a.test/f?x=1", "/d/f (2)", "/d/f (2)"},
      {"https://a.test/f?x=1", std::nullopt, std::nullopt},
  };
  for (const auto& [url, path, taken] : steps)
    EXPECT_EQ(take_pending_destination(url, path), taken) << url << " " << path.value_or("-");
  ASSERT_EQ(lock_pending_downloads().list.size(), 1u);
  EXPECT_EQ(lock_pending_downloads().list[0].destination, "/d/other");
  clear_pending();
}

TEST(PageDownloadTest, NoticeOnlyForARegularFile) {
  testing::ScriptDir dir;
  const std::string folder = dir.path().string();
  std::ofstream(dir.file("report.pdf")) << "x";
  std::ofstream(dir.file("caf\xe9.txt")) << "x";
  fs::create_directory(dir.file("folder"));
  fs::create_symlink(dir.file("report.pdf"), dir.file("link.pdf"));
  fs::create_symlink(dir.file("gone"), dir.file("dangling"));

  // The summary in the process's language (the unit tests also run under German and Russian).
  auto saved = [](const char* file) {
    return replace_all(std::string(tr("download.saved")), "{file}", file);
  };
  struct Case {
    std::string path;
    std::optional<std::string> summary, folder;
  };
  const Case cases[] = {
      {dir.file("report.pdf"), saved("report.pdf"), folder},
      {dir.file("link.pdf"), saved("link.pdf"), folder},
      {dir.file("caf\xe9.txt"), saved("caf\uFFFD.txt"), folder},
      {dir.file("folder"), std::nullopt, std::nullopt},
      {dir.file("missing"), std::nullopt, std::nullopt},
      {dir.file("dangling"), std::nullopt, std::nullopt},
      {dir.file("report.pdf/.."), std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<SavedDownloadNotice> notice = saved_download_notice(c.path);
    EXPECT_EQ(notice ? std::optional(notice->summary) : std::nullopt, c.summary) << c.path;
    EXPECT_EQ(notice ? std::optional(notice->folder) : std::nullopt, c.folder) << c.path;
  }
}

TEST(PageDownloadTest, FinishedDownloads) {
  testing::ScriptDir dir;
  const std::string folder = dir.path().string();
  std::ofstream(dir.file("saved.pdf")) << "x";
  std::ofstream(dir.file("other.pdf")) << "x";
  fs::create_directory(dir.file("folder"));
  auto saved = [](const char* file) {
    return replace_all(std::string(tr("download.saved")), "{file}", file);
  };
  auto summary = [](const std::optional<SavedDownloadNotice>& notice) {
    return notice ? std::optional(notice->summary) : std::nullopt;
  };
  clear_pending();

  // Two downloads of one URL finishing in the opposite order: each announces its own file,
  // never the other's (the older one's file is still the empty reservation).
  remember_pending_download("https://a.test/1", dir.file("other.pdf"));
  remember_pending_download("https://a.test/1", dir.file("saved.pdf"));
  EXPECT_EQ(summary(finished_download_notice("https://a.test/1", dir.file("saved.pdf"), true)),
            saved("saved.pdf"));
  EXPECT_EQ(summary(finished_download_notice("https://a.test/1", dir.file("other.pdf"), true)),
            saved("other.pdf"));
  // Without a path of its own, the destination remembered for the oldest is announced.
  remember_pending_download("https://a.test/1", dir.file("saved.pdf"));
  EXPECT_EQ(summary(finished_download_notice("https://a.test/1", std::nullopt, true)),
            saved("saved.pdf"));
  EXPECT_TRUE(lock_pending_downloads().list.empty());
  // Never requested: the event's own path is used.
  std::optional<SavedDownloadNotice> unrequested =
      finished_download_notice("https://a.test/2", dir.file("other.pdf"), true);
  EXPECT_EQ(summary(unrequested), saved("other.pdf"));
  EXPECT_EQ(unrequested ? unrequested->folder : "", folder);
  EXPECT_EQ(finished_download_notice("https://a.test/2", std::nullopt, true), std::nullopt);

  // A failure is never announced, even with a file at the destination, and its entry goes.
  remember_pending_download("https://a.test/3", dir.file("saved.pdf"));
  EXPECT_EQ(finished_download_notice("https://a.test/3", dir.file("saved.pdf"), false),
            std::nullopt);
  // A folder or a file gone: nothing, and the entry is removed all the same.
  remember_pending_download("https://a.test/4", dir.file("folder"));
  remember_pending_download("https://a.test/5", dir.file("gone.pdf"));
  EXPECT_EQ(finished_download_notice("https://a.test/4", dir.file("folder"), true), std::nullopt);
  EXPECT_EQ(finished_download_notice("https://a.test/5", dir.file("gone.pdf"), true), std::nullopt);
  EXPECT_TRUE(lock_pending_downloads().list.empty());
}

TEST(PageDownloadTest, NotSavedLines) {
  using halvane::PartialFile;
  struct Case {
    std::string url;
    std::optional<std::string> path;
    std::string reason;
    PartialFile partial;
    std::string partial_error;
    std::string line;
  };
  const Case cases[] = {
      {"https://a.test/r", "/home/u/Downloads/report.pdf", "Permission denied", PartialFile::None,
       "", "download: report.pdf not saved: Permission denied; nothing of it is left"},
      {"https://a.test/r", "/home/caf\xe9/caf\xe9.pdf", "No space left on device",
       PartialFile::None, "",
       "download: caf\uFFFD.pdf not saved: No space left on device; nothing of it is left"},
      {"https://a.test/r", "name", "body cut short: 2000 of 4000 bytes", PartialFile::Removed, "",
       "download: name not saved: body cut short: 2000 of 4000 bytes; what arrived is removed"},
      {"https://a.test/r", "name", "x", PartialFile::Stays, "Read-only file system",
       "download: name not saved: x; what arrived stays: Read-only file system"},
      {"https://a.test/r?x=\xff", std::nullopt, "Could not connect", PartialFile::None, "",
       "download: https://a.test/r?x=\uFFFD not saved: Could not connect; nothing of it is left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_not_saved_line(c.url, c.path, c.reason, c.partial, c.partial_error), c.line);

  // What a page chooses is bounded: a data: URL of a megabyte, a reason that repeats it.
  const std::string huge = "data:text/plain," + std::string(1 << 20, 'x');
  const std::string bounded = std::string(NOT_SAVED_TEXT_CHARS, 'x') + "\u2026";
  EXPECT_EQ(download_not_saved_line(huge, std::nullopt, huge.substr(16), PartialFile::None, ""),
            "download: " + huge.substr(0, NOT_SAVED_TEXT_CHARS) + "\u2026 not saved: " + bounded +
                "; nothing of it is left");
}

}  // namespace
}  // namespace corvenda
