// Composition in reverse: an edited picture written back into the bytes of
// the entry it was composed from, each picture pixel into the page word it
// is shown from (trace_entry).
//
// A page word shown in several places takes the one place whose colour
// changed; if several changed to different colours, the last drawn wins and
// the word counts as a conflict. A changed pixel that shows no page word
// (a margin, column 511 of a full-screen picture) cannot be stored and
// counts as dropped. Bit 15 of every page word is kept: it is no colour.
// Nothing else in the entry changes.
#pragma once

#include <cstdint>

#include "compose/compose.h"

namespace moxcv {

struct PutBackCounts {
  uint64_t changed = 0;    // picture pixels whose colour differs from the shown one
  uint64_t dropped = 0;    // of those, pixels that show no page word
  uint64_t conflicts = 0;  // page words that changed to different colours in different places
  uint64_t words = 0;      // page words written
};

// `shown` is the picture composed from `bytes` (pixel words, bit 15 as in
// the entry), `edited` the new picture of the same size (bit 15 clear);
// `bytes` (entry_size long) is changed in place. False if memory ran out.
bool put_back(const PixelSources& sources, const uint16_t* shown, const uint16_t* edited, uint8_t* bytes,
              uint32_t entry_size, PutBackCounts& counts);

}  // namespace moxcv
