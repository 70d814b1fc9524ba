// PNG output: 8-bit RGB (colour type 2), no interlace.
//
//   signature  89 50 4E 47 0D 0A 1A 0A
//   chunk      length (u32 big-endian) | type (4 letters) | data | CRC-32 of type and data
//   IHDR       width, height (u32 big-endian), depth 8, colour type 2,
//              compression 0, filter 0, interlace 0
//   IDAT...    the zlib stream of the rows, each a filter byte and the
//              filtered bytes of its pixels, red, green, blue
//   IEND       empty
//
// Every channel byte is the byte the BMP writer writes for the same pixel
// at the same width: c x 8 (or in full range, channel_bytes.h), and at half
// width the average of the two neighbours' bytes (which keeps the half
// step). Each row takes the filter
// (None, Sub, Up, Average, Paeth) whose bytes' counts (of 384 evenly
// spaced ones) have the least entropy; our deflate encoder (png_deflate.h) compresses the filtered rows
// as they are made, each of its pieces an IDAT chunk.
#pragma once

#include <cstdint>
#include <string>

#include "compose/picture.h"
#include "failure.h"
#include "writers/byte_sink.h"
#include "writers/output_file.h"
#include "writers/png_deflate.h"

namespace moxcv {

// The CRC-32 of PNG chunks (and zlib): polynomial 0xEDB88320, reflected,
// starting from and ending with all bits inverted.
uint32_t png_crc(const uint8_t* data, size_t size, uint32_t crc = 0);

// The PNG filter types, and the filtered bytes of one row (`row`, `width` x
// 3 bytes) against the row above (`above`, or null for the first).
enum class PngFilter : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };
void png_filter_row(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out);
// The filter the heuristic picks for a row: of its filtered bytes, 384
// evenly spaced ones counted, the least entropy (the earlier filter on a tie). The
// plain form filters the row five times through png_filter_row; the fast
// one, which the writer uses, makes each filter's bytes in a loop of its
// own and counts them all in one; it writes the chosen filter's bytes,
// its own, to out (if not null), which must equal png_filter_row's.
PngFilter png_choose_filter(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out = nullptr);
PngFilter png_choose_filter_plain(const uint8_t* row, const uint8_t* above, size_t bytes);

// The whole PNG file of the picture; half != 0 halves the width. False if
// memory ran out (the sink is then marked failed) or the picture has no
// rows, which a PNG file cannot hold. The fast form deflates the rows with
// our own encoder (png_deflate.h); the plain form, with the plain filter
// choice, through zlib at libpng's defaults. Both decode to the same
// pixels.
// `work` is the encoder's memory, kept by a caller that writes many;
// `smallest` makes the smallest files the encoder can, several times
// slower (every byte of a row counted for its filter, matches looked for
// harder).
bool encode_png(const Picture& picture, int32_t half, ByteSink& sink, bool full_range = false);
bool encode_png(const Picture& picture, int32_t half, ByteSink& sink, bool full_range, DeflateWork& work,
                bool smallest = false);
bool encode_png_plain(const Picture& picture, int32_t half, ByteSink& sink, bool full_range = false);

// Appends "png" to output_name and writes the file, completely or not at
// all, through `out`; `why` gets the reason of a failure.
// A picture of no rows cannot be a PNG file: Failure::file_create with the
// reason (output_name, without its extension, gets "png"), else none.
Failure png_check(const Picture& picture, std::string& output_name, Reason* why);

Failure write_png(const Picture& picture, int32_t half, std::string& output_name, OutputFile& out,
                  Reason* why = nullptr);

}  // namespace moxcv
