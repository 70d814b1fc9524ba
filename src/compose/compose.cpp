#include "compose/compose.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace moxcv {

// Copies `count` pixel words from byte `offset` of the entry; bytes beyond
// the end of the entry read as 0.
static void copy_words(const DecodedEntry& entry, uint64_t offset, uint16_t* dst, int64_t count) {
  uint64_t bytes = 2 * static_cast<uint64_t>(count);
  uint64_t have = offset < entry.size ? std::min<uint64_t>(bytes, entry.size - offset) : 0;
  if (have) std::memcpy(dst, entry.bytes.get() + offset, have);
  std::memset(reinterpret_cast<uint8_t*>(dst) + have, 0, bytes - have);
}

static uint32_t entry_u8(const DecodedEntry& entry, uint64_t offset) {
  return offset < entry.size ? entry.bytes[offset] : 0;
}

static uint32_t entry_u16(const DecodedEntry& entry, uint64_t offset) {
  return entry_u8(entry, offset) | entry_u8(entry, offset + 1) << 8;
}

void compose_full_screen(const DecodedEntry& entry, Picture& picture) {
  picture.width = kPictureWidth;
  picture.height = 256;
  for (int32_t y = 0; y < 256; ++y) {
    uint16_t* row = picture.pixels + y * kPictureWidth;
    // The left page's last column is left out: the right page starts at
    // picture column 255, and column 511 stays black.
    copy_words(entry, kLeftPage + 512u * y, row, 255);
    copy_words(entry, kRightPage + 512u * y, row + 255, 256);
    row[511] = 0;
  }
}

void blit_rect(const DecodedEntry& entry, Picture& picture, int32_t dest_x, int32_t dest_y,
               int32_t src_x, int32_t src_y, int32_t width, int32_t height) {
  uint64_t page = src_x < 256 ? kLeftPage : kRightPage;
  uint64_t source = page + 2 * (256 * static_cast<uint64_t>(src_y) + (src_x & 0xFF));
  // Writes go to dest_y * picture width + dest_x + i on each row: a rectangle
  // that runs past the right edge carries into the next row. Only pixels of
  // the picture itself are ever read again, so anything that would land
  // beyond its last pixel (or beyond the buffer) is dropped.
  int64_t area = int64_t{picture.width} * picture.height;
  for (int32_t j = 0; j < height; ++j) {
    int64_t start = (int64_t{dest_y} + j) * picture.width + dest_x;
    if (start >= area) break;
    int64_t count = std::min<int64_t>(width, area - start);
    copy_words(entry, source + 512 * static_cast<uint64_t>(j), picture.pixels + start, count);
  }
}

// The picture's span: the records' rows widened to multiples of 8. Every
// record counts, also those the drawing pass skips. No records (or a span
// that the 16-bit alignment wraps) would give a negative height: that is an
// empty picture. A taller span is cut to the buffer.
struct TileTable {
  uint32_t count;
  uint64_t start;
  int32_t top;
};

static TileTable read_tile_table(const DecodedEntry& entry, Picture& picture) {
  TileTable t{entry_u16(entry, 10), 10 + uint64_t{entry_u16(entry, 8)}, 0};
  int32_t top = 9999, bottom = 0;
  for (uint32_t r = 0; r < t.count; ++r) {
    uint64_t at = t.start + 10 * uint64_t{r};
    int32_t dest_y = static_cast<int32_t>(entry_u16(entry, at + 2));
    top = std::min(top, dest_y);
    bottom = std::max(bottom, dest_y + static_cast<int32_t>(entry_u8(entry, at + 9)));
  }
  t.top = top & 0xFFF8;
  bottom = (bottom + 7) & 0xFFF8;
  picture.width = kPictureWidth;
  picture.height = std::clamp(bottom - t.top, 0, kPictureRows);
  std::memset(picture.pixels, 0, sizeof(uint16_t) * kPictureWidth * picture.height);
  return t;
}

struct TileRecord {
  int32_t dest_x, dest_y, src_x, src_y, width, height;
};

