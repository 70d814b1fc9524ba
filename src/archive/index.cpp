#include "archive/index.h"

#include <cerrno>

#include "archive/lzss.h"
#include "little_endian.h"

namespace moxcv {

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

Failure read_slot(ArchiveFile& archive, int32_t n, uint32_t& offset, Reason* why) {
  char a[32], b[32];
  const uint64_t slot_at = 4 * static_cast<uint64_t>(n < 0 ? 0 : n);
  if (n >= 0 && n < kEntryCount && read_u32le_at(archive, slot_at, offset)) return Failure::none;
  if (n >= 0 && n < kEntryCount && slot_at + 4 <= archive.size)
    set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(slot_at, a),
               os_error_text(errno));
  else
    set_reason(why, "entry %d: its index slot at byte %s lies past the end of the archive (%s bytes)", n,
               with_commas(slot_at, a), with_commas(archive.size, b));
  return Failure::file_read;
}

Failure locate_entry(ArchiveFile& archive, int32_t n, uint32_t offset, EntryPlace& place, Reason* why) {
  char a[32], b[32];
  uint64_t size_at = 0;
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
  uint32_t declared = 0;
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
  place.declared = declared;
  place.stream_at = stream_at;
  return Failure::none;
}

bool next_entry_start(ArchiveFile& archive, uint64_t offset, uint64_t& next) {
  uint8_t table[4 * kEntryCount];
  int64_t got = archive_read_at(archive, 0, table, sizeof table);
  if (got < 0) return false;
  next = archive.size;
  for (int64_t at = 0; at + 4 <= got; at += 4) {
    uint64_t start = read_u32le(table + at);
    if (start > offset && start < next) next = start;
  }
  return true;
}

}  // namespace moxcv
