#include "archive/entry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archive/lzss.h"
#include "little_endian.h"

namespace moxcv {

// Compressed bytes are read in blocks of this size.
constexpr size_t kReadBlock = 1 << 16;

uint32_t read_u32le(const uint8_t* p) { return load_u32le(p); }

static bool read_u32le_at(ArchiveFile& archive, uint64_t offset, uint32_t& value) {
  uint8_t bytes[4];
  if (archive_read_at(archive, offset, bytes, 4) != 4) return false;
  value = read_u32le(bytes);
  return true;
}

// The position of the first byte at or after `offset` that is not fill
// (0xFF). False at the end of the archive or a read error (`read_failed`).
static bool skip_fill(ArchiveFile& archive, uint64_t offset, uint64_t& found, bool& read_failed) {
  uint8_t chunk[4096];
  read_failed = false;
  while (offset < archive.size) {
    int64_t got = archive_read_at(archive, offset, chunk, sizeof chunk);
    if (got <= 0) {
      read_failed = got < 0;
      return false;
    }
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

Failure decode_entry(ArchiveFile& archive, int32_t n, DecodedEntry& entry, std::vector<uint8_t>& input, Reason* why) {
  char a[32], b[32], c[32];
  uint32_t offset = 0;
  const uint64_t slot_at = 4 * static_cast<uint64_t>(n < 0 ? 0 : n);
  if (n < 0 || n >= kEntryCount || !read_u32le_at(archive, slot_at, offset)) {
    entry.size = 0;
    entry.offset = DecodedEntry::kNoEntry;
    if (n >= 0 && n < kEntryCount && slot_at + 4 <= archive.size)
      set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(slot_at, a),
                 os_error_text(errno));
    else
      set_reason(why, "entry %d: its index slot at byte %s lies past the end of the archive (%s bytes)", n,
                 with_commas(slot_at, a), with_commas(archive.size, b));
    return Failure::file_read;
  }
  if (entry.offset == offset) return Failure::none;  // a slot sharing the entry just decoded
  entry.size = 0;
  entry.offset = DecodedEntry::kNoEntry;

  uint64_t size_at = 0;
  uint32_t declared = 0;
  bool read_failed = false;
  if (!skip_fill(archive, offset, size_at, read_failed)) {
    if (read_failed)
      set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(offset, a),
                 os_error_text(errno));
    else if (offset >= archive.size)
      set_reason(why, "entry %d: its offset %s lies past the end of the archive (%s bytes)", n,
                 with_commas(offset, a), with_commas(archive.size, b));
    else
      set_reason(why, "entry %d: fill bytes from byte %s run to the end of the archive", n, with_commas(offset, a));
    return Failure::file_read;
  }
  if (!read_u32le_at(archive, size_at, declared)) {
    set_reason(why, "entry %d: its declared size at byte %s is cut off by the end of the archive", n,
               with_commas(size_at, a));
    return Failure::file_read;
  }
  if (declared == 0) {
    set_reason(why, "entry %d declares a size of 0 (at byte %s): there is nothing to decode", n,
               with_commas(size_at, a));
    return Failure::no_memory;  // such an entry gets no block
  }

  // Refuse a size the rest of the file could never fill: damaged four bytes
  // are not taken at their word.
  uint64_t stream_at = size_at + 4;
  uint64_t remaining = archive.size - stream_at;
  if (declared > lzss_max_output(remaining)) {
    set_reason(why, "entry %d: its declared size of %s bytes is more than the %s bytes after it could hold", n,
               with_commas(declared, a), with_commas(remaining, b));
    return Failure::file_read;
  }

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
