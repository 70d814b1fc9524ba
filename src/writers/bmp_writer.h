// 24-bit Windows bitmap output.
//
//   0   2  "BM"
//   2   4  file size = 3 x width x height + 54      (all fields little-endian)
//   6   4  0 (reserved)
//   10  4  54, offset of the pixel data
//   14  4  40, size of the information header
//   18  4  width        22  4  height (positive: rows stored bottom-up)
//   26  2  1 plane      28  2  24 bits per pixel
//   30  4  0 compression, then 34..53: image size, resolutions and colour
//          counts, all written as 0
//
// Each pixel is blue, green, red; a 5-bit channel c becomes the byte c x 8
// (or, in full range, (c << 3) | (c >> 2): channel_bytes.h). At half width
// two neighbouring pixels give one, each byte the average of the two 8-bit
// bytes (so channel values 1 and 2 give 12, not 8). Rows of 1536 or 768
// bytes need no padding.
#pragma once

#include <cstdint>
#include <string>

#include "compose/picture.h"
#include "failure.h"
#include "writers/byte_sink.h"
#include "writers/output_file.h"

namespace moxcv {

void put_u16le(ByteSink& sink, uint32_t value);
void put_u32le(ByteSink& sink, uint32_t value);

// One row of `width` pixel words as bitmap bytes: 3 x width of them, or
// 3 x width / 2 at half width; `out` has room for 8 more, which it may
// overwrite. The plain form, one pixel at a time, is what the others must
// equal. The portable form packs eight pixels into three 64-bit stores;
// bmp_row uses SSSE3 where the processor has it (bmp_row_has_ssse3), and
// the portable form elsewhere.
void bmp_row(const uint16_t* in, int32_t width, int32_t half, uint8_t* out);
void bmp_row_portable(const uint16_t* in, int32_t width, int32_t half, uint8_t* out);
void bmp_row_plain(const uint16_t* in, int32_t width, int32_t half, uint8_t* out);
bool bmp_row_has_ssse3();
// A row in full range: one pixel at a time (an option, not worth a fast
// form of its own).
void bmp_row_full_range(const uint16_t* in, int32_t width, int32_t half, uint8_t* out);

// The whole bitmap of the picture; half != 0 halves the width.
void encode_bmp(const Picture& picture, int32_t half, ByteSink& sink, bool full_range = false);

// Appends "bmp" to output_name ("mox042." -> "mox042.bmp") and writes the
// file there, completely or not at all, through `out` (whose buffer is
// kept from file to file); `why` gets the reason of a failure.
Failure write_bmp(const Picture& picture, int32_t half, std::string& output_name, OutputFile& out,
                 Reason* why = nullptr);

}  // namespace moxcv
