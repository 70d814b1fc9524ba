// Tile tables for test entries, written the one way the format has:
// bytes 8-9 hold the table's offset (it starts at 10 + that), bytes 10-11
// the record count, and each record is dest_x, dest_y, src_x, src_y (u16
// little-endian) and width, height (one byte each).
#pragma once

#include <cstdint>
#include <vector>

namespace moxcv_testing {

struct TileRecord {
  uint32_t dest_x, dest_y, src_x, src_y, width, height;
};

// Writes the offset, the count and the records into `entry`, which must be
// large enough to hold them.
void put_tile_table(std::vector<uint8_t>& entry, uint32_t table_offset, const std::vector<TileRecord>& records);

}  // namespace moxcv_testing
