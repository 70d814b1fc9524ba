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

// The same archive as pieces to be written one after another, for entries
// all given as streams (an empty stream is an entry of no bytes): the
// streams are not copied. The pieces point into `heads` (the index table,
// then each stored entry's fill and declared size) and into the entries'
// streams, which must outlive them. Failure::file_write for an archive of
// 4 GiB or more, Failure::no_memory, each with the reason in `why`.
struct ArchivePiece {
  const uint8_t* bytes;
  size_t size;
};
struct ArchiveLayout {
  std::vector<uint8_t> heads;
  std::vector<ArchivePiece> pieces;
  uint64_t size = 0;
};
Failure lay_out_archive(const std::vector<BuildEntry>& entries, ArchiveLayout& layout, Reason* why);

// The same, one slot at a time, for a writer that writes each entry as it
// comes: slot n placed behind the entries placed before it (slots 0 to
// n - 1 are placed first). `e` null, or sharing (same_as >= 0): the place
// of the slot it shares, slot 0 for none earlier; else a stored entry, its
// fill and declared size (e->fill + 4 bytes) then its stream.
// Failure::file_write, with the reason, if it would reach 4 GiB.
struct ArchivePlacer {
  uint32_t offsets[kEntryCount] = {};
  uint64_t size = 4 * kEntryCount;  // the archive so far
};
Failure archive_place(ArchivePlacer& placer, int32_t n, const BuildEntry* e, Reason* why);
// What goes in front of a stored entry's stream: e.fill + 4 bytes.
void archive_entry_head(const BuildEntry& e, uint8_t* head);
// The index table of the slots placed: 4 x 435 bytes.
void archive_index(const ArchivePlacer& placer, uint8_t* index);

}  // namespace moxcv
