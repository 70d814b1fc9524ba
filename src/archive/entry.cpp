#include "archive/entry.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "archive/index.h"
#include "archive/lzss.h"

namespace moxcv {

// Reads archive bytes [at, at + want) into input, which grows to fit.
static Failure read_stream(ArchiveFile& archive, int32_t n, uint64_t at, size_t want, std::vector<uint8_t>& input,
                           Reason* why) {
  char a[32];
  if (input.size() < want) {
    try {
      input.resize(want);
    } catch (...) {
      set_reason(why, "entry %d: no memory to read its %s compressed bytes", n, with_commas(want, a));
      return Failure::no_memory;
    }
  }
  int64_t got = archive_read_at(archive, at, input.data(), want);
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
    entry.offset = DecodedEntry::kNoEntry;
    return f;
  }
  if (entry.offset == offset && entry.limit == limit) return Failure::none;  // a slot sharing the entry just decoded
  entry.size = 0;
  entry.offset = DecodedEntry::kNoEntry;

  EntryPlace place;
  if (Failure f = locate_entry(archive, n, offset, place, why); f != Failure::none) return f;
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

  // The stream has no stored length. It is read up to where the next entry
  // starts, which is all of it in an archive stored in order, and, should
  // that not be enough, once more up to the most that `size` bytes can need
  // (or the end of the file), and decoded again. An archive in memory is
  // read where it is.
  const uint64_t end = stream_at + std::min<uint64_t>(lzss_max_input(size), remaining);
  LzssResult r{};
  if (archive.memory) {
    r = lzss_decode(archive.memory + stream_at, static_cast<size_t>(end - stream_at), entry.bytes.get(), size);
  } else {
    uint64_t next = 0;
    if (!next_entry_start(archive, stream_at, next)) {
      set_reason(why, "entry %d: reading the archive's index failed: %s", n, os_error_text(errno));
      return Failure::file_read;
    }
    const uint64_t guess = std::min(end, std::max(next, stream_at + 1));
    for (uint64_t read_to : {guess, end}) {
      const size_t want = static_cast<size_t>(read_to - stream_at);
      if (Failure f = read_stream(archive, n, stream_at, want, input, why); f != Failure::none) return f;
      r = lzss_decode(input.data(), want, entry.bytes.get(), size);
      if (r.complete || read_to == end) break;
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
  entry.limit = limit;
  return Failure::none;
}

}  // namespace moxcv
