// moxpak: writes a pic.pak from decoded entries on disk.
//
//   moxpak OUTPUT ENTRY...
//
// Slot n takes the n-th ENTRY file, compressed; a file named again shares
// the slot of its first naming; slots beyond the last file share slot 0.
#include <cstdio>
#include <map>
#include <string>

#include "archive_builder.h"
#include "file_io.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc - 2 > moxcv_tools::kSlots) {
    std::fprintf(stderr, "usage: moxpak OUTPUT ENTRY...  (1 to %d entry files)\n", moxcv_tools::kSlots);
    return 2;
  }
  std::vector<moxcv_tools::BuildEntry> entries(static_cast<size_t>(argc - 2));
  std::map<std::string, int> first_slot;
  size_t decoded = 0;
  for (int n = 0; n < argc - 2; ++n) {
    std::string path = argv[n + 2];
    if (auto it = first_slot.find(path); it != first_slot.end()) {
      entries[n].same_as = it->second;
      continue;
    }
    first_slot[path] = n;
    if (!moxcv_tools::read_file(path, entries[n].decoded) || entries[n].decoded.empty()) {
      std::fprintf(stderr, "moxpak: cannot read %s (or it is empty)\n", path.c_str());
      return 1;
    }
    decoded += entries[n].decoded.size();
  }
  std::vector<uint8_t> archive = moxcv_tools::build_archive(entries);
  if (!moxcv_tools::write_file(argv[1], archive)) {
    std::fprintf(stderr, "moxpak: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes decoded, %zu bytes stored (%.1f%%)\n", argv[1], decoded, archive.size(),
              100.0 * archive.size() / decoded);
  return 0;
}
