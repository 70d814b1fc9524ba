// BMP as moxcv writes it, and as picture editors save it back:
//
//   0    2   "BM"
//   10   4   offset of the pixel rows
//   14   4   size of the info header (40, or a later version's 52 to 124)
//   18   4   width            (s32)
//   22   4   height           (s32; negative: rows stored from the top)
//   26   2   planes, 1
//   28   2   bits per pixel: 1, 4, 8 (palette), 16, 24 or 32
//   30   4   compression: 0 (none), 3 (bit fields), 6 (bit fields with alpha)
//   46   4   colours in the palette (0: all 2^bits)
//   54   16  with bit fields: the red, green, blue and alpha masks (inside a
//            later header; after a 40-byte one, 12 or 16 bytes of their own)
//
// A palette of blue, green, red and a reserved byte per colour follows the
// info header. Rows are padded to a multiple of 4 bytes, from the bottom row
// up unless the height is negative. Without bit fields a 16-bit pixel is
// x1r5g5b5 and a 32-bit one is blue, green, red and a byte with no meaning.
#include <algorithm>
#include <bit>

#include "little_endian.h"
#include "readers/picture_reader.h"

namespace moxcv {

namespace {

// One channel of a pixel with bit fields: where its bits are.
struct Field {
  uint32_t mask = 0;
  uint32_t shift = 0;
  uint32_t bits = 0;
};

bool make_field(uint32_t mask, Field& field) {
  field = {};
  if (mask == 0) return true;
  field.mask = mask;
  field.shift = static_cast<uint32_t>(std::countr_zero(mask));
  field.bits = static_cast<uint32_t>(std::popcount(mask));
  return std::countl_zero(mask) + field.shift + field.bits == 32;  // the bits are one run
}

uint32_t field_byte(const Field& f, uint32_t pixel) { return widen_to_byte((pixel & f.mask) >> f.shift, f.bits); }

}  // namespace

Failure read_bmp(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                 Reason* why) {
  if (size < 54 || bytes[0] != 'B' || bytes[1] != 'M') return refused(why, "not a BMP file");
  const uint32_t rows_at = load_u32le(bytes + 10), header = load_u32le(bytes + 14);
  const int32_t file_width = static_cast<int32_t>(load_u32le(bytes + 18));
  const int32_t file_height = static_cast<int32_t>(load_u32le(bytes + 22));
  const uint32_t planes = load_u16le(bytes + 26), depth = load_u16le(bytes + 28);
  const uint32_t compression = load_u32le(bytes + 30), colours_used = load_u32le(bytes + 46);
  if (header < 40 || header > 124 || planes != 1)
    return refused(why, "a BMP file with an info header this reader does not know (%u bytes)", header);
  const bool fields = compression == 3 || compression == 6;
  const bool known_depth = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  if (!known_depth || (compression != 0 && !(fields && (depth == 16 || depth == 32))))
    return refused(why, compression == 1 || compression == 2 || compression == 4 || compression == 5
                           ? "a compressed %u-bit BMP file (compression %u); save it uncompressed"
                           : "a %u-bit BMP file with compression %u, which this reader does not know",
                  depth, compression);
  const bool top_down = file_height < 0;
  const int64_t rows = top_down ? -int64_t{file_height} : file_height;
  picture.found_width = file_width;
  picture.found_height = static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX));
  if (file_width != width || rows != height) {
    set_reason(why, "the picture is %d x %lld, expected %d x %d", file_width, static_cast<long long>(rows), width,
               height);
    return Failure::file_read;
  }

  // Where each channel is: bit fields, a palette, or the fixed layouts.
  Field red, green, blue, alpha;
  uint32_t palette_at = 14 + header, colours = 0;
  if (fields) {
    const uint32_t masks = compression == 6 ? 16 : 12;
    if (header == 40) palette_at += masks;
    const bool has_alpha = compression == 6 || header >= 56;
    if (size < 54 + uint64_t{has_alpha ? 16u : 12u}) return refused(why, "the BMP file is cut off inside its bit fields");
    if (!make_field(load_u32le(bytes + 54), red) || !make_field(load_u32le(bytes + 58), green) ||
        !make_field(load_u32le(bytes + 62), blue) || !make_field(has_alpha ? load_u32le(bytes + 66) : 0, alpha) ||
        red.bits == 0 || green.bits == 0 || blue.bits == 0 || (depth == 16 && (red.mask | green.mask | blue.mask |
                                                                                 alpha.mask) > 0xFFFF))
      return refused(why, "a BMP file whose bit fields this reader does not know");
  } else if (depth == 16) {
    make_field(0x7C00, red), make_field(0x03E0, green), make_field(0x001F, blue);
  } else if (depth == 32) {
    make_field(0xFF0000, red), make_field(0xFF00, green), make_field(0xFF, blue);
  } else if (depth <= 8) {
    colours = colours_used == 0 ? 1u << depth : colours_used;
    if (colours > 1u << depth) return refused(why, "a %u-bit BMP file with a palette of %u colours", depth, colours);
    if (uint64_t{palette_at} + 4 * uint64_t{colours} > std::min<uint64_t>(size, rows_at))
      return refused(why, "the BMP file is cut off inside its palette");
  }

  const uint64_t stride = (uint64_t{depth} * static_cast<uint32_t>(width) + 31) / 32 * 4;
  // The last row's padding may be missing; its pixels may not.
  const uint64_t last = (uint64_t{depth} * static_cast<uint32_t>(width) + 7) / 8;
  const uint64_t need = height == 0 ? rows_at : rows_at + stride * (static_cast<uint64_t>(height) - 1) + last;
  if (rows_at < 14 + uint64_t{header} || need > size) {
    set_reason(why, "the BMP file is cut off: its rows need %llu bytes, the file has %llu",
               static_cast<unsigned long long>(need), static_cast<unsigned long long>(size));
    return Failure::file_read;
  }
  if (Failure f = picture_start(picture, width, height, why); f != Failure::none) return f;

  // With an alpha field, every pixel must be opaque: all of its bits set. A
  // file whose alpha is 0 everywhere did not use the field.
  uint64_t opaque = 0, clear = 0;
  const uint32_t all_alpha = alpha.bits == 0 ? 0 : alpha.mask >> alpha.shift;
  const uint8_t* palette = bytes + palette_at;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = bytes + rows_at + stride * static_cast<uint64_t>(top_down ? y : height - 1 - y);
    uint16_t* out = picture.pixels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r, g, b;
      if (depth == 24) {
        b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
      } else if (depth <= 8) {
        const uint32_t bit = static_cast<uint32_t>(x) * depth;
        const uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        if (index >= colours) {
          set_reason(why, "pixel (%d, %d) uses colour %u of a palette of %u", x, y, index, colours);
          return Failure::file_read;
        }
        b = palette[4 * index], g = palette[4 * index + 1], r = palette[4 * index + 2];
      } else {
        const uint32_t pixel = depth == 16 ? load_u16le(row + 2 * x) : load_u32le(row + 4 * x);
        r = field_byte(red, pixel), g = field_byte(green, pixel), b = field_byte(blue, pixel);
        if (all_alpha != 0) {
          const uint32_t a = (pixel & alpha.mask) >> alpha.shift;
          opaque += a == all_alpha;
          clear += a == 0;
          if (a != all_alpha && a != 0) {
            set_reason(why, "pixel (%d, %d) is not opaque (alpha %u of %u): the archive has no transparency", x, y,
                       a, all_alpha);
            return Failure::file_read;
          }
        }
      }
      out[x] = pixel_word(r, g, b, picture.rounded);
    }
  }
  if (opaque != 0 && clear != 0)
    return refused(why, "%u pixels are transparent: the archive has no transparency",
                  static_cast<uint32_t>(std::min<uint64_t>(clear, ~uint32_t{0})));
  return Failure::none;
}

}  // namespace moxcv
