// moxpak extract: decoded entries as moxNNN.bin, each its declared size.
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/entry.h"
#include "writers/output_name.h"
#include "moxpak/pak_commands.h"
#include "moxpak/pak_write.h"

namespace moxcv {

int pak_extract(const char* path, int32_t only, const char* dir, PakOutput io) {
  ArchiveFile archive;
  if (pak_open_archive(path, archive, io)) return 1;
  if (dir && *dir && pak_make_directory(dir, io)) {
    archive_close(archive);
    return 1;
  }
  std::vector<uint8_t> input;
  DecodedEntry entry;
  OutputFile out;
  std::string name;
  int status = 0, written = 0, damaged = 0;
  for (int32_t n = only < 0 ? 0 : only; n < (only < 0 ? kEntryCount : only + 1); ++n) {
    Reason why;
    // The whole entry, however far past what a picture reads. A slot that
    // cannot be decoded is said, and the others are still written.
    if (decode_entry(archive, n, entry, input, &why, ~uint32_t{0}) != Failure::none) {
      std::fprintf(io.err, "moxpak: %s: %s\n", path, why.text);
      status = 1;
      ++damaged;
      continue;
    }
    try {
      output_path_for(n, dir ? dir : "", name);
      name += "bin";
    } catch (...) {
      std::fprintf(io.err, "moxpak: no memory for a file name\n");
      status = 1;
      break;
    }
    if (pak_write_file(out, name, entry.bytes.get(), entry.size, io)) {
      status = 1;
      break;
    }
    ++written;
  }
  archive_close(archive);
  std::fprintf(io.out, "%d %s extracted%s%s\n", written, written == 1 ? "entry" : "entries", dir && *dir ? " into " : "",
               dir && *dir ? dir : "");
  if (damaged > 1) std::fprintf(io.err, "moxpak: %s: %d slots could not be decoded\n", path, damaged);
  return status;
}

}  // namespace moxcv
