#include "archive/entry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/lzss.h"

namespace moxcv {

// Compressed bytes are read in blocks of this size.
constexpr size_t kReadBlock = 1 << 16;

uint32_t read_u32le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

static bool read_u32le_at(ArchiveFile& archive, uint64_t offset, uint32_t& value) {
  uint8_t bytes[4];
  if (archive_read_at(archive, offset, bytes, 4) != 4) return false;
  value = read_u32le(bytes);
  return true;
}

// The position of the first byte at or after `offset` that is not fill
// (0xFF), or the archive size if there is none.
static bool skip_fill(ArchiveFile& archive, uint64_t offset, uint64_t& found) {
  uint8_t chunk[4096];
  while (offset < archive.size) {
    int64_t got = archive_read_at(archive, offset, chunk, sizeof chunk);
    if (got <= 0) return false;
    for (int64_t i = 0; i < got; ++i) {
      if (chunk[i] != 0xFF) {
        found = offset + static_cast<uint64_t>(i);
        return true;
      }
    }
    offset += static_cast<uint64_t>(got);
  }
  return false;
}

Failure decode_entry(ArchiveFile& archive, int32_t n, DecodedEntry& entry, std::vector<uint8_t>& input) {
  uint32_t offset = 0;
  if (n < 0 || n >= kEntryCount || !read_u32le_at(archive, 4 * static_cast<uint64_t>(n), offset)) {
    entry.size = 0;
    entry.offset = DecodedEntry::kNoEntry;
    return Failure::file_read;
  }
  if (entry.offset == offset) return Failure::none;  // a slot sharing the entry just decoded
  entry.size = 0;
  entry.offset = DecodedEntry::kNoEntry;

  uint64_t size_at = 0;
  uint32_t declared = 0;
  if (!skip_fill(archive, offset, size_at)) return Failure::file_read;
  if (!read_u32le_at(archive, size_at, declared)) return Failure::file_read;
  if (declared == 0) return Failure::no_memory;  // such an entry gets no block

  // Refuse a size the rest of the file could never fill: damaged four bytes
  // are not taken at their word.
  uint64_t stream_at = size_at + 4;
  uint64_t remaining = archive.size - stream_at;
  if (declared > lzss_max_output(remaining)) return Failure::file_read;

  // Only what a picture can read is decoded, and only the input that many
  // bytes can need is read.
  const uint32_t size = std::min(declared, kEntryReadable);
  if (size > entry.capacity) {
    entry.bytes.reset();
    entry.capacity = 0;
    entry.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!entry.bytes) return Failure::no_memory;
    entry.capacity = size;
  }
  if (input.size() < kReadBlock) {
    try {
      input.resize(kReadBlock);
    } catch (...) {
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
    if (got < 0 || static_cast<size_t>(got) != want) return Failure::file_read;
    at += want;
    have += want;
    bool last = at == end;
    LzssResult r = lzss_decode_part(input.data(), have, entry.bytes.get(), size, produced, last);
    produced = r.produced;
    if (r.complete) break;
    if (last) return Failure::file_read;  // the stream ends before the entry does
    std::memmove(input.data(), input.data() + r.consumed, have - r.consumed);
    have -= r.consumed;
  }
  entry.size = size;
  entry.declared = declared;
  entry.offset = offset;
  return Failure::none;
}

}  // namespace moxcv
