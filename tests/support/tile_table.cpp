/*
 * Writes a tile table into an entry buffer, the two header fields first and then ten bytes per
 * record, without resizing it.
 */
#include "tile_table.h"

#include <cstddef>

#include "archive_fixture.h"

namespace moxcv_testing {

using moxcv_testing::put_u16le_at;

void put_tile_table(std::vector<uint8_t>& entry, uint32_t table_offset, const std::vector<TileRecord>& records) {
  put_u16le_at(entry, 8, table_offset);
  put_u16le_at(entry, 10, static_cast<uint32_t>(records.size()));
  // An offset of 2 puts the first record at byte 12, right after the count.
  std::size_t at = 10 + std::size_t{table_offset};
  for (const TileRecord& r : records) {
    put_u16le_at(entry, at, r.dest_x);
    put_u16le_at(entry, at + 2, r.dest_y);
    put_u16le_at(entry, at + 4, r.src_x);
    put_u16le_at(entry, at + 6, r.src_y);
    entry[at + 8] = static_cast<uint8_t>(r.width);
    entry[at + 9] = static_cast<uint8_t>(r.height);
    at += 10;
  }
}

}  // namespace moxcv_testing
