// Reading back a picture that moxcv wrote (or that someone edited since): a
// PNG, an uncompressed BMP (1, 4, 8, 16, 24 or 32 bits, bottom-up or
// top-down) or a PIC in the 15-bit mode, as pixel words for putting back
// into an archive entry.
//
// A channel byte v goes back to the 5-bit level v >> 3: each level owns the
// eight bytes from 8 x level up, so both forms moxcv writes, 8 x c and the
// full range (c << 3) | (c >> 2), come back as c, and so does any picture
// widened to bytes by repeating its bits. Channels of other widths are
// first widened to a byte: their top 8 bits, or their bits repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "failure.h"

namespace moxcv {

struct ReadPicture {
  int32_t width = 0;
  int32_t height = 0;
  // Pixel words as composition makes them (bits 0-4 red, 5-9 green, 10-14
  // blue, bit 15 clear), rows from the top, each left to right.
  std::vector<uint16_t> pixels;
  // Pixels with a channel byte of neither form moxcv writes for its level
  // (8 x c or (c << 3) | (c >> 2)): colours an editor made between levels.
  // PIC colours are 5-bit already.
  uint64_t rounded = 0;
  // The size the file says it is, set as soon as it is read, even when it is
  // not the size asked for.
  int32_t found_width = 0;
  int32_t found_height = 0;
  // A PNG file's inflated rows, kept from one picture to the next: a
  // reader of many pictures allocates (and the system clears) them once.
  std::vector<uint8_t> rows;
};

// A channel of `bits` bits (1 to 32) as a byte: its top 8 bits, or its bits
// repeated down to fill 8.
constexpr uint32_t widen_to_byte(uint32_t v, uint32_t bits) {
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  uint32_t byte = 0;
  for (int32_t shift = 8 - static_cast<int32_t>(bits); shift > -static_cast<int32_t>(bits); shift -= bits)
    byte |= shift >= 0 ? v << shift : v >> -shift;
  return byte & 0xFF;
}

// True if byte v is one of the two bytes moxcv writes for its level.
constexpr bool byte_is_level(uint32_t v) { return v == (v & 0xF8) || v == ((v & 0xF8) | (v >> 5)); }

// The pixel word of three channel bytes, counting it in `rounded` if one
// of them lies between the forms of its level.
inline uint16_t pixel_word(uint32_t r, uint32_t g, uint32_t b, uint64_t& rounded) {
  rounded += !(byte_is_level(r) && byte_is_level(g) && byte_is_level(b));
  return static_cast<uint16_t>(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10);
}

// Sets the reason and returns Failure::file_read: a reader's refusal.
Failure refused(Reason* why, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Reads a picture of exactly width x height from bytes[0..size): PNG, BMP
// or PIC as its signature says. Failure::file_read with the reason in `why` (the
// caller puts the file's name in front) for anything else: another format
// or depth, a compressed BMP, a damaged or truncated file, or another size,
// which is refused before anything is allocated for the pixels.
Failure read_picture(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                     Reason* why);

// For the readers: sizes `picture` to width x height pixels of 0.
// Failure::no_memory (with the reason) if they cannot be had.
Failure picture_start(ReadPicture& picture, int32_t width, int32_t height, Reason* why);

// The formats on their own (read_picture picks one).
// `plain`: every row through the general sample reader, never the fast
// one for 8-bit RGB (for the tests that compare them).
Failure read_png(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture, Reason* why,
                 bool plain = false);
Failure read_bmp(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture, Reason* why);
Failure read_pic(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture, Reason* why);

}  // namespace moxcv
