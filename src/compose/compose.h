// Turning a decoded entry into a picture.
//
// A decoded entry, as composition reads it (byte offsets, u16 little-endian):
//
//   8        2        tile table offset: the table starts at 10 + this
//   10       2        tile record count
//   10+off   10 each  tile records, in drawing order
//   8156     131072   left page:  256 rows of 256 pixel words
//   139256   131072   right page: the same, 28 bytes after the left one
//
// The two pages side by side form the 512-column source sheet that tile
// records address: columns 0..255 are the left page, 256..511 the right.
//
// Tile record (10 bytes): dest_x u16, dest_y u16, src_x u16, src_y u16,
// width u8, height u8.
//
// Entries 0..9 are full-screen pictures (the two pages side by side), the
// others are assembled from their tile table. Bytes past the end of a short
// entry read as 0, and no write ever leaves the picture, so any entry is
// drawn safely; entries within the format's limits come out exactly.
#pragma once

#include <cstdint>

#include "archive/entry.h"
#include "compose/picture.h"

namespace moxcv {

constexpr uint32_t kLeftPage = 0x1FDC;    // 8156
constexpr uint32_t kRightPage = 0x21FF8;  // 139256
constexpr uint32_t kPageBytes = 2 * 256 * 256;
constexpr uint32_t kPagesEnd = kRightPage + kPageBytes;  // 270328 (0x41FF8): a full-screen entry's size

// Entries 0 to 9 are full-screen pictures, the others tiled: the choice is
// made here and nowhere else.
constexpr int32_t kFullScreenEntries = 10;
constexpr bool is_full_screen(int32_t n) { return n < kFullScreenEntries; }

// The tile record count at bytes 10-11 (0 for an entry too short to hold it).
uint32_t tile_record_count(const DecodedEntry& entry);

// Composes entry n's picture, full-screen or tiled as its number says.
void compose_entry(int32_t n, const DecodedEntry& entry, Picture& picture);

// The furthest byte a picture reads is the decoder's bound.
static_assert(kPagesEnd <= kEntryReadable);

void compose_full_screen(const DecodedEntry& entry, Picture& picture);

// The tiled picture, in one of two forms that give the same picture: in
// table order where the drawn records' area is at most four pictures'
// worth, else from the last record back.
void compose_tiled(const DecodedEntry& entry, Picture& picture);
// The plain form: every drawn record through blit_rect, in table order,
// later ones overwriting earlier ones. Its cost is the records' area.
void compose_tiled_in_order(const DecodedEntry& entry, Picture& picture);
// Records drawn from the last back, each pixel once, by the last drawn
// record that covers it: the same picture as table order, at a cost
// bounded by the picture's size whatever the table holds.
void compose_tiled_last_first(const DecodedEntry& entry, Picture& picture);

// Where each pixel of entry n's picture comes from, for putting an edited
// picture back: the byte offset in the entry of the pixel word it shows,
// or kNoSource where it shows none (the margins of a tiled picture, column
// 511 of a full-screen one, a word past the end of the entry), and the
// number of the tile record that drew it (0 for a full-screen picture).
// The same rules as compose_entry: the last drawn record wins, a record
// that repeats its predecessor's destination is not drawn.
constexpr uint32_t kNoSource = ~uint32_t{0};
struct PixelSources {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t offset[kPictureWidth * kPictureRows];
  uint32_t record[kPictureWidth * kPictureRows];
};
// Its cost is bounded by the picture and the table's rows, however the
// records overlap.
void trace_entry(int32_t n, const DecodedEntry& entry, PixelSources& sources);

// Copies a width x height rectangle at (src_x, src_y) of the source sheet to
// (dest_x, dest_y) of the picture, with the picture's width as row length.
void blit_rect(const DecodedEntry& entry, Picture& picture, int32_t dest_x, int32_t dest_y,
               int32_t src_x, int32_t src_y, int32_t width, int32_t height);

}  // namespace moxcv
