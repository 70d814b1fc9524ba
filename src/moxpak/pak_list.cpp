// moxpak list: one line per slot, as the index and the entries say.
#include <cerrno>
#include <algorithm>
#include <new>
#include <vector>

#include "archive/archive_file.h"
#include "archive/entry.h"
#include "archive/index.h"
#include "compose/compose.h"
#include "moxpak/pak_commands.h"

namespace moxcv {

int pak_open_archive(const char* path, ArchiveFile& archive, PakOutput io) {
  int fd = archive_open(path);
  if (fd < 0) {
    std::fprintf(io.err, "moxpak: cannot open %s: %s\n", path, os_error_text(errno));
    return 1;
  }
  if (!archive_attach(archive, fd)) {
    std::fprintf(io.err, "moxpak: cannot read %s: %s\n", path, os_error_text(errno));
    archive_close(archive);
    return 1;
  }
  return 0;
}

int pak_list(const char* path, PakOutput io) {
  ArchiveFile archive;
  if (pak_open_archive(path, archive, io)) return 1;
  std::vector<uint8_t> input;
  DecodedEntry entry;
  Picture* picture = new (std::nothrow) Picture;
  if (!picture) {
    std::fprintf(io.err, "moxpak: no memory for a picture\n");
    archive_close(archive);
    return 1;
  }
  uint32_t offsets[kEntryCount];
  std::fill(offsets, offsets + kEntryCount, ~uint32_t{0});
  int damaged = 0;
  std::fprintf(io.out, "%4s %10s %4s %9s %9s %6s %-6s %-9s %7s\n", "slot", "offset", "fill", "declared", "stored",
               "shares", "kind", "picture", "records");
  for (int32_t n = 0; n < kEntryCount; ++n) {
    Reason why;
    EntryPlace place;
    Failure f = read_slot(archive, n, offsets[n], &why);
    if (f == Failure::none) f = locate_entry(archive, n, offsets[n], place, &why, &entry.fill);
    if (f == Failure::none) f = decode_entry(archive, n, entry, input, &why);
    uint64_t next = archive.size;
    if (f == Failure::none && !next_entry_start(archive, offsets[n], next)) {
      set_reason(&why, "entry %d: reading the archive's index failed: %s", n, os_error_text(errno));
      f = Failure::file_read;
    }
    if (f != Failure::none) {
      std::fprintf(io.out, "%4d damaged: %s\n", n, why.text);
      ++damaged;
      continue;
    }
    char shares[16] = "-";
    for (int32_t m = 0; m < n; ++m) {
      if (offsets[m] == offsets[n]) {
        std::snprintf(shares, sizeof shares, "%d", m);
        break;
      }
    }
    compose_entry(n, entry, *picture);
    char size[16], records[16] = "-";
    std::snprintf(size, sizeof size, "%dx%d", picture->width, picture->height);
    if (!is_full_screen(n)) std::snprintf(records, sizeof records, "%u", tile_record_count(entry));
    std::fprintf(io.out, "%4d %10u %4llu %9u %9llu %6s %-6s %-9s %7s\n", n, offsets[n],
                 static_cast<unsigned long long>(place.stream_at - 4 - offsets[n]), place.declared,
                 static_cast<unsigned long long>(next - offsets[n]), shares, is_full_screen(n) ? "screen" : "tiled",
                 size, records);
  }
  delete picture;
  archive_close(archive);
  if (damaged) {
    std::fprintf(io.err, "moxpak: %s: %d of %d slots are damaged\n", path, damaged, kEntryCount);
    return 1;
  }
  return 0;
}

}  // namespace moxcv
