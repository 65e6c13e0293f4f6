/*
 * Reorders each RGBA pixel into A, R, G, B bytes, the layout StatusNotifierItem icon pixmaps
 * carry.
 */
#include "shell/argb.h"

#include <cstddef>

namespace halvane {

std::vector<std::uint8_t> argb32_network_order(const Image& image) {
  if (!image.rgba || image.width == 0 || image.height == 0) return {};
  const std::size_t pixels = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> out(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image.rgba + i * 4;
    std::uint8_t* q = out.data() + i * 4;
    // Alpha moves from the fourth byte to the first, and the three colour bytes each move one
    // place later.
    q[0] = p[3];
    q[1] = p[0];
    q[2] = p[1];
    q[3] = p[2];
  }
  return out;
}

}  // namespace halvane
