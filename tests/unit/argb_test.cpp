#include "shell/argb.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(Argb32Test, MovesAlphaFirstPixelByPixel) {
  // Two rows of two pixels, each pixel's channels distinct so a swapped byte shows.
  const std::uint8_t rgba[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xaa, 0xbb, 0xcc, 0x00, 0x01, 0x02, 0xff};
  const std::vector<std::uint8_t> expected = {0x44, 0x11, 0x22, 0x33, 0x88, 0x55, 0x66, 0x77,
                                              0xcc, 0x99, 0xaa, 0xbb, 0xff, 0x00, 0x01, 0x02};
  EXPECT_EQ(argb32_network_order(Image{rgba, 2, 2}), expected);
}

TEST(Argb32Test, NoPixelsGiveNothing) {
  const std::uint8_t rgba[4] = {1, 2, 3, 4};
  for (const Image& image : {Image{}, Image{nullptr, 2, 2}, Image{rgba, 0, 1}, Image{rgba, 1, 0}})
    EXPECT_TRUE(argb32_network_order(image).empty());
}

}  // namespace
}  // namespace halvane
