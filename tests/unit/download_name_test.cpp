#include "shell/download_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "script_dir.h"
#include "shell/utf8.h"

namespace halvane {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNameTest, SafeNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../x", "x"},
      {"/etc/x", "x"},
      {"a/b/../../c.txt", "c.txt"},
      {".", "download"},
      {"..", "download"},
      {"", "download"},
      {"dir/", "download"},
      {"a/..", "download"},
      {"line\nfeed\x01.txt\x7f", "line_feed_.txt_"},
      {".bashrc", ".bashrc"},
      {"отчёт.pdf", "отчёт.pdf"},
  };
  for (const auto& [proposed, safe] : cases) EXPECT_EQ(safe_download_name(proposed), safe);
}

TEST(DownloadNameTest, NumberedNames) {
  const std::tuple<std::string, unsigned, std::string> cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"archive.tar.gz", 12, "archive.tar (12).gz"},
      {"notes", 2, "notes (2)"},
      {".bashrc", 1, ".bashrc (1)"},
      {"download", 1000, "download (1000)"},
  };
  for (const auto& [name, n, numbered] : cases)
    EXPECT_EQ(numbered_download_name(name, n), numbered) << name << " " << n;
}

TEST(DownloadNameTest, LongNamesStayWithinTheLimitAndWholeCharacters) {
  const std::string stem(300, 'a');
  const std::string cyrillic = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "ж";
    return s;
  }();
  const std::string cases[] = {stem + ".pdf", cyrillic + ".pdf", cyrillic, "x." + stem,
                               "x" + std::string(1000, '/') + stem};
  for (const std::string& proposed : cases) {
    for (unsigned n : {0u, 7u, MAX_DOWNLOAD_NAME_TRIES}) {
      std::string name = numbered_download_name(safe_download_name(proposed), n);
      EXPECT_LE(name.size(), MAX_DOWNLOAD_NAME_BYTES) << proposed.substr(0, 20);
      EXPECT_TRUE(is_valid_utf8(name)) << proposed.substr(0, 20);
    }
  }
  EXPECT_TRUE(safe_download_name(stem + ".pdf").ends_with(".pdf"));
  EXPECT_TRUE(
      numbered_download_name(safe_download_name(cyrillic + ".pdf"), 3).ends_with(" (3).pdf"));
}

TEST(DownloadNameTest, ReservationNeverTakesAnExistingFile) {
  corvenda::testing::ScriptDir dir;
  const std::string folder = dir.file("Downloads/sub");
  std::string error;
  // The folder is made when missing.
  EXPECT_EQ(reserve_download_path(folder, "report.pdf", &error), folder + "/report.pdf");
  EXPECT_EQ(reserve_download_path(folder, "../report.pdf", &error), folder + "/report (1).pdf");
  // A dangling link and a folder count as taken: nothing is written through or into them.
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (folder + "/report (2).pdf").c_str()), 0);
  fs::create_directory(folder + "/report (3).pdf");
  EXPECT_EQ(reserve_download_path(folder, "report.pdf", &error), folder + "/report (4).pdf");
  EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
  EXPECT_EQ(fs::file_size(folder + "/report.pdf"), 0u);

  // Every name taken: refused with a reason.
  for (unsigned n = 0; n <= MAX_DOWNLOAD_NAME_TRIES; ++n)
    std::ofstream(folder + "/" + numbered_download_name("full", n)) << "x";
  EXPECT_EQ(reserve_download_path(folder, "full", &error), std::nullopt);
  EXPECT_EQ(error, "no free name");

  // A folder that cannot be made: the system's reason.
  std::ofstream(dir.file("file")) << "x";
  EXPECT_EQ(reserve_download_path(dir.file("file/sub"), "a", &error), std::nullopt);
  EXPECT_EQ(error, "Not a directory");
}

}  // namespace
}  // namespace halvane
