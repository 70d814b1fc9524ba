// Arbitrary bytes as a decoded entry, composed as a full-screen or a tiled
// picture (the tiled one also in table order, which must come out the
// same) and written by both writers at both widths.
//
// Byte 0 picks the composition; bit 1 of it says whether the rest of the
// input is the entry as it stands (short: everything past it reads as 0) or
// is repeated over a full-size entry, so that small inputs reach the pages.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "compose/compose.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool full_screen = data[0] & 1, expand = data[0] & 2;
  moxcv::DecodedEntry entry;
  entry.size = static_cast<uint32_t>(expand ? moxcv::kPagesEnd : size - 1);
  entry.bytes.reset(new uint8_t[entry.size ? entry.size : 1]);
  if (expand && size > 1) {
    for (uint32_t i = 0; i < entry.size; i += static_cast<uint32_t>(size - 1))
      std::memcpy(entry.bytes.get() + i, data + 1, std::min<size_t>(size - 1, entry.size - i));
  } else if (expand) {
    std::memset(entry.bytes.get(), 0, entry.size);
  } else if (entry.size) {
    std::memcpy(entry.bytes.get(), data + 1, entry.size);
  }
  static moxcv::Picture* picture = new moxcv::Picture;
  static moxcv::Picture* in_order = new moxcv::Picture;
  if (full_screen) {
    moxcv::compose_full_screen(entry, *picture);
  } else {
    moxcv::compose_tiled(entry, *picture);
    // Either form it picks, and last record first, must equal table order
    // (which is slow on the largest tables: compared where it stays quick).
    uint32_t records = entry.size > 11 ? entry.bytes[10] | entry.bytes[11] << 8 : 0;
    if (records <= 4096) {
      moxcv::compose_tiled_in_order(entry, *in_order);
      if (in_order->height != picture->height ||
          std::memcmp(in_order->pixels, picture->pixels, sizeof(uint16_t) * 512 * picture->height) != 0)
        std::abort();
      static moxcv::Picture* last_first = new moxcv::Picture;
      moxcv::compose_tiled_last_first(entry, *last_first);
      if (std::memcmp(in_order->pixels, last_first->pixels, sizeof(uint16_t) * 512 * picture->height) != 0)
        std::abort();
    }
  }
  check_picture_writers(*picture);
  return 0;
}
