#include "linux_desktop/desktop_integration.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "lib/log_file.h"
#include "linux_desktop/desktop_entry.h"
#include "linux_desktop/mimeapps.h"
#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/result.h"
#include "shell/utf8.h"

namespace corvenda {
namespace {

// mimeapps.list as the handler checks read it: a missing, unreadable or non-UTF-8 file
// counts as empty.
std::string mimeapps_text(const std::string& path) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes || !halvane::is_valid_utf8(*bytes)) return {};
  return *bytes;
}

// The text to rewrite, or why the file must stay as it is. Only a missing file counts as
// empty here: replacing a file we cannot read, or one in another encoding, with our one
// line would throw away the user's other associations.
halvane::Result<std::string> mimeapps_for_rewrite(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return halvane::Error{std::strerror(errno)};
  }
  ::close(fd);
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) return halvane::Error{std::strerror(errno ? errno : EIO)};
  if (!halvane::is_valid_utf8(*bytes)) return halvane::Error{"the file is not UTF-8"};
  return *bytes;
}

void touch_folder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Icon caches compare the theme folder's time with their own; the access time stays.
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

std::string parent_folder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

void free_pixels(gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }

halvane::Status save_icon(MenuIcon icon, const std::string& icon_path,
                          const std::string& identifier) {
  const auto width = static_cast<std::int32_t>(icon.width);
  const auto height = static_cast<std::int32_t>(icon.height);
  if (width < 0 || height < 0) return halvane::Error{"too large"};
  if (static_cast<std::uint64_t>(icon.rgba.size()) !=
      static_cast<std::uint64_t>(icon.width) * icon.height * 4)
    return halvane::Error{"not RGBA"};

  // The pixels move into the bytes object, which frees them with the pixbuf.
  auto* pixels = new std::vector<std::uint8_t>(std::move(icon.rgba));
  GBytes* bytes = g_bytes_new_with_free_func(pixels->data(), pixels->size(), free_pixels, pixels);
  auto pixbuf = halvane::Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4));
  g_bytes_unref(bytes);
  if (!pixbuf) return halvane::Error{"not RGBA"};

  if (width != MENU_ICON_SIZE || height != MENU_ICON_SIZE) {
    pixbuf = halvane::Ref<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(pixbuf.get(), MENU_ICON_SIZE, MENU_ICON_SIZE, GDK_INTERP_HYPER));
    if (!pixbuf) return halvane::Error{"not scaled"};
  }

  const std::string folder = parent_folder(icon_path);
  if (folder.empty()) return halvane::Error{"no folder"};
  if (halvane::Status made = create_folders(folder); !made) return made;

  const std::string temporary = folder + "/" + identifier + ".part";
  GError* error = nullptr;
  if (!gdk_pixbuf_savev(pixbuf.get(), temporary.c_str(), "png", nullptr, nullptr, &error)) {
    halvane::GErrorPtr owned(error);
    ::unlink(temporary.c_str());
    return halvane::Error{error ? error->message : "not saved"};
  }
  if (::rename(temporary.c_str(), icon_path.c_str()) != 0) {
    int failure = errno;
    ::unlink(temporary.c_str());
    return halvane::Error{std::strerror(failure)};
  }
  return halvane::Status::success();
}

bool exists_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void register_scheme_handler(const std::string& mimeapps, const std::string& identifier) {
  const std::string desired = identifier + ".desktop";
  if (scheme_handler_in_mimeapps(mimeapps_text(mimeapps)) == desired) {
    write_log("appimage: corvenda:// handler " + desired);
    return;
  }
  const std::string status =
      run_for_status("xdg-mime", {"default", desired, std::string(SCHEME_HANDLER_KEY)});
  if (scheme_handler_in_mimeapps(mimeapps_text(mimeapps)) == desired) {
    write_log("appimage: corvenda:// handler " + desired + ", set by xdg-mime (" + status + ")");
    return;
  }

  std::string result;
  halvane::Result<std::string> text = mimeapps_for_rewrite(mimeapps);
  if (!text) {
    result = "not written: " + text.error();
  } else if (scheme_handler_in_mimeapps(text.value()) == desired) {
    result = "as it was";
  } else if (auto error = io_error_text(
                 write_file_atomically(mimeapps, rewrite_mimeapps(text.value(), desired)))) {
    result = "not written: " + *error;
  } else {
    result = "written";
  }
  const std::string current = scheme_handler_in_mimeapps(mimeapps_text(mimeapps)).value_or("none");
  write_log("appimage: corvenda:// handler " + current + " (xdg-mime: " + status + "; " +
            halvane::to_valid_utf8(mimeapps) + " " + result + ")");
}

}  // namespace

void write_menu_icon(MenuIcon icon, const std::string& icon_path, const std::string& hicolor_dir,
                     const std::string& identifier) {
  if (auto error = io_error_text(save_icon(std::move(icon), icon_path, identifier)))
    write_log("appimage: icon not written: " + *error);
  touch_folder(hicolor_dir);
}

void integrate_appimage(DesktopIntegrationJob job) {
  if (!halvane::is_valid_utf8(job.appimage)) {
    write_log("appimage: its path is not UTF-8, no menu entry");
    return;
  }
  const std::string& path = job.appimage;
  const std::string entry = desktop_entry_text(path, job.name, job.identifier);

  const std::string applications = job.data_dir + "/applications";
  const std::string entry_path = applications + "/" + job.identifier + ".desktop";
  const std::string hicolor = job.data_dir + "/icons/hicolor";
  const std::string icon_path = hicolor + "/" + std::to_string(MENU_ICON_SIZE) + "x" +
                                std::to_string(MENU_ICON_SIZE) + "/apps/" + job.identifier + ".png";

  std::optional<std::string> current = read_file(entry_path);
  const bool unchanged = current && halvane::is_valid_utf8(*current) && *current == entry;
  const bool icon_missing = !exists_following_links(icon_path);

  if (!unchanged || icon_missing) {
    if (job.icon) write_menu_icon(std::move(*job.icon), icon_path, hicolor, job.identifier);
  }
  if (!unchanged) {
    if (auto error = io_error_text(write_file_atomically(entry_path, entry))) {
      write_log("appimage: entry not written: " + *error);
      return;
    }
    const std::string status =
        run_for_status("update-desktop-database", {halvane::to_valid_utf8(applications)});
    write_log("appimage: entry for " + path + "; update-desktop-database: " + status);
  }
  if (job.mimeapps) register_scheme_handler(*job.mimeapps, job.identifier);
}

void desktop_integration_thread_main(DesktopIntegrationJob job) noexcept {
  try {
    integrate_appimage(std::move(job));
  } catch (const std::exception& e) {
    halvane::panic(std::string("desktop integration failed: ") + e.what());
  }
}

}  // namespace corvenda