static TileRecord tile_record(const DecodedEntry& entry, const TileTable& t, uint32_t r) {
  uint64_t at = t.start + 10 * uint64_t{r};
  return {static_cast<int32_t>(entry_u16(entry, at)), static_cast<int32_t>(entry_u16(entry, at + 2)),
          static_cast<int32_t>(entry_u16(entry, at + 4)), static_cast<int32_t>(entry_u16(entry, at + 6)),
          static_cast<int32_t>(entry_u8(entry, at + 8)), static_cast<int32_t>(entry_u8(entry, at + 9))};
}

// A record whose destination repeats that of the record just before it in
// the table (drawn or not) is not drawn; only the destination is compared.
static bool repeats_previous(const DecodedEntry& entry, const TileTable& t, uint32_t r) {
  if (r == 0) return false;
  uint64_t at = t.start + 10 * uint64_t{r};
  return entry_u16(entry, at) == entry_u16(entry, at - 10) && entry_u16(entry, at + 2) == entry_u16(entry, at - 8);
}

void compose_tiled_in_order(const DecodedEntry& entry, Picture& picture) {
  TileTable t = read_tile_table(entry, picture);
  for (uint32_t r = 0; r < t.count; ++r) {
    if (repeats_previous(entry, t, r)) continue;
    TileRecord rec = tile_record(entry, t, r);
    blit_rect(entry, picture, rec.dest_x, rec.dest_y - t.top, rec.src_x, rec.src_y, rec.width, rec.height);
  }
}

// Drawing in table order lets later records overwrite earlier ones, so a
// table of 65,535 large records would copy 4 billion pixels for a picture
// of 135,168. Drawn from the last record back, each pixel is written once,
// by the last record that covers it, and a record needs copying only where
// no later one covered it: the same picture for a cost bounded by the
// picture. Coverage is a bit per pixel, 8 words a row, with the AND of
// every 8 rows and of every 64 rows above it, so a record that later ones
// hide is passed over in a few word tests whatever its size.
namespace {

constexpr int kWords = kPictureWidth / 64;
constexpr int kBlocks8 = (kPictureRows + 7) / 8;
constexpr int kBlocks64 = (kPictureRows + 63) / 64;
using Bits = uint64_t[kWords];

struct Coverage {
  Bits row[kBlocks8 * 8];
  Bits rows8[kBlocks8];
  Bits rows64[kBlocks64];
};

// The columns [c0, c1) of a row as masks of its 8 words.
struct Span {
  uint64_t mask[kWords];
  int k0, k1;  // the words that hold it
};

Span span_of(int32_t c0, int32_t c1) {
  Span s{};
  s.k0 = c0 >> 6;
  s.k1 = (c1 - 1) >> 6;
  for (int k = s.k0; k <= s.k1; ++k) {
    int32_t lo = std::max(c0, 64 * k) - 64 * k, hi = std::min(c1, 64 * k + 64) - 64 * k;
    s.mask[k] = (hi - lo == 64 ? ~uint64_t{0} : ((uint64_t{1} << (hi - lo)) - 1)) << lo;
  }
  return s;
}

bool covers(const Bits& bits, const Span& s) {
  uint64_t open = 0;
  for (int k = 0; k < kWords; ++k) open |= s.mask[k] & ~bits[k];
  return open == 0;
}

void and_of(Bits& out, const Bits* in, int n, const Span& s) {
  for (int k = s.k0; k <= s.k1; ++k) {
    uint64_t a = ~uint64_t{0};
    for (int i = 0; i < n; ++i) a &= in[i][k];
    out[k] = a;
  }
}

}  // namespace

