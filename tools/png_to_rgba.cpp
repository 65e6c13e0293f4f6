// Build-time tool: decodes a PNG into a C++ source file holding its RGBA pixels as
// read-only data, so the program carries the default window icon without decoding it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: png_to_rgba ICON.png OUT.cpp\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!pixbuf) {
    std::fprintf(stderr, "png_to_rgba: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (width != 256 || height != 256 || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    std::fprintf(stderr, "png_to_rgba: %s must be 256x256 RGBA with 8 bits a sample\n", argv[1]);
    g_object_unref(pixbuf);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::ofstream out(argv[2]);
  out << "// Generated from " << argv[1] << " by png_to_rgba. Do not edit.\n"
      << "#include \"lib/app_context.h\"\n\nnamespace corvenda {\n\n"
      << "alignas(16) const std::uint8_t DEFAULT_WINDOW_ICON_RGBA[" << width * height * 4
      << "] = {";
  for (int y = 0; y < height; ++y) {
    out << "\n";
    for (int x = 0; x < width * 4; ++x) out << unsigned(pixels[y * stride + x]) << ",";
  }
  out << "\n};\n\n}  // namespace corvenda\n";
  g_object_unref(pixbuf);
  return out.good() ? 0 : 1;
}
