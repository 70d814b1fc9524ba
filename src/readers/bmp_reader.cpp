// BMP as moxcv writes it, and as picture editors save it back:
//
//   0    2   "BM"
//   10   4   offset of the pixel rows
//   14   4   size of the info header (40, or a later version's 52 to 124)
//   18   4   width            (s32)
//   22   4   height           (s32; negative: rows stored from the top)
//   26   2   planes, 1
//   28   2   bits per pixel, 24
//   30   4   compression, 0 (none)
//
// Rows of blue, green and red bytes, each row padded to a multiple of 4
// bytes, from the bottom row up unless the height is negative.
#include <algorithm>
#include <new>

#include "channel_bytes.h"
#include "little_endian.h"
#include "readers/picture_reader.h"

namespace moxcv {

// The nearest 5-bit value of a byte moxcv wrote as 8 x value.
// A byte as the 5-bit value it shows: exactly for both forms moxcv writes,
// c x 8 and (c << 3) | (c >> 2); any other byte rounded to the nearest of
// c x 8.
static uint32_t five_bits(uint32_t c) {
  if (channel_byte(c >> 3, true) == c) return c >> 3;
  return std::min<uint32_t>(31, (c + 4) / 8);
}
static bool exact(uint32_t c, uint32_t five) { return c == channel_byte(five, false) || c == channel_byte(five, true); }

Failure read_bmp(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                 Reason* why) {
  if (size < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
    set_reason(why, "not a BMP file");
    return Failure::file_read;
  }
  const uint32_t rows_at = load_u32le(bytes + 10), header = load_u32le(bytes + 14);
  const int32_t file_width = static_cast<int32_t>(load_u32le(bytes + 18));
  const int32_t file_height = static_cast<int32_t>(load_u32le(bytes + 22));
  const uint32_t planes = load_u16le(bytes + 26), depth = load_u16le(bytes + 28);
  const uint32_t compression = load_u32le(bytes + 30);
  if (header < 40 || header > 124 || planes != 1) {
    set_reason(why, "a BMP file with an info header this reader does not know (%u bytes)", header);
    return Failure::file_read;
  }
  if (depth != 24 || compression != 0) {
    set_reason(why, "a %u-bit BMP file%s; only uncompressed 24-bit BMP files can be put back", depth,
               compression != 0 ? ", compressed" : "");
    return Failure::file_read;
  }
  const bool top_down = file_height < 0;
  const int64_t rows = top_down ? -int64_t{file_height} : file_height;
  if (file_width != width || rows != height) {
    set_reason(why, "the picture is %d x %lld, expected %d x %d", file_width, static_cast<long long>(rows), width,
               height);
    return Failure::file_read;
  }
  const uint64_t stride = (uint64_t{3} * static_cast<uint32_t>(width) + 3) / 4 * 4;
  // The last row's padding may be missing; its pixels may not.
  const uint64_t need = height == 0 ? rows_at : rows_at + stride * (static_cast<uint64_t>(height) - 1) + 3 * uint64_t(width);
  if (rows_at < 14 + uint64_t{header} || need > size) {
    set_reason(why, "the BMP file is cut off: its rows need %llu bytes, the file has %llu",
               static_cast<unsigned long long>(need), static_cast<unsigned long long>(size));
    return Failure::file_read;
  }
  if (Failure f = picture_start(picture, width, height, why); f != Failure::none) return f;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bytes + rows_at + stride * static_cast<uint64_t>(top_down ? y : height - 1 - y);
    uint16_t* out = picture.pixels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
      uint32_t b5 = five_bits(b), g5 = five_bits(g), r5 = five_bits(r);
      out[x] = static_cast<uint16_t>(r5 | g5 << 5 | b5 << 10);
      if (!exact(b, b5) || !exact(g, g5) || !exact(r, r5)) ++picture.rounded;
    }
  }
  return Failure::none;
}

}  // namespace moxcv
