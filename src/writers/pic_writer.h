// X68000 PIC output, 15-bit mode.
//
// Header (13 bytes): "PIC" 1A 00 00 00 00 0F, width and height as u16
// big-endian. Then a bit stream (bit_writer.h) that walks the pixels in
// buffer order, rows running on into each other, and codes only change
// points, pixels whose colour differs from the pixel before (the "pixel"
// before the first is colour 0). For each change point:
//
//   run length   distance from the previous coded change point (the first is
//                counted from a position -1 before the picture)
//   colour       1 + 7-bit index into a 128-colour cache, or 0 + 15-bit colour
//   chain        0, or 1 + one link per row below + 000, where a link is a
//                change point of the same colour at the same column (10), one
//                left (01), one right (11), two left (0010) or two right (0011)
//                of the link above; linked points are not coded again
//
// then a final run length to one past the last pixel and 39 zero bits, of
// which only the complete 32-bit words reach the file.
//
// Colours are GRB words: green bits 15-11, red 10-6, blue 5-1; bit 0 is the
// encoder's mark bit for "change point not yet coded or linked".
#pragma once

#include <cstdint>
#include <string>

#include "compose/picture.h"
#include "failure.h"
#include "writers/byte_sink.h"
#include "writers/output_file.h"

namespace moxcv {

// The 128 most recently used colours, in a ring from least to most recently
// used; the entry after `head` is the next to be replaced. Lookups go by
// ascending index, not along the ring.
struct ColourCache {
  uint16_t colour[128];
  uint8_t previous[128];
  uint8_t next[128];
  int32_t head;
  // For the lookup without a scan. A colour is added only when no entry
  // holds it, so only colour 0, which every entry starts with, can sit in
  // several entries: a mask of those, and for every other colour (by its
  // 15 bits) the one entry holding it, or 128.
  uint64_t zero_entries[2];
  uint8_t entry_of[1 << 15];
};

void colour_cache_init(ColourCache& cache);
// The lowest index holding colour, or 128.
int32_t colour_cache_find(const ColourCache& cache, int32_t colour);
// Makes index k (or, for k == 128, the replaced entry, now holding colour)
// the most recently used.
void colour_cache_use(ColourCache& cache, int32_t k, int32_t colour);

// Rewrites the picture's pixel words as GRB words in place. At half width
// each pair of neighbours becomes one word with channels floor((a + b) / 2),
// packed from the start of the buffer, and the width is halved.
void convert_to_grb(Picture& picture, int32_t half);
// The plain form of convert_to_grb, which the fast form must equal.
void convert_to_grb_plain(Picture& picture, int32_t half);

// Converts the picture (in place) and writes the whole PIC file.
void encode_pic(Picture& picture, int32_t half, ByteSink& sink);
// encode_pic is built twice: for BMI2 where the processor has it
// (pic_encoder_has_bmi2), and in this portable form everywhere else.
void encode_pic_portable(Picture& picture, int32_t half, ByteSink& sink);
bool pic_encoder_has_bmi2();
// The plain form of encode_pic, which the fast form must equal byte for
// byte: each field written on its own, each candidate link tried in turn.
void encode_pic_plain(Picture& picture, int32_t half, ByteSink& sink);

// Appends "pic" to output_name and writes the file, completely or not at all, through `out`;
// `why` gets the reason of a failure.
Failure write_pic(Picture& picture, int32_t half, std::string& output_name, OutputFile& out,
                 Reason* why = nullptr);

}  // namespace moxcv
