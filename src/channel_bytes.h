// How a 5-bit channel c becomes a byte in the BMP and PNG files: c x 8 by
// default (white is 248), or, in full range, (c << 3) | (c >> 2), the top
// bits repeated below so that 31 is 255 (white is 255, as X68000 PIC viewers
// show it). At half width a byte is the average of the two pixels' bytes,
// rounded down, in either form.
#pragma once

#include <cstdint>

namespace moxcv {

constexpr uint32_t channel_byte(uint32_t c, bool full_range) { return full_range ? (c << 3) | (c >> 2) : c << 3; }

constexpr uint32_t channel_pair_byte(uint32_t a, uint32_t b, bool full_range) {
  return (channel_byte(a, full_range) + channel_byte(b, full_range)) / 2;
}

}  // namespace moxcv
