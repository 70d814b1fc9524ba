// Arbitrary bytes as a whole pic.pak: every entry the index names is looked
// up, decoded and composed, each distinct (offset, composition) once; the
// first three pictures that come out are written by both writers at both
// widths, in memory, and the PIC files decoded again (more would slow every
// run). Failures are ordinary outcomes; they must come back as one-line
// messages.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include <utility>

#include "archive/entry.h"
#include "compose/compose.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  moxcv::ArchiveFile archive;
  moxcv::archive_attach_memory(archive, data, size);
  static moxcv::Picture* picture = new moxcv::Picture;
  moxcv::DecodedEntry entry;
  std::vector<uint8_t> input;

  // Slots that share an offset decode alike; look at each (offset, kind) once.
  std::set<std::pair<uint32_t, bool>> seen;
  int converted = 0;
  for (int32_t n = 0; n < moxcv::kEntryCount && converted < 3; ++n) {
    if (4 * static_cast<size_t>(n) + 4 <= size) {
      uint32_t offset = moxcv::read_u32le(data + 4 * n);
      if (!seen.insert({offset, moxcv::is_full_screen(n)}).second) continue;
    }
    moxcv::Reason why;
    moxcv::Failure f = moxcv::decode_entry(archive, n, entry, input, &why);
    if (f != moxcv::Failure::none) {
      check_message(moxcv::failure_message(f, "d:\\mox\\pic.pak"));
      if (why.text[0] == '\0') std::abort();  // and a reason, one line
      check_message(std::string(why.text) + "\n");
      continue;
    }
    moxcv::compose_entry(n, entry, *picture);
    check_picture_writers(*picture);
    ++converted;
  }
  return 0;
}
