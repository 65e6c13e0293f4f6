// Icon pixels in the form the StatusNotifierItem protocol carries them.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/context.h"

namespace halvane {

// The image as ARGB32 pixels in network byte order (A, R, G, B for each pixel, rows one after
// another). Empty when the image has no pixels.
std::vector<std::uint8_t> argb32_network_order(const Image& image);

}  // namespace halvane
