// Reading back a picture that moxcv wrote (or that someone edited since):
// a 24-bit uncompressed BMP, bottom-up or top-down, or a PIC in the 15-bit
// mode, as pixel words for putting back into an archive entry.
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
  // Pixels whose colour was not a 5-bit colour exactly: a BMP byte of either
  // form moxcv writes, v x 8 or (v << 3) | (v >> 2), is read as its v; any
  // other byte c as the nearest of the first, min(31, (c + 4) / 8). PIC
  // colours are 5-bit already.
  uint64_t rounded = 0;
};

// Reads a picture of exactly width x height from bytes[0..size): BMP or PIC
// as its signature says. Failure::file_read with the reason in `why` (the
// caller puts the file's name in front) for anything else: another format
// or depth, a compressed BMP, a damaged or truncated file, or another size,
// which is refused before anything is allocated for the pixels.
Failure read_picture(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                     Reason* why);

// For the readers: sizes `picture` to width x height pixels of 0.
// Failure::no_memory (with the reason) if they cannot be had.
Failure picture_start(ReadPicture& picture, int32_t width, int32_t height, Reason* why);

// The two formats on their own (read_picture picks one).
Failure read_bmp(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture, Reason* why);
Failure read_pic(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture, Reason* why);

}  // namespace moxcv
