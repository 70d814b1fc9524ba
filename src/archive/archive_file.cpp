#include "archive/archive_file.h"

#include <cstring>

namespace moxcv {

// 64-bit seeks: entry offsets go up to 4 GiB, beyond a 32-bit long.
static int seek_to(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

static int64_t tell_end(std::FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return ftello(file);
#endif
}

bool archive_attach(ArchiveFile& archive, std::FILE* file) {
  archive.file = file;
  int64_t end = tell_end(file);
  if (end < 0) return false;
  archive.size = static_cast<uint64_t>(end);
  return true;
}

void archive_attach_memory(ArchiveFile& archive, const uint8_t* bytes, size_t size) {
  archive.file = nullptr;
  archive.memory = bytes;
  archive.size = size;
}

void archive_close(ArchiveFile& archive) {
  if (archive.file) std::fclose(archive.file);
  archive = ArchiveFile{};
}

int64_t archive_read_at(ArchiveFile& archive, uint64_t offset, uint8_t* dst, size_t count) {
  if (offset >= archive.size || count == 0) return 0;
  if (archive.memory) {
    uint64_t n = archive.size - offset < count ? archive.size - offset : count;
    std::memcpy(dst, archive.memory + offset, n);
    return static_cast<int64_t>(n);
  }
  if (seek_to(archive.file, offset) != 0) return -1;
  size_t got = std::fread(dst, 1, count, archive.file);
  if (got < count && std::ferror(archive.file)) return -1;
  return static_cast<int64_t>(got);
}

}  // namespace moxcv
