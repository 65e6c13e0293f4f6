// The AppImage menu icon through gdk-pixbuf: scaled to 256x256 when it is not, saved as a PNG
// in one rename, refused with a log line when the pixels do not fit, and the theme folder's
// time set after every attempt. Needs no bus; it lives in this tier for gdk-pixbuf.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/log_file.h"
#include "linux_desktop/desktop_integration.h"

namespace corvenda {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

MenuIcon solid_icon(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  MenuIcon icon{std::vector<std::uint8_t>(bytes), width, height};
  for (std::size_t i = 0; i + 3 < bytes; i += 4) {
    icon.rgba[i] = 200;
    icon.rgba[i + 1] = 40;
    icon.rgba[i + 2] = 10;
    icon.rgba[i + 3] = 255;
  }
  return icon;
}

TEST(MenuIconTest, ScaledSavedOrRefused) {
  char tmpl[] = "/tmp/corvenda-icon-test.XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  open_log_file((root / "logs").string());
  const fs::path log = root / "logs" / "corvenda.log";
  std::ofstream(log).close();

  struct Case {
    const char* name;
    MenuIcon icon;
    std::string line;  // the log line, empty when the icon is written
  };
  const Case cases[] = {
      {"256x256 as it is", solid_icon(256, 256, 256 * 256 * 4), ""},
      {"128x128 scaled", solid_icon(128, 128, 128 * 128 * 4), ""},
      {"3x5 scaled", solid_icon(3, 5, 3 * 5 * 4), ""},
      {"byte count off", solid_icon(128, 128, 128 * 128 * 4 - 1), "not RGBA"},
      {"RGB only", solid_icon(16, 16, 16 * 16 * 3), "not RGBA"},
      {"wider than a signed 32-bit number", solid_icon(0x80000000u, 1, 0), "too large"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path data = root / std::to_string(n++);
    const fs::path hicolor = data / "icons" / "hicolor";
    const fs::path icon = hicolor / "256x256" / "apps" / "app.corvenda.messenger.png";
    fs::create_directories(hicolor);
    ::utimensat(AT_FDCWD, hicolor.c_str(), std::array<timespec, 2>{{{1, 0}, {1, 0}}}.data(), 0);
    fs::resize_file(log, 0);

    write_menu_icon(c.icon, icon.string(), hicolor.string(), "app.corvenda.messenger");

    struct stat st {};
    ASSERT_EQ(::stat(hicolor.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1) << c.name << ": the folder time is set after every attempt";
    EXPECT_EQ(st.st_atim.tv_sec, 1) << c.name << ": the access time stays";
    if (!c.line.empty()) {
      EXPECT_FALSE(fs::exists(icon)) << c.name;
      const std::string text = read_text(log);
      ASSERT_GE(text.size(), 20u) << c.name;
      EXPECT_EQ(text.substr(20), "appimage: icon not written: " + c.line + "\n") << c.name;
      continue;
    }
    EXPECT_EQ(read_text(log), "") << c.name;
    EXPECT_FALSE(fs::exists(icon.parent_path() / "app.corvenda.messenger.part")) << c.name;
    GError* error = nullptr;
    GdkPixbuf* saved = gdk_pixbuf_new_from_file(icon.c_str(), &error);
    ASSERT_NE(saved, nullptr) << c.name << ": " << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(saved), 256) << c.name;
    EXPECT_EQ(gdk_pixbuf_get_height(saved), 256) << c.name;
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(saved)) << c.name;
    const guchar* px = gdk_pixbuf_read_pixels(saved);
    const int stride = gdk_pixbuf_get_rowstride(saved);
    const guchar* middle = px + 128 * stride + 128 * 4;
    EXPECT_EQ((std::array<int, 4>{middle[0], middle[1], middle[2], middle[3]}),
              (std::array<int, 4>{200, 40, 10, 255}))
        << c.name;
    g_object_unref(saved);
  }

  // A file where the icon's folder belongs: the error goes to the log, the time is still set.
  const fs::path data = root / "blocked";
  const fs::path hicolor = data / "icons" / "hicolor";
  fs::create_directories(hicolor);
  std::ofstream(hicolor / "256x256") << "x";
  fs::resize_file(log, 0);
  write_menu_icon(solid_icon(256, 256, 256 * 256 * 4),
                  (hicolor / "256x256" / "apps" / "app.corvenda.messenger.png").string(),
                  hicolor.string(), "app.corvenda.messenger");
  EXPECT_EQ(read_text(log).substr(20), "appimage: icon not written: File exists\n");

  fs::remove_all(root);
}

}  // namespace
}  // namespace corvenda
