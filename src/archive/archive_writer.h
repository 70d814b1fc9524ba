// Laying out a picture archive (index.h read backwards): the 435-slot
// index table, then each stored entry as optional fill bytes (0xFF), its
// declared size (u32 little-endian) and its LZSS stream.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/index.h"
#include "failure.h"

namespace moxcv {

struct BuildEntry {
  std::vector<uint8_t> decoded;  // the entry's bytes, compressed by the writer
  std::vector<uint8_t> stream;   // if not empty: used as the stream as it stands
  uint32_t declared = 0;         // with `stream`: the declared size to write
  uint32_t fill = 0;             // fill bytes in front of the declared size
  int32_t same_as = -1;          // >= 0: share that earlier slot's entry, store nothing
};

// Offsets are 32 bits: an archive ends before 4 GiB.
constexpr uint64_t kArchiveLimit = uint64_t{1} << 32;

// Slot n takes entries[n]; slots past the end of `entries` share slot 0.
// Entries are stored in slot order. An entry whose size is 255 mod 256
// would have a declared size starting with 0xFF, which a reader takes for
// fill, so it is stored with one more byte, a 0: bytes past an entry's end
// read as 0, so no picture changes.
// Failure::no_memory, or Failure::file_write for an archive of 4 GiB or
// more, with the reason in `why`.
Failure build_archive(const std::vector<BuildEntry>& entries, std::vector<uint8_t>& archive, Reason* why);

}  // namespace moxcv
