#include "archive/archive_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "failure.h"

namespace moxcv {

int archive_open(const char* path) {
#ifdef _WIN32
  return _open(path, _O_RDONLY | _O_BINARY);
#else
  // Opened without waiting: a FIFO opened for reading waits for a writer,
  // and a read from it for its bytes. Only a regular file is read.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = kNotARegularFile;
  else if (const int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    error = errno;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
#endif
}

bool archive_attach(ArchiveFile& archive, int fd) {
  // Also clears a memory pointer left from an earlier attach, which archive_read_at would use
  // instead of the descriptor.
  archive = ArchiveFile{};
  archive.fd = fd;
#ifdef _WIN32
  int64_t end = _lseeki64(fd, 0, SEEK_END);
#else
  int64_t end = lseek(fd, 0, SEEK_END);
#endif
  if (end < 0) return false;
  archive.size = static_cast<uint64_t>(end);
  return true;
}

void archive_attach_memory(ArchiveFile& archive, const uint8_t* bytes, size_t size) {
  archive = ArchiveFile{};
  archive.memory = bytes;
  archive.size = size;
}

void archive_close(ArchiveFile& archive) {
#ifdef _WIN32
  if (archive.fd >= 0) _close(archive.fd);
#else
  if (archive.fd >= 0) close(archive.fd);
#endif
  // fd returns to -1, so closing again does nothing.
  archive = ArchiveFile{};
}

int64_t archive_read_at(ArchiveFile& archive, uint64_t offset, uint8_t* dst, size_t count) {
  if (offset >= archive.size || count == 0) return 0;
  // Subtracting cannot wrap here, as offset is below size; offset + count could. With size 100 and
  // offset 90, a count of 20 becomes 10.
  if (archive.size - offset < count) count = static_cast<size_t>(archive.size - offset);
  if (archive.memory) {
    std::memcpy(dst, archive.memory + offset, count);
    return static_cast<int64_t>(count);
  }
  size_t done = 0;
  while (done < count) {
#ifdef _WIN32
    // A read at a position of its own, like pread: converting threads share
    // the descriptor, so nothing may depend on a file position.
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(archive.fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    // ReadFile takes a 32-bit count, so longer reads go in pieces of at most 1 GiB.
    DWORD want = static_cast<DWORD>((std::min<size_t>)(count - done, size_t{1} << 30)), bytes_read = 0;
    int64_t got = ReadFile(file, dst + done, want, &bytes_read, &at) ? static_cast<int64_t>(bytes_read) : -1;
    if (got < 0 && GetLastError() == ERROR_HANDLE_EOF) got = 0;
    if (got < 0) errno = EIO;
#else
    ssize_t got = pread(archive.fd, dst + done, count - done, static_cast<off_t>(offset + done));
#endif
    if (got < 0) {
      // Interrupted by a signal with nothing transferred: done is unchanged, so the same position
      // is tried again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // the file became shorter
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace moxcv