// Rows [y0, y1) and columns [c0, c1) of the picture (one row's worth at
// most), showing the source whose pixel for (c0, y0) is at byte `source`.
static void paint_uncovered(const DecodedEntry& entry, Picture& picture, Coverage& cov, int32_t y0, int32_t y1,
                            int32_t c0, int32_t c1, uint64_t source) {
  const Span s = span_of(c0, c1);
  for (int32_t b64 = y0 >> 6; b64 <= (y1 - 1) >> 6; ++b64) {
    if (covers(cov.rows64[b64], s)) continue;
    bool changed64 = false;
    for (int32_t b8 = std::max(y0, 64 * b64) >> 3; b8 <= (std::min(y1, 64 * b64 + 64) - 1) >> 3; ++b8) {
      if (covers(cov.rows8[b8], s)) continue;
      bool changed = false;
      for (int32_t y = std::max(y0, 8 * b8); y < std::min(y1, 8 * b8 + 8); ++y) {
        Bits& bits = cov.row[y];
        if (covers(bits, s)) continue;
        uint64_t row_source = source + 512 * static_cast<uint64_t>(y - y0) - 2 * static_cast<uint64_t>(c0);
        for (int k = s.k0; k <= s.k1; ++k) {
          uint64_t open = s.mask[k] & ~bits[k];
          while (open) {
            int first = std::countr_zero(open);
            int run = std::countr_one(open >> first);
            int32_t x = 64 * k + first;
            copy_words(entry, row_source + 2 * static_cast<uint64_t>(x), picture.pixels + y * kPictureWidth + x, run);
            open &= run == 64 ? 0 : ~(((uint64_t{1} << run) - 1) << first);
          }
          bits[k] |= s.mask[k];
        }
        changed = true;
      }
      if (changed) and_of(cov.rows8[b8], &cov.row[8 * b8], 8, s);
      changed64 |= changed;
    }
    if (changed64) and_of(cov.rows64[b64], &cov.rows8[8 * b64], 8, s);
  }
}

void compose_tiled(const DecodedEntry& entry, Picture& picture) {
  TileTable t = read_tile_table(entry, picture);
  const int32_t height = picture.height;
  if (height == 0) return;

  // Rows past the picture count as covered: nothing is drawn there.
  static_assert(kBlocks64 * 8 >= kBlocks8);
  Coverage cov;
  for (int32_t y = 0; y < kBlocks8 * 8; ++y)
    for (int k = 0; k < kWords; ++k) cov.row[y][k] = y < height ? 0 : ~uint64_t{0};
  const Span all = span_of(0, kPictureWidth);
  for (int32_t b = 0; b < kBlocks8; ++b) and_of(cov.rows8[b], &cov.row[8 * b], 8, all);
  for (int32_t b = 0; b < kBlocks64; ++b) {
    int n = std::min(8, kBlocks8 - 8 * b);
    and_of(cov.rows64[b], &cov.rows8[8 * b], n, all);
  }

  for (uint32_t r = t.count; r-- > 0;) {
    if (repeats_previous(entry, t, r)) continue;
    TileRecord rec = tile_record(entry, t, r);
    if (rec.width == 0 || rec.height == 0) continue;
    // Row j of the rectangle is the run of picture words from
    // (dest_y - top + j) x 512 + dest_x on: past the right edge it carries
    // on into the next row. So the rectangle is up to two: columns from
    // dest_x mod 512 to the edge, and the carried part from column 0 on,
    // one row lower.
    int64_t first_row = int64_t{rec.dest_y - t.top} + (rec.dest_x >> 9);
    int32_t column = rec.dest_x & (kPictureWidth - 1);
    uint64_t page = rec.src_x < 256 ? kLeftPage : kRightPage;
    uint64_t source = page + 2 * (256 * static_cast<uint64_t>(rec.src_y) + (rec.src_x & 0xFF));
    int32_t inside = std::min(rec.width, kPictureWidth - column);
    if (first_row < height)
      paint_uncovered(entry, picture, cov, static_cast<int32_t>(first_row),
                      static_cast<int32_t>(std::min<int64_t>(first_row + rec.height, height)), column, column + inside,
                      source);
    if (inside < rec.width && first_row + 1 < height)
      paint_uncovered(entry, picture, cov, static_cast<int32_t>(first_row + 1),
                      static_cast<int32_t>(std::min<int64_t>(first_row + 1 + rec.height, height)), 0,
                      rec.width - inside, source + 2 * static_cast<uint64_t>(inside));
  }
}

}  // namespace moxcv
