#include "compose/compose.h"

#include "little_endian.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace moxcv {

// Copies `count` pixel words (little-endian in the entry) from byte
// `offset` of the entry; bytes beyond the end of the entry read as 0.
static void copy_words(const DecodedEntry& entry, uint64_t offset, uint16_t* dst, int64_t count) {
  uint64_t words = static_cast<uint64_t>(count);
  uint64_t have = offset < entry.size ? std::min<uint64_t>(words, (entry.size - offset) / 2) : 0;
  if (have) load_u16le_words(dst, entry.bytes.get() + offset, have);
  // A word cut by the end of the entry keeps its low byte.
  if (have < words && offset + 2 * have < entry.size) {
    dst[have] = entry.bytes[offset + 2 * have];
    ++have;
  }
  for (uint64_t i = have; i < words; ++i) dst[i] = 0;
}

static uint32_t entry_u8(const DecodedEntry& entry, uint64_t offset) {
  return offset < entry.size ? entry.bytes[offset] : 0;
}

static uint32_t entry_u16(const DecodedEntry& entry, uint64_t offset) {
  if (offset + 2 <= entry.size) return entry.bytes[offset] | uint32_t{entry.bytes[offset + 1]} << 8;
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

uint32_t tile_record_count(const DecodedEntry& entry) { return entry_u16(entry, 10); }

// The picture's span: the records' rows widened to multiples of 8. Every
// record counts, also those the drawing pass skips. No records (or a span
// that the 16-bit alignment wraps) would give a negative height: that is an
// empty picture. A taller span is cut to the buffer.
struct TileTable {
  uint32_t count;
  uint64_t start;
  int32_t top;
  int32_t height;
};

static TileTable read_tile_table(const DecodedEntry& entry) {
  TileTable t{entry_u16(entry, 10), 10 + uint64_t{entry_u16(entry, 8)}, 0, 0};
  int32_t top = 9999, bottom = 0;
  for (uint32_t r = 0; r < t.count; ++r) {
    uint64_t at = t.start + 10 * uint64_t{r};
    int32_t dest_y = static_cast<int32_t>(entry_u16(entry, at + 2));
    top = std::min(top, dest_y);
    bottom = std::max(bottom, dest_y + static_cast<int32_t>(entry_u8(entry, at + 9)));
  }
  t.top = top & 0xFFF8;
  bottom = (bottom + 7) & 0xFFF8;
  t.height = std::clamp(bottom - t.top, 0, kPictureRows);
  return t;
}

// A cleared picture of the table's size.
static TileTable start_tiled(const DecodedEntry& entry, Picture& picture) {
  TileTable t = read_tile_table(entry);
  picture.width = kPictureWidth;
  picture.height = t.height;
  std::memset(picture.pixels, 0, sizeof(uint16_t) * kPictureWidth * picture.height);
  return t;
}

struct TileRecord {
  int32_t dest_x, dest_y, src_x, src_y, width, height;
};

static TileRecord tile_record(const DecodedEntry& entry, const TileTable& t, uint32_t r) {
  uint64_t at = t.start + 10 * uint64_t{r};
  if (at + 10 <= entry.size) {
    const uint8_t* p = entry.bytes.get() + at;
    return {p[0] | p[1] << 8, p[2] | p[3] << 8, p[4] | p[5] << 8, p[6] | p[7] << 8, p[8], p[9]};
  }
  return {static_cast<int32_t>(entry_u16(entry, at)), static_cast<int32_t>(entry_u16(entry, at + 2)),
          static_cast<int32_t>(entry_u16(entry, at + 4)), static_cast<int32_t>(entry_u16(entry, at + 6)),
          static_cast<int32_t>(entry_u8(entry, at + 8)), static_cast<int32_t>(entry_u8(entry, at + 9))};
}

// A record whose destination repeats that of the record just before it in
// the table (drawn or not) is not drawn; only the destination is compared.
static bool repeats_previous(const DecodedEntry& entry, const TileTable& t, uint32_t r) {
  if (r == 0) return false;
  uint64_t at = t.start + 10 * uint64_t{r};
  if (at + 4 <= entry.size) {
    const uint8_t* p = entry.bytes.get() + at;
    return std::memcmp(p, p - 10, 4) == 0;
  }
  return entry_u16(entry, at) == entry_u16(entry, at - 10) && entry_u16(entry, at + 2) == entry_u16(entry, at - 8);
}

void compose_tiled_in_order(const DecodedEntry& entry, Picture& picture) {
  TileTable t = start_tiled(entry, picture);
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
// picture.
//
// Coverage is a bit per pixel, 8 words a row. For any run of rows it must
// tell in a few word tests whether they are covered across a span of
// columns, so that a record that later ones hide costs next to nothing
// whatever its size: beside the rows it keeps, for each row, the AND of the
// rows from the start of its block of 8 up to it (head) and from it to the
// block's end (tail), and the same over the blocks of 8 within each block
// of 64. Rows [y0, y1) are then the tail of y0's block, the head of
// (y1 - 1)'s, and the blocks between, which are in turn a tail, a head and
// whole blocks of 64.
namespace {

constexpr int kWords = kPictureWidth / 64;
constexpr int kBlocks8 = (kPictureRows + 7) / 8;  // 33
struct alignas(64) Bits {
  uint64_t w[kWords];
};

struct Coverage {
  Bits row[kBlocks8 * 8];
  Bits head8[kBlocks8 * 8], tail8[kBlocks8 * 8];  // within blocks of 8 rows
  Bits head64[kBlocks8], tail64[kBlocks8];        // within blocks of 8 blocks
};

// The columns [c0, c1) of a row as masks of its 8 words.
using Span = Bits;

// below[c]: the columns left of c, for every c from 0 to 512; a span is
// then one AND NOT of two rows of the table.
struct Below {
  Bits row[kPictureWidth + 1];
};

constexpr Below make_below() {
  Below b{};
  for (int32_t c = 0; c <= kPictureWidth; ++c)
    for (int k = 0; k < kWords; ++k) {
      int32_t n = std::clamp(c - 64 * k, 0, 64);
      b.row[c].w[k] = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    }
  return b;
}

constexpr Below kBelow = make_below();

Span span_of(int32_t c0, int32_t c1) {
  Span s;
  for (int k = 0; k < kWords; ++k) s.w[k] = kBelow.row[c1].w[k] & ~kBelow.row[c0].w[k];
  return s;
}

// Whether every column of the span is covered: the test that runs for
// every piece of a record, written for the compiler's vector lanes (eight
// words, two at a time, no branch).
bool covers(const Bits& bits, const Span& s) {
  typedef uint64_t Lanes __attribute__((vector_size(16)));
  Lanes open = {0, 0};
  for (int k = 0; k < kWords; k += 2) {
    Lanes m, b;
    std::memcpy(&m, &s.w[k], sizeof m);
    std::memcpy(&b, &bits.w[k], sizeof b);
    open |= m & ~b;
  }
  return (open[0] | open[1]) == 0;
}

// Whether no column of the span is covered yet.
bool no_column_covered(const Bits& bits, const Span& s) {
  uint64_t hit = 0;
  for (int k = 0; k < kWords; ++k) hit |= s.w[k] & bits.w[k];
  return hit == 0;
}

Bits and_of(const Bits& a, const Bits& b) {
  Bits c;
  for (int k = 0; k < kWords; ++k) c.w[k] = a.w[k] & b.w[k];
  return c;
}

// The AND of every row in [y0, y1), y0 < y1: the rows covered in every
// one of them. Pieces are ANDed word by word and tested once.
// (Inlined: it runs once for every record, and most records end here.)
[[gnu::always_inline]] inline Bits rows_and(const Coverage& cov, int32_t y0, int32_t y1) {
  int32_t b0 = y0 >> 3, b1 = (y1 - 1) >> 3;
  if (b0 == b1) {
    if (y0 == 8 * b0) return cov.head8[y1 - 1];
    if (y1 == 8 * b0 + 8) return cov.tail8[y0];
    Bits a = cov.row[y0];
    for (int32_t y = y0 + 1; y < y1; ++y) a = and_of(a, cov.row[y]);
    return a;
  }
  Bits a = and_of(cov.tail8[y0], cov.head8[y1 - 1]);
  // The whole blocks of 8 between: a tail and a head of blocks of 64 and
  // the blocks of 64 between them, or, within one block of 64, each.
  int32_t m0 = b0 + 1, m1 = b1 - 1;
  if (m0 > m1) return a;
  if (m0 >> 3 == m1 >> 3) {
    for (int32_t b = m0; b <= m1; ++b) a = and_of(a, cov.tail8[8 * b]);
    return a;
  }
  a = and_of(a, and_of(cov.tail64[m0], cov.head64[m1]));
  for (int32_t b = (m0 >> 3) + 1; b < m1 >> 3; ++b) a = and_of(a, cov.tail64[8 * b]);
  return a;
}

[[gnu::always_inline]] inline bool rows_covered(const Coverage& cov, int32_t y0, int32_t y1, const Span& s) {
  return covers(rows_and(cov, y0, y1), s);
}

// After rows of block of 8 `b` changed.
void update_block8(Coverage& cov, int32_t b) {
  const Bits* row = &cov.row[8 * b];
  cov.head8[8 * b] = row[0];
  for (int i = 1; i < 8; ++i) cov.head8[8 * b + i] = and_of(cov.head8[8 * b + i - 1], row[i]);
  cov.tail8[8 * b + 7] = row[7];
  for (int i = 6; i >= 0; --i) cov.tail8[8 * b + i] = and_of(cov.tail8[8 * b + i + 1], row[i]);
}

// After blocks of 8 within block of 64 `b64` changed.
void update_block64(Coverage& cov, int32_t b64) {
  int32_t first = 8 * b64, last = std::min(kBlocks8, first + 8) - 1;
  cov.head64[first] = cov.tail8[8 * first];
  for (int32_t b = first + 1; b <= last; ++b) cov.head64[b] = and_of(cov.head64[b - 1], cov.tail8[8 * b]);
  cov.tail64[last] = cov.tail8[8 * last];
  for (int32_t b = last - 1; b >= first; --b) cov.tail64[b] = and_of(cov.tail64[b + 1], cov.tail8[8 * b]);
}

}  // namespace

// Rows [y0, y1) and columns [c0, c1) of the picture (one row's worth at
// most), showing the source whose pixel for (c0, y0) is at byte `source`:
// copies the pixels that no later record covered and marks them covered.
static void paint_uncovered(const DecodedEntry& entry, Picture& picture, Coverage& cov, int32_t y0, int32_t y1,
                            int32_t c0, int32_t c1, uint64_t source) {
  const Span s = span_of(c0, c1);
  if (rows_covered(cov, y0, y1, s)) return;
  uint64_t changed = 0;  // blocks of 8 with rows painted
  for (int32_t b64 = y0 >> 6; b64 <= (y1 - 1) >> 6; ++b64) {
    int32_t p0 = std::max(y0, 64 * b64), p1 = std::min(y1, 64 * b64 + 64);
    if (rows_covered(cov, p0, p1, s)) continue;
    for (int32_t b8 = p0 >> 3; b8 <= (p1 - 1) >> 3; ++b8) {
      int32_t q0 = std::max(p0, 8 * b8), q1 = std::min(p1, 8 * b8 + 8);
      if (rows_covered(cov, q0, q1, s)) continue;
      for (int32_t y = q0; y < q1; ++y) {
        Bits& bits = cov.row[y];
        if (covers(bits, s)) continue;
        uint64_t row_source = source + 512 * static_cast<uint64_t>(y - y0) - 2 * static_cast<uint64_t>(c0);
        uint16_t* line = picture.pixels + y * kPictureWidth;
        if (no_column_covered(bits, s)) {
          // Nothing later lies over this row of the record, as for most
          // tiles of a picture: one copy.
          copy_words(entry, row_source + 2 * static_cast<uint64_t>(c0), line + c0, c1 - c0);
        } else {
          for (int k = c0 >> 6; k <= (c1 - 1) >> 6; ++k) {
            uint64_t open = s.w[k] & ~bits.w[k];
            while (open) {
              int first = std::countr_zero(open);
              int run = std::countr_one(open >> first);
              int32_t x = 64 * k + first;
              copy_words(entry, row_source + 2 * static_cast<uint64_t>(x), line + x, run);
              open &= run == 64 ? 0 : ~(((uint64_t{1} << run) - 1) << first);
            }
          }
        }
        for (int k = c0 >> 6; k <= (c1 - 1) >> 6; ++k) bits.w[k] |= s.w[k];
        changed |= uint64_t{1} << b8;
      }
    }
  }
  for (uint64_t c = changed; c; c &= c - 1) update_block8(cov, std::countr_zero(c));
  for (int32_t b64 = 0; b64 * 8 < kBlocks8; ++b64)
    if ((changed >> (8 * b64)) & 0xFF) update_block64(cov, b64);
}

void compose_tiled_last_first(const DecodedEntry& entry, Picture& picture) {
  TileTable t = start_tiled(entry, picture);
  const int32_t height = picture.height;
  if (height == 0) return;

  // Rows past the picture count as covered: nothing is drawn there.
  Coverage cov;
  for (int32_t y = 0; y < kBlocks8 * 8; ++y)
    for (int k = 0; k < kWords; ++k) cov.row[y].w[k] = y < height ? 0 : ~uint64_t{0};
  for (int32_t b = 0; b < kBlocks8; ++b) update_block8(cov, b);
  for (int32_t b64 = 0; b64 * 8 < kBlocks8; ++b64) update_block64(cov, b64);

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

// Drawing in table order costs the records' area, drawing from the last
// back a little more a pixel but never more than the picture: the first
// wherever the records cover the picture only a few times over, as a real
// picture's tiles do; the second where they would cost more.
void compose_tiled(const DecodedEntry& entry, Picture& picture) {
  constexpr uint64_t kInOrderArea = 4 * uint64_t{kPictureWidth} * kPictureRows;
  const uint32_t count = entry_u16(entry, 10);
  const TileTable t{count, 10 + uint64_t{entry_u16(entry, 8)}, 0, 0};
  uint64_t area = 0;
  for (uint32_t r = 0; r < count && area <= kInOrderArea; ++r) {
    if (repeats_previous(entry, t, r)) continue;
    uint64_t at = t.start + 10 * uint64_t{r};
    area += entry_u8(entry, at + 8) * entry_u8(entry, at + 9);
  }
  if (area <= kInOrderArea)
    compose_tiled_in_order(entry, picture);
  else
    compose_tiled_last_first(entry, picture);
}

void compose_entry(int32_t n, const DecodedEntry& entry, Picture& picture) {
  if (is_full_screen(n))
    compose_full_screen(entry, picture);
  else
    compose_tiled(entry, picture);
}

// The word at `offset` if the whole of it lies in the entry.
static uint32_t source_word(const DecodedEntry& entry, uint64_t offset) {
  return offset + 2 <= entry.size ? static_cast<uint32_t>(offset) : kNoSource;
}

static void trace_full_screen(const DecodedEntry& entry, PixelSources& sources) {
  sources.width = kPictureWidth;
  sources.height = 256;
  for (int32_t y = 0; y < 256; ++y) {
    uint32_t* row = sources.offset + y * kPictureWidth;
    for (int32_t x = 0; x < 255; ++x) row[x] = source_word(entry, kLeftPage + 512u * y + 2u * x);
    for (int32_t x = 0; x < 256; ++x) row[255 + x] = source_word(entry, kRightPage + 512u * y + 2u * x);
    row[511] = kNoSource;
  }
  std::fill(sources.record, sources.record + 256 * kPictureWidth, 0u);
}

// Records from the last back, each pixel claimed by the first record that
// reaches it, so by the last one drawn there. Claimed pixels are skipped
// through `next`, which leads from a pixel to the first unclaimed one at or
// after it (with path halving), so that a record hidden by later ones costs
// one step per row.
static void trace_tiled(const DecodedEntry& entry, PixelSources& sources, std::vector<uint32_t>& next) {
  TileTable t = read_tile_table(entry);
  sources.width = kPictureWidth;
  sources.height = t.height;
  const uint32_t area = static_cast<uint32_t>(kPictureWidth * t.height);
  std::fill(sources.offset, sources.offset + area, kNoSource);
  std::fill(sources.record, sources.record + area, 0u);
  next.resize(area + 1);
  for (uint32_t p = 0; p <= area; ++p) next[p] = p;
  auto unclaimed = [&](uint32_t p) {
    while (next[p] != p) p = next[p] = next[next[p]];
    return p;
  };
  for (uint32_t r = t.count; r-- > 0;) {
    if (repeats_previous(entry, t, r)) continue;
    TileRecord rec = tile_record(entry, t, r);
    uint64_t page = rec.src_x < 256 ? kLeftPage : kRightPage;
    uint64_t source = page + 2 * (256 * static_cast<uint64_t>(rec.src_y) + (rec.src_x & 0xFF));
    // As blit_rect: rows run on past the right edge, and stop at the
    // picture's last pixel.
    for (int32_t j = 0; j < rec.height; ++j) {
      int64_t start = (int64_t{rec.dest_y} - t.top + j) * kPictureWidth + rec.dest_x;
      if (start >= area) break;
      uint32_t end = static_cast<uint32_t>(std::min<int64_t>(start + rec.width, area));
      for (uint32_t p = unclaimed(static_cast<uint32_t>(start)); p < end; p = unclaimed(p)) {
        sources.offset[p] = source_word(entry, source + 512 * static_cast<uint64_t>(j) + 2 * (p - start));
        sources.record[p] = r;
        next[p] = p + 1;
      }
    }
  }
}

void trace_entry(int32_t n, const DecodedEntry& entry, PixelSources& sources) {
  if (is_full_screen(n)) {
    trace_full_screen(entry, sources);
  } else {
    std::vector<uint32_t> next;
    trace_tiled(entry, sources, next);
  }
}

}  // namespace moxcv
