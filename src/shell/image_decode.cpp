#include "shell/image_decode.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "shell/gobject.h"

namespace halvane {
namespace {

// The size the image says it has, before its pixels are decoded. For one larger than an image
// may be, the loader is asked for 0x0, which the PNG and JPEG readers take as the end before
// they allocate anything (a megabyte of compressed zeros would otherwise become gigabytes of
// pixels), and the image is refused.
struct AnnouncedSize {
  int width = 0;
  int height = 0;
};

void size_prepared_cb(GdkPixbufLoader* loader, int width, int height, gpointer data) noexcept {
  auto* size = static_cast<AnnouncedSize*>(data);
  size->width = width;
  size->height = height;
  if (width > 0 && height > 0 && image_too_large(std::uint64_t(width), std::uint64_t(height)))
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

ImageResource image_from_pixbuf(GdkPixbuf* pixbuf) {
  // 8-bit RGBA pixels, whatever the source had; one that has them already is not copied twice.
  const bool rgba8 = gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4 &&
                     gdk_pixbuf_get_bits_per_sample(pixbuf) == 8;
  auto rgba = rgba8 ? Ref<GdkPixbuf>::retain(pixbuf)
                    : Ref<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  ImageResource image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba.get()));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba.get()));
  const std::size_t stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba.get()));
  const std::size_t row = std::size_t{image.width} * 4;
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  image.rgba.reserve(row * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + row);
  return image;
}

// Decodes what `feed` writes into the loader; the error text of the loader, the source or
// the size bound.
template <class Feed>
Result<ImageResource> decode_with(Feed feed) {
  auto loader = Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  AnnouncedSize size;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(size_prepared_cb), &size);
  GError* error = nullptr;
  bool read = feed(loader.get(), &error);
  if (!read)
    gdk_pixbuf_loader_close(loader.get(), nullptr);  // a loader must be closed; its error is moot
  else
    read = gdk_pixbuf_loader_close(loader.get(), &error);
  GErrorPtr owned(error);
  // An image too large to keep is refused as such, whether or not the rest of it was readable.
  if (size.width > 0 && size.height > 0)
    if (auto too = image_too_large(std::uint64_t(size.width), std::uint64_t(size.height)))
      return Error{*too};
  if (!read) return Error{error ? error->message : "unreadable image"};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return Error{"unreadable image"};
  return image_from_pixbuf(pixbuf);
}

std::string not_regular(const std::string& path) { return path + " is not a regular file"; }

std::string file_too_large(const std::string& path, std::uint64_t max_bytes) {
  return path + " is larger than the " + std::to_string(max_bytes) +
         " bytes an image file may have";
}

std::string svg_too_large(const std::string& path) {
  return path + " is an SVG image larger than the " + std::to_string(MAX_SVG_FILE_BYTES) +
         " bytes an SVG file may have";
}

// Whether the loader has taken its data for an SVG document.
bool loads_svg(GdkPixbufLoader* loader) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  if (!format) return false;
  GCharPtr name(gdk_pixbuf_format_get_name(format));
  return name && std::string_view(name.get()) == "svg";
}

std::string opening_error(const std::string& path, int error) {
  return "Error opening file " + path + ": " + g_strerror(error);
}

}  // namespace

// Computed without overflow: each side is below 2^32, so their product fits.
std::optional<std::string> image_too_large(std::uint64_t width, std::uint64_t height) {
  if (width * height <= MAX_IMAGE_BYTES / 4) return std::nullopt;
  return "a " + std::to_string(width) + "x" + std::to_string(height) +
         " image is larger than the " + std::to_string(MAX_IMAGE_BYTES) +
         " bytes of pixels an image may have";
}

Result<ImageResource> decode_image(std::span<const std::uint8_t> bytes) {
  return decode_with([&](GdkPixbufLoader* loader, GError** error) {
    return gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), error) != FALSE;
  });
}

Result<ImageResource> decode_image_stream(GInputStream* stream, const std::string& path,
                                          std::uint64_t max_bytes) {
  std::optional<std::string> refusal;
  // Read in pieces through the loader, so that the pixel bound holds before the pixels are
  // decoded; one byte past `max_bytes` ends the read.
  auto image = decode_with([&](GdkPixbufLoader* loader, GError** error) {
    std::vector<guchar> chunk(64 * 1024);
    std::uint64_t total = 0;
    bool svg = false;
    for (;;) {
      // The loader knows the format once it has the first few kilobytes.
      if (!svg && loads_svg(loader)) svg = true;
      if (svg && total > MAX_SVG_FILE_BYTES) {
        refusal = svg_too_large(path);
        return false;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), max_bytes + 1 - total));
      const gssize n = g_input_stream_read(stream, chunk.data(), want, nullptr, error);
      if (n < 0) return false;
      if (n == 0) return true;
      total += static_cast<std::uint64_t>(n);
      if (total > max_bytes) {
        refusal = file_too_large(path, max_bytes);
        return false;
      }
      if (!gdk_pixbuf_loader_write(loader, chunk.data(), static_cast<gsize>(n), error))
        return false;
    }
  });
  if (refusal) return Error{*refusal};
  return image;
}

Result<ImageResource> read_image_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error{opening_error(path, errno)};
  if (!S_ISREG(st.st_mode)) return Error{not_regular(path)};
  if (std::uint64_t(st.st_size) > MAX_IMAGE_FILE_BYTES)
    return Error{file_too_large(path, MAX_IMAGE_FILE_BYTES)};
  // Without blocking: a file that the path names by now may be a FIFO, which would hold
  // open() until some writer came.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error{opening_error(path, errno)};
  auto stream = Ref<GInputStream>::adopt(g_unix_input_stream_new(fd, TRUE));
  // Judged again on the descriptor, which is what the stream reads.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error{not_regular(path)};
  if (std::uint64_t(st.st_size) > MAX_IMAGE_FILE_BYTES)
    return Error{file_too_large(path, MAX_IMAGE_FILE_BYTES)};
  return decode_image_stream(stream.get(), path, MAX_IMAGE_FILE_BYTES);
}

}  // namespace halvane
