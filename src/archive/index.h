// The picture archive's index: where entry n is and how large it says it is.
//
//   0              4 x 435   index table: slot n (at 4 x n) = offset of entry n
//   entry offset   0 or more fill bytes 0xFF
//   then           4         declared size (u32 little-endian; its first byte
//                            is never 0xFF, or it would count as fill)
//   then           ...       the LZSS stream (lzss.h), as long as it needs
//
// All numbers little-endian. No signature, version or entry count.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "failure.h"

namespace moxcv {

constexpr int32_t kEntryCount = 435;

uint32_t read_u32le(const uint8_t* p);

// The entry offset that slot n (0..434) holds. Failure::file_read (with
// `why`) for a slot past the end of the archive or a read error.
Failure read_slot(ArchiveFile& archive, int32_t n, uint32_t& offset, Reason* why);

// Where an entry's stream starts and its declared size.
struct EntryPlace {
  uint32_t declared = 0;
  uint64_t stream_at = 0;
};

// The runs of fill bytes stepped over so far, in ascending order: bytes
// [from, to) of each are all 0xFF, and `to` is the first byte that is not
// (or the end of the archive). Many slots may start inside one run (an
// archive of 16 MiB of fill with a slot every 4 KiB), or in turn inside
// several: kept from slot to slot, the runs let each byte of fill be read
// once, not once for every slot that starts before it.
struct FillSeen {
  static constexpr int kRuns = 512;  // more than a pass over the index adds
  uint64_t from[kRuns], to[kRuns];
  int count = 0;
};

// Steps over the fill bytes at `offset`, reads the declared size and checks
// it against what the rest of the file could hold. Failure::file_read for
// an offset past the end, fill bytes to the end, a size cut off, a size the
// rest cannot hold or a read error (said in the system's words, with the
// byte); Failure::no_memory for a size of 0 (such an entry gets no block).
// Entry n only names the entry in `why`. `seen`, if given, holds the fill runs
// of earlier calls on the same archive, and gains this one's.
Failure locate_entry(ArchiveFile& archive, int32_t n, uint32_t offset, EntryPlace& place, Reason* why,
                     FillSeen* seen = nullptr);

// Where the stored bytes of the entry at `offset` end, if entries are stored
// in order: the first offset after `offset` that another slot holds, or the
// end of the archive. The format does not promise it (a stream may run on
// into another entry), so it is a good first guess, not a bound. False on
// a read error.
bool next_entry_start(ArchiveFile& archive, uint64_t offset, uint64_t& next);

}  // namespace moxcv
