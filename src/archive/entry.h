// Decoding one entry of the picture archive: found through the index
// (index.h), its LZSS stream (lzss.h) is read and decoded into a block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/archive_file.h"
#include "archive/index.h"
#include "failure.h"

namespace moxcv {

// The furthest a picture ever reads into its decoded entry: a tile table
// can start at 10 + 65,535 and hold 65,535 records of 10 bytes, so it ends
// before byte 720,895 (the pages end at 270,328). No output byte depends on
// anything later, so an entry is decoded only up to here, however large
// its declared size: a damaged size costs no more than this.
constexpr uint32_t kEntryReadable = 10 + 65535 + 10 * 65535;

// The piece of a compressed stream read at a time: a busy full-screen
// stream is over 280 KB.
constexpr size_t kReadPiece = 64 * 1024;

// One decompressed entry: its first `size` bytes, which are the entry up to
// kEntryReadable. The block is kept from entry to entry and grows only when
// an entry needs more, so a run allocates once instead of once per entry.
struct DecodedEntry {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;       // bytes decoded: the declared size, at most the limit
  uint32_t limit = 0;      // the limit they were decoded to
  uint32_t capacity = 0;
  uint32_t declared = 0;   // the declared size
  uint64_t offset = kNoEntry;     // the slot's entry offset these bytes were decoded for
  uint64_t stream_at = kNoEntry;  // where their stream starts: one stored entry, whatever fill leads to it
  uint64_t stream_end = 0;        // one past the last stream byte the decoder read for them
  FillSeen fill;                  // the archive's fill bytes stepped over so far
  static constexpr uint64_t kNoEntry = ~uint64_t{0};
};

// Reads entry n (0..434) into `entry`, replacing what it held: its first
// `limit` bytes, or all of it if it is shorter (a picture needs no more
// than kEntryReadable; moxpak, which stores entries back, all of them). If
// `entry` already holds the entry that n's offset leads to (slots that
// share one entry, also through different fill bytes) to the same limit,
// it is kept as it is. `input` is a buffer for the
// compressed bytes, read in pieces of kReadPiece bytes, kept by the caller
// so that it can be reused from entry to entry.
//
// Returns Failure::file_read for a damaged archive (a slot, offset or size
// beyond the end, fill bytes up to the end, a declared size larger than the
// rest of the file can expand to, a stream that ends before the entry (or
// its first kEntryReadable bytes) is complete, a read error), and
// Failure::no_memory for a declared size of 0 or a block that
// cannot be allocated.
// `why`, if given, receives the reason of a failure.
Failure decode_entry(ArchiveFile& archive, int32_t n, DecodedEntry& entry, std::vector<uint8_t>& input,
                     Reason* why = nullptr, uint32_t limit = kEntryReadable);

}  // namespace moxcv
