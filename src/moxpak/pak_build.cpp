// moxpak build: an archive from 435 decoded entry files, slot n from the
// n-th; a file named again shares the stored entry of its first naming.
#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "moxpak/pak_commands.h"
#include "readers/read_file.h"
#include "moxpak/pak_write.h"

namespace moxcv {

int pak_build(const char* output, const char* const* files, int count, PakOutput io) try {
  if (count != kEntryCount) {
    if (count < kEntryCount)
      std::fprintf(io.err, "moxpak: %d entry files given, %d needed: %d missing\n", count, kEntryCount,
                   kEntryCount - count);
    else
      std::fprintf(io.err, "moxpak: %d entry files given, %d needed: %d too many\n", count, kEntryCount,
                   count - kEntryCount);
    return 1;
  }
  std::vector<BuildEntry> entries(kEntryCount);
  std::map<std::string, int32_t> first;
  uint64_t decoded = 0;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    auto [at, fresh] = first.emplace(files[n], n);
    if (!fresh) {
      entries[n].same_as = at->second;
      continue;
    }
    Reason why;
    if (read_whole_file(files[n], kArchiveLimit - 1, entries[n].decoded, &why) != Failure::none) {
      std::fprintf(io.err, "moxpak: %s\n", why.text);
      return 1;
    }
    const size_t size = entries[n].decoded.size();
    if (size == 0) {
      std::fprintf(io.err, "moxpak: %s is empty: an entry needs at least one byte\n", files[n]);
      return 1;
    }
    if (size % 256 == 255)
      std::fprintf(io.err, "moxpak: note: %s (slot %d) is stored with a 0 byte added, as its size would read as fill; "
                   "its picture is the same\n", files[n], n);
    decoded += size;
  }
  std::vector<uint8_t> archive;
  Reason why;
  if (build_archive(entries, archive, &why) != Failure::none) {
    std::fprintf(io.err, "moxpak: %s: %s\n", output, why.text);
    return 1;
  }
  entries.clear();
  OutputFile out;
  if (pak_write_file(out, output, archive.data(), archive.size(), io)) return 1;
  std::fprintf(io.out, "%s: %llu bytes decoded, %llu bytes stored (%.1f%%)\n", output,
               static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(archive.size()), 100.0 * archive.size() / decoded);
  return 0;
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to build %s\n", output);
  return 1;
}

}  // namespace moxcv
