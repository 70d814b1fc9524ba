/*
 * Loads a file with one read: the path is opened, attached to learn its size, checked against the
 * limit, then read into a buffer of exactly that size. Once the open succeeds, failures only set
 * f, so control still reaches archive_close at the end.
 */
#include "readers/read_file.h"

#include <cerrno>
#include <filesystem>

#include "archive/archive_file.h"

namespace moxcv {

Failure read_whole_file(const char* path, uint64_t limit, std::vector<uint8_t>& bytes, Reason* why) {
  char a[32], b[32];
  std::error_code ec;
  // With ec passed, a path that cannot be examined gives false instead of throwing, so a missing
  // file goes on to archive_open.
  if (std::filesystem::is_directory(path, ec)) {  // opens, and measures as a huge file
    set_reason(why, "cannot read %s: it is a folder, not a file", path);
    return Failure::file_read;
  }
  int fd = archive_open(path);
  if (fd < 0) {
    set_reason(why, "cannot open %s: %s", path, os_error_text(errno));
    return Failure::file_open;
  }
  ArchiveFile file;
  Failure f = Failure::none;
  if (!archive_attach(file, fd)) {
    set_reason(why, "cannot read %s: %s", path, os_error_text(errno));
    f = Failure::file_read;
  } else if (file.size > limit) {
    set_reason(why, "%s is %s bytes, more than the %s this can be", path, with_commas(file.size, a),
               with_commas(limit, b));
    f = Failure::file_read;
  } else {
    try {
      bytes.resize(static_cast<size_t>(file.size));
    } catch (...) {
      set_reason(why, "no memory to read the %s bytes of %s", with_commas(file.size, a), path);
      f = Failure::no_memory;
    }
    if (f == Failure::none) {
      int64_t got = archive_read_at(file, 0, bytes.data(), bytes.size());
      // A short read fails too, and bytes keeps its full size then: go by the result.
      if (got < 0 || static_cast<uint64_t>(got) != file.size) {
        set_reason(why, "cannot read %s: %s", path, got < 0 ? os_error_text(errno) : "it became shorter while read");
        f = Failure::file_read;
      }
    }
  }
  archive_close(file);
  return f;
}

}  // namespace moxcv
