#include "compose/compose.h"

#include <algorithm>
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

void compose_tiled(const DecodedEntry& entry, Picture& picture) {
  uint32_t count = entry_u16(entry, 10);
  uint64_t table = 10 + uint64_t{entry_u16(entry, 8)};
  auto field = [&](uint32_t record, uint32_t at) { return entry_u16(entry, table + 10 * uint64_t{record} + at); };
  auto field8 = [&](uint32_t record, uint32_t at) { return entry_u8(entry, table + 10 * uint64_t{record} + at); };

  // The picture spans the records' rows, widened to multiples of 8. Every
  // record counts, also those the drawing pass skips.
  int32_t top = 9999, bottom = 0;
  for (uint32_t r = 0; r < count; ++r) {
    int32_t dest_y = static_cast<int32_t>(field(r, 2));
    top = std::min(top, dest_y);
    bottom = std::max(bottom, dest_y + static_cast<int32_t>(field8(r, 9)));
  }
  top &= 0xFFF8;
  bottom = (bottom + 7) & 0xFFF8;

  // No records (or a span the 16-bit alignment wraps) would give a negative
  // height: that is an empty picture. A taller span is cut to the buffer.
  picture.width = kPictureWidth;
  picture.height = std::clamp(bottom - top, 0, kPictureRows);
  std::memset(picture.pixels, 0, sizeof(uint16_t) * kPictureWidth * picture.height);

  // A record whose destination repeats that of the record just before it is
  // not drawn; only the destination is compared.
  int32_t prev_x = -1, prev_y = -1;
  for (uint32_t r = 0; r < count; ++r) {
    int32_t dest_x = static_cast<int32_t>(field(r, 0));
    int32_t rel_y = static_cast<int32_t>(field(r, 2)) - top;
    if (dest_x == prev_x && rel_y == prev_y) continue;
    blit_rect(entry, picture, dest_x, rel_y, static_cast<int32_t>(field(r, 4)), static_cast<int32_t>(field(r, 6)),
              static_cast<int32_t>(field8(r, 8)), static_cast<int32_t>(field8(r, 9)));
    prev_x = dest_x;
    prev_y = rel_y;
  }
}

}  // namespace moxcv
