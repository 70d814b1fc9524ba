// Writes pic.pak archives: the 435-slot index table, then each entry as
// optional fill bytes (0xFF), its declared size (u32 little-endian) and its
// LZSS stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moxcv_tools {

constexpr int kSlots = 435;

struct BuildEntry {
  std::vector<uint8_t> decoded;  // the entry's bytes, compressed by the builder
  std::vector<uint8_t> stream;   // if not empty: used as the stream as it stands
  uint32_t declared = 0;         // with `stream`: the declared size to write
  uint32_t fill = 0;             // fill bytes in front of the declared size
  int32_t same_as = -1;          // >= 0: share that slot's offset, store nothing
};

// Slot n takes entries[n]; slots past the end of `entries` share slot 0.
std::vector<uint8_t> build_archive(const std::vector<BuildEntry>& entries);

// Little-endian numbers written into a byte buffer at `at`, for building
// entries, archives and damaged copies of them.
void put_u16le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void put_u32le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

// The entry offset that slot n of an archive holds.
uint32_t slot_offset(const std::vector<uint8_t>& archive, int n);

}  // namespace moxcv_tools
