#include "archive/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archive/index.h"
#include "archive/lzss.h"

namespace moxcv {

// Compressed bytes are read in blocks of this size.
constexpr size_t kReadBlock = 1 << 16;

Failure decode_entry(ArchiveFile& archive, int32_t n, DecodedEntry& entry, std::vector<uint8_t>& input, Reason* why) {
  char a[32], b[32], c[32];
  uint32_t offset = 0;
  if (Failure f = read_slot(archive, n, offset, why); f != Failure::none) {
    entry.size = 0;
    entry.offset = DecodedEntry::kNoEntry;
    return f;
  }
  if (entry.offset == offset) return Failure::none;  // a slot sharing the entry just decoded
  entry.size = 0;
  entry.offset = DecodedEntry::kNoEntry;

  EntryPlace place;
  if (Failure f = locate_entry(archive, n, offset, place, why); f != Failure::none) return f;
  const uint32_t declared = place.declared;
  const uint64_t stream_at = place.stream_at, remaining = archive.size - stream_at;

  // Only what a picture can read is decoded, and only the input that many
  // bytes can need is read.
  const uint32_t size = std::min(declared, kEntryReadable);
  if (size > entry.capacity) {
    entry.bytes.reset();
    entry.capacity = 0;
    entry.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!entry.bytes) {
      set_reason(why, "entry %d: no memory for its %s bytes", n, with_commas(size, a));
      return Failure::no_memory;
    }
    entry.capacity = size;
  }
  if (input.size() < kReadBlock) {
    try {
      input.resize(kReadBlock);
    } catch (...) {
      set_reason(why, "entry %d: no memory to read it", n);
      return Failure::no_memory;
    }
  }

  // The stream has no stored length: read it a block at a time, up to the
  // most that `size` bytes can need, until the entry is complete.
  const uint64_t end = stream_at + std::min<uint64_t>(lzss_max_input(size), remaining);
  uint64_t at = stream_at;
  size_t have = 0;
  uint32_t produced = 0;
  for (;;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kReadBlock - have, end - at));
    int64_t got = archive_read_at(archive, at, input.data() + have, want);
    if (got < 0 || static_cast<size_t>(got) != want) {
      if (got < 0)
        set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(at, a),
                   os_error_text(errno));
      else
        set_reason(why, "entry %d: the archive ended at byte %s while it was read", n, with_commas(at + got, a));
      return Failure::file_read;
    }
    at += want;
    have += want;
    bool last = at == end;
    LzssResult r = lzss_decode_part(input.data(), have, entry.bytes.get(), size, produced, last);
    produced = r.produced;
    if (r.complete) break;
    if (last) {  // the stream ends before the entry does
      set_reason(why, "entry %d: the compressed stream ends at byte %s of the archive after %s of %s bytes", n,
                 with_commas(end, a), with_commas(produced, b), with_commas(size, c));
      return Failure::file_read;
    }
    std::memmove(input.data(), input.data() + r.consumed, have - r.consumed);
    have -= r.consumed;
  }
  entry.size = size;
  entry.declared = declared;
  entry.offset = offset;
  return Failure::none;
}

}  // namespace moxcv
