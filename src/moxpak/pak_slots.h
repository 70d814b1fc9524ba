// What moxpak says of each slot of an archive, in one place for the list,
// its JSON form and the gallery: where the entry is, its sizes, the slot it
// shares with, its kind and picture, or why it is damaged.
#pragma once

#include <cstdint>
#include <functional>

#include "archive/archive_file.h"
#include "compose/picture.h"
#include "failure.h"
#include "moxpak/pak_commands.h"

namespace moxcv {

struct SlotInfo {
  int32_t n = 0;
  bool damaged = false;
  Reason why;              // for a damaged slot
  uint32_t offset = 0;     // the entry offset in the index
  uint64_t fill = 0;       // fill bytes before the declared size
  uint32_t declared = 0;   // the declared size
  uint64_t stored = 0;     // bytes up to the next entry's offset (or the end)
  uint64_t stream_at = 0;  // where its stream starts: one stored entry, whatever fill leads to it
  int32_t shares = -1;     // the first slot reaching the same stored entry, or -1
  bool full_screen = false;
  int32_t width = 0, height = 0;
  int64_t records = -1;    // tile records (tiled slots only)
};

// Calls `each` for slots 0 to 434 in order, with the slot's composed picture
// (null for a damaged slot); `damaged` counts those. 1 (said on io.err) if
// no picture buffer can be had, else 0.
int pak_walk_slots(ArchiveFile& archive, PakOutput io, int& damaged,
                   const std::function<void(const SlotInfo&, const Picture*)>& each);

}  // namespace moxcv
