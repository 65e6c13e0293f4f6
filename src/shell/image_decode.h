// Images decoded from bytes or read from a file, within bounds on their pixels and on the
// file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/result.h"

typedef struct _GInputStream GInputStream;

namespace halvane {

struct ImageResource {
  std::vector<std::uint8_t> rgba;  // rows one after another, 4 bytes a pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The pixel bytes of one image.
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 64 * 1024 * 1024;
// The bytes of a file an image is read from. Some loaders (TIFF, SVG) hold the whole file
// before they tell the image's size, so this also bounds what a file costs before its size
// is judged.
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = 64 * 1024 * 1024;
// The bytes of an SVG file: its loader parses the whole document into memory, at some forty
// times the file's size for a document of many small elements, before it tells the size.
inline constexpr std::uint64_t MAX_SVG_FILE_BYTES = 1024 * 1024;

// The error for a width and height whose RGBA pixels would pass MAX_IMAGE_BYTES; none when
// they fit.
std::optional<std::string> image_too_large(std::uint64_t width, std::uint64_t height);

// Decodes an image file's bytes. An image that says it is larger than MAX_IMAGE_BYTES of
// pixels is refused before its pixels are decoded. Any thread.
Result<ImageResource> decode_image(std::span<const std::uint8_t> bytes);

// Reads and decodes the image file at `path`. Only a regular file is opened: its type is
// judged on the path before it is opened (so that opening a device has no effect on it) and
// again on the open descriptor, which is opened without blocking. A file larger than
// MAX_IMAGE_FILE_BYTES is refused before it is read. Blocks on the file system: never on the
// main thread.
Result<ImageResource> read_image_file(const std::string& path);

// Decodes what `stream` (the file of `path`) gives, reading at most `max_bytes` of it: a
// stream that has more is refused as a file larger than that, whatever size the file had
// when it was opened (a file that a writer grows meanwhile). An SVG document is refused once
// it passes MAX_SVG_FILE_BYTES. Blocks on the stream.
Result<ImageResource> decode_image_stream(GInputStream* stream, const std::string& path,
                                          std::uint64_t max_bytes);

}  // namespace halvane
