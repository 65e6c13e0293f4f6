#include "linux_desktop/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "script_dir.h"

namespace corvenda {
namespace {

namespace fs = std::filesystem;

// The Exec and TryExec lines of the entry for an AppImage path.
std::pair<std::string, std::string> exec_lines(const std::string& path) {
  std::string entry = desktop_entry_text(path, "Corvenda", "app.corvenda.messenger");
  std::string exec, tryexec;
  std::size_t start = 0;
  while (start < entry.size()) {
    std::size_t end = entry.find('\n', start);
    std::string line = entry.substr(start, end - start);
    if (line.starts_with("Exec=")) exec = line;
    if (line.starts_with("TryExec=")) tryexec = line;
    start = end + 1;
  }
  return {exec, tryexec};
}

TEST(DesktopEntryTest, ExecAndTryExecLines) {
  struct Case {
    std::string path, exec, tryexec;
  };
  const Case cases[] = {
      {"/home/u/My Apps/Corvenda.AppImage", R"(Exec="/home/u/My Apps/Corvenda.AppImage" %u)",
       "TryExec=/home/u/My Apps/Corvenda.AppImage"},
      {"/opt/$HOME/c.AppImage", R"(Exec="/opt/\\$HOME/c.AppImage" %u)",
       "TryExec=/opt/$HOME/c.AppImage"},
      {"/opt/100%/c", R"(Exec="/opt/100%%/c" %u)", "TryExec=/opt/100%/c"},
      {"/opt/say \"hi\"/c", R"(Exec="/opt/say \\"hi\\"/c" %u)", "TryExec=/opt/say \"hi\"/c"},
      {"/opt/a\nb/c", R"(Exec="/opt/a\nb/c" %u)", R"(TryExec=/opt/a\nb/c)"},
      {"/opt/back\\slash", R"(Exec="/opt/back\\\\slash" %u)", R"(TryExec=/opt/back\\slash)"},
      {"/opt/`tick`\t\r", "Exec=\"/opt/\\\\`tick\\\\`\\t\\r\" %u", R"(TryExec=/opt/`tick`\t\r)"},
  };
  for (const Case& c : cases) {
    auto [exec, tryexec] = exec_lines(c.path);
    EXPECT_EQ(exec, c.exec) << c.path;
    EXPECT_EQ(tryexec, c.tryexec) << c.path;
  }
}

TEST(DesktopEntryTest, WholeEntry) {
  EXPECT_EQ(desktop_entry_text("/a/C.AppImage", "Corvenda {exec}", "app.corvenda.messenger"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Corvenda {exec}\n"
            "Comment=Corporate messenger\n"
            "Comment[ru]=Корпоративный мессенджер\n"
            "Comment[fr]=Messagerie d’entreprise\n"
            "Comment[de]=Unternehmens-Messenger\n"
            "Exec=\"/a/C.AppImage\" %u\n"
            "TryExec=/a/C.AppImage\n"
            "Icon=app.corvenda.messenger\n"
            "Terminal=false\n"
            "Categories=Network;InstantMessaging;Chat;\n"
            "MimeType=x-scheme-handler/corvenda;\n"
            "StartupWMClass=app.corvenda.messenger\n"
            "StartupNotify=true\n");
}

TEST(DesktopEntryTest, PartPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"/d/applications/app.corvenda.messenger.desktop",
       "/d/applications/app.corvenda.messenger.part"},
      {"/c/mimeapps.list", "/c/mimeapps.part"},
      {"/c/noext", "/c/noext.part"},
      {"/c/.hidden", "/c/.hidden.part"},
      {"/c.d/noext", "/c.d/noext.part"},
  };
  for (const auto& [path, part] : cases) EXPECT_EQ(part_path(path), part) << path;
}

TEST(DesktopEntryTest, WaitStatusTexts) {
  const std::pair<int, std::string> cases[] = {
      {0, "exit status: 0"},
      {3 << 8, "exit status: 3"},
      {9, "signal: 9 (SIGKILL)"},
      {15, "signal: 15 (SIGTERM)"},
      {6 | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(wait_status_text(status), text) << status;
}

TEST(DesktopEntryTest, RunForStatus) {
  testing::ScriptDir dir;
  const std::string ok = dir.script("ok", "[ \"$1 $2\" = \"a b\" ] && exit 0; exit 7");
  const std::string killed = dir.script("killed", "kill -KILL $$");
  EXPECT_EQ(run_for_status(ok, {"a", "b"}), "exit status: 0");
  EXPECT_EQ(run_for_status(ok, {"x"}), "exit status: 7");
  EXPECT_EQ(run_for_status(killed, {}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(run_for_status(dir.file("missing"), {}), "No such file or directory");
  EXPECT_EQ(run_for_status("corvenda-no-such-program", {}), "No such file or directory");
}

TEST(DesktopEntryTest, WriteFileAtomically) {
  testing::ScriptDir dir;
  const std::string target = dir.file("a/b/x.desktop");
  ASSERT_TRUE(write_file_atomically(target, "one\n"));
  ASSERT_TRUE(write_file_atomically(target, "two\n"));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "two\n");
  EXPECT_FALSE(fs::exists(dir.file("a/b/x.part")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A file where a folder should be: the error comes back and nothing is written.
  std::ofstream(dir.file("file")) << "x";
  halvane::Status blocked = write_file_atomically(dir.file("file/sub/x.desktop"), "x");
  EXPECT_FALSE(blocked);
  EXPECT_EQ(io_error_text(blocked), std::optional<std::string>("File exists"));
  EXPECT_EQ(io_error_text(halvane::Status::success()), std::nullopt);
  // The target is a folder: the rename fails and says why.
  fs::create_directories(dir.file("dir.list"));
  EXPECT_EQ(io_error_text(write_file_atomically(dir.file("dir.list"), "x")),
            std::optional<std::string>("Is a directory"));
  EXPECT_FALSE(fs::exists(dir.file("dir.part")));
}

}  // namespace
}  // namespace corvenda
