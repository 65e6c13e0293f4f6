#include "shell/download_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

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

// n copies of a character.
std::string times(std::string_view c, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

// The engine writes NAME.wkdownload first: that name must fit the file system's 255 bytes too,
// so a name is cut to 244 bytes, before its extension and between whole characters.
TEST(DownloadNameTest, LongNamesAreCutSoThatTheEnginePartFits) {
  ASSERT_EQ(MAX_DOWNLOAD_NAME_BYTES + ENGINE_PART_SUFFIX.size(), MAX_FILE_NAME_BYTES);
  const std::string a239 = times("a", 239), a238 = times("a", 238), a240 = times("a", 240);
  const std::tuple<std::string, unsigned, std::string> cases[] = {
      {times("a", 244), 0, times("a", 244)},
      {times("a", 245), 0, times("a", 244)},
      {times("a", 300), 0, times("a", 244)},
      {times("a", 296) + ".pdf", 0, a240 + ".pdf"},
      {times("a", 240) + ".pdf", 0, a240 + ".pdf"},
      // A two-, three- and four-byte character across the cut is left out whole.
      {a239 + times("\u00e9", 20) + ".pdf", 0, a239 + ".pdf"},
      {a239 + times("\u20ac", 20) + ".pdf", 0, a239 + ".pdf"},
      {a238 + times("\u20ac", 20) + ".pdf", 0, a238 + ".pdf"},
      {a238 + times("\U0001F600", 10) + ".pdf", 0, a238 + ".pdf"},
      {times("\u20ac", 100), 0, times("\u20ac", 81)},
      {times("\u0436", 150) + ".tar.gz", 0, times("\u0436", 120) + ".gz"},
      // A numbered name of a name that was short enough fits as well.
      {times("a", 241), 1, a240 + " (1)"},
      {a239 + "\u00e9.pdf", 1, times("a", 236) + " (1).pdf"},
      {times("\u20ac", 80) + ".pdf", 12, times("\u20ac", 78) + " (12).pdf"},
  };
  for (const auto& [proposed, n, cut] : cases) {
    std::string name = numbered_download_name(safe_download_name(proposed), n);
    EXPECT_EQ(name, cut) << proposed.size() << " bytes, n = " << n;
  }

  // Every length from 200 to 300 bytes, with each width of character at the cut.
  for (std::string_view c : {"a", "\u00e9", "\u20ac", "\U0001F600"}) {
    for (std::string_view extension : {"", ".pdf", ".\u0436"}) {
      for (std::size_t length = 200; length <= 300; ++length) {
        std::string stem = times("b", (length - extension.size()) % c.size());
        stem += times(c, (length - extension.size()) / c.size());
        const std::string proposed = stem + std::string(extension);
        ASSERT_EQ(proposed.size(), length);
        const std::string name = safe_download_name(proposed);
        const std::string what = std::to_string(length) + " bytes of " + std::string(c);
        if (length <= MAX_DOWNLOAD_NAME_BYTES) {
          EXPECT_EQ(name, proposed) << what;
          continue;
        }
        EXPECT_TRUE(is_valid_utf8(name)) << what;
        EXPECT_TRUE(name.ends_with(extension)) << what;
        const std::string kept = name.substr(0, name.size() - extension.size());
        EXPECT_TRUE(stem.starts_with(kept)) << what;
        // As long as it may be: one more character would not fit.
        EXPECT_LE(name.size(), MAX_DOWNLOAD_NAME_BYTES) << what;
        EXPECT_GT(name.size() + c.size(), MAX_DOWNLOAD_NAME_BYTES) << what;
      }
    }
  }
}

// Which name a download gets in a folder that already holds some: a name is free only when
// neither it nor the engine's part file of it exists in any form, and nothing that is there
// is changed.
TEST(DownloadNameTest, FreeNameCountsTheEnginePartFile) {
  enum class Kind { File, Link, DanglingLink, Folder };
  struct Case {
    std::vector<std::pair<std::string, Kind>> there;
    std::string chosen;
  };
  const Case cases[] = {
      {{}, "x.pdf"},
      {{{"x.pdf", Kind::File}}, "x (1).pdf"},
      {{{"x.pdf", Kind::File}, {"x (1).pdf", Kind::File}}, "x (2).pdf"},
      {{{"x.pdf.wkdownload", Kind::File}}, "x (1).pdf"},
      {{{"x.pdf.wkdownload", Kind::Link}}, "x (1).pdf"},
      {{{"x.pdf.wkdownload", Kind::DanglingLink}}, "x (1).pdf"},
      {{{"x.pdf.wkdownload", Kind::Folder}}, "x (1).pdf"},
      {{{"x.pdf", Kind::File}, {"x (1).pdf.wkdownload", Kind::File}}, "x (2).pdf"},
      {{{"x (1).pdf", Kind::File}}, "x.pdf"},
  };
  for (const Case& c : cases) {
    corvenda::testing::ScriptDir dir;
    const std::string folder = dir.file("Downloads");
    fs::create_directory(folder);
    std::ofstream(dir.file("target")) << "the link's target";
    for (const auto& [name, kind] : c.there) {
      const std::string path = folder + "/" + name;
      if (kind == Kind::File) std::ofstream(path) << "the user's " << name;
      if (kind == Kind::Link) fs::create_symlink(dir.file("target"), path);
      if (kind == Kind::DanglingLink) fs::create_symlink(dir.file("nowhere"), path);
      if (kind == Kind::Folder) fs::create_directory(path);
    }
    std::string error;
    EXPECT_EQ(reserve_download_path(folder, "x.pdf", &error), folder + "/" + c.chosen)
        << c.chosen << ": " << error;

    std::vector<std::string> expected{c.chosen}, listed;
    for (const auto& [name, kind] : c.there) expected.push_back(name);
    for (const auto& entry : fs::directory_iterator(folder))
      listed.push_back(entry.path().filename().string());
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << c.chosen;
    for (const auto& [name, kind] : c.there) {
      if (kind != Kind::File) continue;
      std::ifstream in(folder + "/" + name);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "the user's " + name);
    }
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    std::ifstream in(dir.file("target"));
    std::string target((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(target, "the link's target");
  }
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
