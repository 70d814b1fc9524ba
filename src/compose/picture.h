// The picture buffer: room for 512 x 264 pixel words, and the size of the
// picture that stands in it now.
//
// Pixel word: bits 0-4 red, 5-9 green, 10-14 blue (0..31 each); bit 15 is
// carried along but is no colour. Rows are stored from the top, each left to
// right, row y at pixels[y * width]. Rows at and below `height` hold whatever
// an earlier picture left there and are never read.
#pragma once

#include <cstdint>

namespace moxcv {

constexpr int32_t kPictureWidth = 512;
constexpr int32_t kPictureRows = 264;

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t pixels[kPictureWidth * kPictureRows];
};

}  // namespace moxcv
