#include "archive/index.h"

#include <cerrno>
#include <cstring>

#include "archive/lzss.h"
#include "little_endian.h"

namespace moxcv {

uint32_t read_u32le(const uint8_t* p) { return load_u32le(p); }

// 4 if the value was read, less at the end of the archive, -1 (errno set)
// on a read error.
static int64_t read_u32le_at(ArchiveFile& archive, uint64_t offset, uint32_t& value) {
  uint8_t bytes[4];
  int64_t got = archive_read_at(archive, offset, bytes, 4);
  if (got == 4) value = read_u32le(bytes);
  return got;
}

// The run of `seen` that holds byte `at`, or the first after it (count if
// none).
static int fill_run_at(const FillSeen& seen, uint64_t at) {
  int lo = 0, hi = seen.count;  // the first run that ends after `at`
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (seen.to[mid] <= at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Notes the run [from, to), which holds every run it reaches over.
static void note_fill_run(FillSeen& seen, uint64_t from, uint64_t to) {
  int first = fill_run_at(seen, from), last = first;
  while (last < seen.count && seen.from[last] < to) ++last;  // runs inside [from, to)
  if (first == last && seen.count == FillSeen::kRuns) return;  // full: it still works, reading more
  const int removed = last - first;
  const size_t moved = sizeof(uint64_t) * static_cast<size_t>(seen.count - last);
  std::memmove(seen.from + first + 1, seen.from + last, moved);
  std::memmove(seen.to + first + 1, seen.to + last, moved);
  seen.count += 1 - removed;
  seen.from[first] = from;
  seen.to[first] = to;
}

// The position of the first byte at or after `offset` that is not fill
// (0xFF). False at the end of the archive or a read error (`read_failed`,
// with errno and the byte `failed_at`). Fill already seen is not read again.
static bool skip_fill(ArchiveFile& archive, uint64_t offset, uint64_t& found, bool& read_failed, uint64_t& failed_at,
                      FillSeen* seen) {
  // A small first piece (most entries have no fill at all), then large
  // ones while the fill goes on.
  uint8_t chunk[64 * 1024];
  size_t piece = 4096;
  read_failed = false;
  const uint64_t start = offset;
  while (offset < archive.size) {
    size_t want = piece;
    if (seen) {
      const int r = fill_run_at(*seen, offset);
      if (r < seen->count && seen->from[r] <= offset) {
        // A run ends where fill does: at the entry's declared size, or the
        // end of the archive.
        if (offset == start) {
          found = seen->to[r];
          failed_at = found;
          return found < archive.size;
        }
        offset = seen->to[r];
        continue;
      }
      if (r < seen->count && seen->from[r] - offset < want) want = static_cast<size_t>(seen->from[r] - offset);
    }
    int64_t got = archive_read_at(archive, offset, chunk, want);
    if (got <= 0) {
      read_failed = got < 0;
      failed_at = offset;
      if (!read_failed && seen) note_fill_run(*seen, start, offset);
      return false;
    }
    // A piece that is fill throughout (each byte equal to the next, the
    // first 0xFF) is stepped over whole; only the piece where fill ends is
    // looked at byte by byte.
    const size_t n = static_cast<size_t>(got);
    if (chunk[0] == 0xFF && std::memcmp(chunk, chunk + 1, n - 1) == 0) {
      offset += n;
      piece = sizeof chunk;
      continue;
    }
    for (int64_t i = 0; i < got; ++i) {
      if (chunk[i] != 0xFF) {
        found = offset + static_cast<uint64_t>(i);
        if (seen && found > start) note_fill_run(*seen, start, found);
        return true;
      }
    }
    offset += static_cast<uint64_t>(got);
  }
  if (seen && offset > start) note_fill_run(*seen, start, offset);
  return false;
}

Failure read_slot(ArchiveFile& archive, int32_t n, uint32_t& offset, Reason* why) {
  char a[32], b[32];
  const uint64_t slot_at = 4 * static_cast<uint64_t>(n < 0 ? 0 : n);
  if (n >= 0 && n < kEntryCount && read_u32le_at(archive, slot_at, offset) == 4) return Failure::none;
  if (n >= 0 && n < kEntryCount && slot_at + 4 <= archive.size)
    set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(slot_at, a),
               os_error_text(errno));
  else
    set_reason(why, "entry %d: its index slot at byte %s lies past the end of the archive (%s bytes)", n,
               with_commas(slot_at, a), with_commas(archive.size, b));
  return Failure::file_read;
}

Failure locate_entry(ArchiveFile& archive, int32_t n, uint32_t offset, EntryPlace& place, Reason* why,
                     FillSeen* seen) {
  char a[32], b[32];
  uint64_t size_at = 0, failed_at = 0;
  bool read_failed = false;
  if (!skip_fill(archive, offset, size_at, read_failed, failed_at, seen)) {
    if (read_failed)
      set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(failed_at, a),
                 os_error_text(errno));
    else if (offset >= archive.size)
      set_reason(why, "entry %d: its offset %s lies past the end of the archive (%s bytes)", n,
                 with_commas(offset, a), with_commas(archive.size, b));
    else
      set_reason(why, "entry %d: fill bytes from byte %s run to the end of the archive", n, with_commas(offset, a));
    return Failure::file_read;
  }
  uint32_t declared = 0;
  if (int64_t got = read_u32le_at(archive, size_at, declared); got != 4) {
    if (got < 0)
      set_reason(why, "entry %d: reading the archive at byte %s failed: %s", n, with_commas(size_at, a),
                 os_error_text(errno));
    else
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
