/*
 * Walks the slots in order, taking each through reading, locating and decoding; the first step
 * that fails skips the later ones and reports the slot as damaged. A sound slot is measured and
 * composed into one picture reused for the whole walk, so the callback must copy whatever it wants
 * to keep.
 */
#include "moxpak/pak_slots.h"

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

#include "archive/entry.h"
#include "archive/index.h"
#include "compose/compose.h"

namespace moxcv {

int pak_walk_slots(ArchiveFile& archive, PakOutput io, int& damaged,
                   const std::function<void(const SlotInfo&, const Picture*)>& each) {
  damaged = 0;
  std::unique_ptr<Picture> picture(new (std::nothrow) Picture);
  if (!picture) {
    std::fprintf(io.err, "moxpak: no memory for a picture\n");
    return 1;
  }
  std::vector<uint8_t> input;
  DecodedEntry entry;
  uint64_t stream_at[kEntryCount];
  for (int32_t n = 0; n < kEntryCount; ++n) {
    SlotInfo info;
    info.n = n;
    // Stays all ones for a damaged slot, so later slots don't name it as sharing their entry.
    stream_at[n] = ~uint64_t{0};
    EntryPlace place;
    Failure f = read_slot(archive, n, info.offset, &info.why);
    if (f == Failure::none) f = locate_entry(archive, n, info.offset, place, &info.why, &entry.fill);
    if (f == Failure::none) f = decode_entry(archive, n, entry, input, &info.why);
    uint64_t next = archive.size;
    if (f == Failure::none && !next_entry_start(archive, info.offset, next)) {
      set_reason(&info.why, "entry %d: reading the archive's index failed: %s", n, os_error_text(errno));
      f = Failure::file_read;
    }
    if (f != Failure::none) {
      info.damaged = true;
      ++damaged;
      each(info, nullptr);
      continue;
    }
    stream_at[n] = info.stream_at = place.stream_at;
    // The 4 bytes are the declared size: offset 1000 and stream_at 1010 give a fill of 6.
    info.fill = place.stream_at - 4 - info.offset;
    info.declared = place.declared;
    info.stored = next - info.offset;
    // Stops at the lowest match: slots 3, 7 and 9 on one stream get -1, 3 and 3.
    for (int32_t m = 0; m < n && info.shares < 0; ++m)
      if (stream_at[m] == place.stream_at) info.shares = m;
    info.full_screen = is_full_screen(n);
    compose_entry(n, entry, *picture);
    info.width = picture->width;
    info.height = picture->height;
    if (!info.full_screen) info.records = tile_record_count(entry);
    each(info, picture.get());
  }
  return 0;
}

}  // namespace moxcv
