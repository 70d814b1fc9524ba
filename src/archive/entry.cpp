#include "archive/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archive/index.h"
#include "archive/lzss.h"

namespace moxcv {

// Reads archive bytes [at, at + want) into input from byte `kept` on; the
// buffer is made kReadPiece bytes the first time.
static Failure read_stream(ArchiveFile& archive, int32_t n, uint64_t at, size_t kept, size_t want,
                           std::vector<uint8_t>& input, Reason* why) {
  char a[32];
  if (input.size() < kReadPiece) {
    try {
      input.resize(kReadPiece);
    } catch (...) {
      set_reason(why, "entry %d: no memory to read its compressed bytes", n);
      return Failure::no_memory;
    }
  }
  int64_t got = archive_read_at(archive, at, input.data() + kept, want);
  if (got >= 0 && static_cast<size_t>(got) == want) return Failure::none;
  if (got < 0)
    set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(at, a),
               os_error_text(errno));
  else
    set_reason(why, "entry %d: the archive ended at byte %s while it was read", n,
               with_commas(at + static_cast<uint64_t>(got), a));
  return Failure::file_read;
}

Failure decode_entry(ArchiveFile& archive, int32_t n, DecodedEntry& entry, std::vector<uint8_t>& input, Reason* why,
                     uint32_t limit) {
  char a[32], b[32], c[32];
  uint32_t offset = 0;
  if (Failure f = read_slot(archive, n, offset, why); f != Failure::none) {
    entry.size = 0;
    entry.offset = entry.stream_at = DecodedEntry::kNoEntry;
    return f;
  }
  if (entry.offset == offset && entry.limit == limit) return Failure::none;  // a slot sharing the entry just decoded
  EntryPlace place;
  if (Failure f = locate_entry(archive, n, offset, place, why, &entry.fill); f != Failure::none) {
    entry.size = 0;
    entry.offset = entry.stream_at = DecodedEntry::kNoEntry;
    return f;
  }
  if (entry.stream_at == place.stream_at && entry.limit == limit) {  // the same entry, through other fill
    entry.offset = offset;
    return Failure::none;
  }
  entry.size = 0;
  entry.offset = entry.stream_at = DecodedEntry::kNoEntry;
  const uint32_t declared = place.declared;
  const uint64_t stream_at = place.stream_at, remaining = archive.size - stream_at;

  // Only what a picture can read is decoded, and only the input that many
  // bytes can need is read.
  const uint32_t size = std::min(declared, limit);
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

  // The stream has no stored length: it is read in pieces up to the most
  // that `size` bytes can need (or the end of the file), and decoded as
  // they come, until the entry is complete. An archive in memory is read
  // where it is.
  const uint64_t end = stream_at + std::min<uint64_t>(lzss_max_input(size), remaining);
  LzssResult r{};
  uint64_t read_to = 0;
  if (archive.memory) {
    r = lzss_decode(archive.memory + stream_at, static_cast<size_t>(end - stream_at), entry.bytes.get(), size);
    read_to = stream_at + r.consumed;
  } else {
    uint64_t at = stream_at;
    size_t kept = 0;  // bytes of a group the last piece could not finish
    uint32_t produced = 0;
    for (;;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPiece - kept, end - at));
      if (Failure f = read_stream(archive, n, at, kept, want, input, why); f != Failure::none) return f;
      at += want;
      r = lzss_decode_part(input.data(), kept + want, entry.bytes.get(), size, produced, at == end);
      produced = r.produced;
      read_to = at - want - kept + r.consumed;  // input[0] is the byte at - want - kept
      if (r.complete || at == end) break;
      kept = kept + want - r.consumed;
      std::memmove(input.data(), input.data() + r.consumed, kept);
    }
  }
  if (!r.complete) {  // the stream ends before the entry does
    set_reason(why, "entry %d: the compressed stream ends at byte %s of the archive after %s of %s bytes", n,
               with_commas(end, a), with_commas(r.produced, b), with_commas(size, c));
    return Failure::file_read;
  }
  entry.size = size;
  entry.declared = declared;
  entry.offset = offset;
  entry.stream_at = stream_at;
  entry.stream_end = read_to;
  entry.limit = limit;
  return Failure::none;
}

}  // namespace moxcv
