// Composition in reverse: an edited picture written back into the bytes of
// the entry it was composed from, each picture pixel into the page word it
// is shown from (trace_entry).
//
// A page word shown in several places takes the one place whose colour
// changed; if several changed to different colours, the last drawn wins and
// the word counts as a conflict. A changed pixel that shows no page word
// (a margin, column 511 of a full-screen picture) cannot be stored and
// counts as dropped; so does one whose word lies in bytes composition reads
// for more than a colour (a tiled entry's table, where a page shows it):
// storing it would move or cut the picture. Bit 15 of every page word is
// kept: it is no colour. Nothing else in the entry changes.
#pragma once

#include <cstdint>

#include "compose/compose.h"

namespace moxcv {

struct PutBackCounts {
  uint64_t changed = 0;    // picture pixels whose colour differs from the shown one
  uint64_t dropped = 0;    // of those, pixels that show no page word, or a word of the table
  uint64_t in_table = 0;   // of the dropped, those whose word is part of the table
  uint64_t conflicts = 0;  // page words that changed to different colours in different places
  uint64_t lost = 0;       // changed pixels that lost such a conflict: they show another place's colour
  uint64_t words = 0;      // page words written
};

// The bytes of entry n that composition reads besides page pixels: for a
// tiled entry, its table offset and count (bytes 8 to 11) and its table;
// nothing for a full-screen one. [from, to) each, cut at the entry's size.
struct ReadBytes {
  uint32_t from[2] = {0, 0};
  uint32_t to[2] = {0, 0};
};
ReadBytes structure_bytes(int32_t n, const DecodedEntry& entry);

// `shown` is the picture composed from `bytes` (pixel words, bit 15 as in
// the entry), `edited` the new picture of the same size (bit 15 clear);
// `bytes` (entry_size long) is changed in place. False if memory ran out.
bool put_back(const PixelSources& sources, const uint16_t* shown, const uint16_t* edited, const ReadBytes& keep,
              uint8_t* bytes, uint32_t entry_size, PutBackCounts& counts);

}  // namespace moxcv
