// moxcv_faulty (and moxpak_faulty): the command with a fault injected, for
// the tests.
//
//   MOXCV_FAULT=alloc:N   the Nth memory allocation after start fails
//   MOXCV_FAULT=io:N      the Nth call of open, pread, write, fchmod, close (of
//                         a file being written) or rename that the command
//                         makes fails (EIO; ENOSPC for a write)
//   MOXCV_FAULT_REPORT=1  prints "faults: alloc=A io=I failed=CALL" on standard
//                         error at exit: how many there were to fail, and
//                         which call was failed (or "none")
//
// Allocations are counted at malloc itself, which operator new, the string
// and container classes, the file system library and stdio all go through.
// The I/O calls are those the command makes itself (stdio's own writes to
// standard output are not among them).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef MOXCV_FAULTY_MOXPAK
#include "moxpak/moxpak_main.h"
#else
#include "driver/command_main.h"
#endif

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Set before the command starts its threads. The counts are atomic: a
// parallel run makes its calls from several threads, and a count lost to a
// race would skip the call meant to fail.
bool armed = false;
long alloc_fail_at = -1, io_fail_at = -1;
std::atomic<long> alloc_calls{0}, io_calls{0};
std::atomic<const char*> failed_call{"none"};

bool alloc_fails() {
  if (!armed) return false;
  return alloc_calls.fetch_add(1) + 1 == alloc_fail_at;
}

bool io_fails(const char* call) {
  if (!armed) return false;
  if (io_calls.fetch_add(1) + 1 != io_fail_at) return false;
  failed_call.store(call);
  return true;
}

void report() {
  if (!armed) return;
  armed = false;
  char line[128];
  int n = std::snprintf(line, sizeof line, "faults: alloc=%ld io=%ld failed=%s\n", alloc_calls.load(), io_calls.load(),
                        failed_call.load());
  syscall(SYS_write, 2, line, n);
}

}  // namespace

extern "C" {

void* malloc(size_t n) {
  if (alloc_fails()) return errno = ENOMEM, nullptr;
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  if (alloc_fails()) return errno = ENOMEM, nullptr;
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  if (alloc_fails()) return errno = ENOMEM, nullptr;
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t align, size_t n) {
  if (alloc_fails()) return errno = ENOMEM, nullptr;
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  if (alloc_fails()) return ENOMEM;
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & O_CREAT) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (io_fails("open")) return errno = EIO, -1;
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (io_fails("pread")) return errno = EIO, -1;
  return syscall(SYS_pread64, fd, buf, n, at);
}
ssize_t write(int fd, const void* buf, size_t n) {
  if (fd > 2 && io_fails("write")) return errno = ENOSPC, -1;
  return syscall(SYS_write, fd, buf, n);
}
int fchmod(int fd, mode_t mode) {
  if (io_fails("fchmod")) return errno = EIO, -1;
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}
// Closing what was only read cannot lose anything: only files being
// written count.
int close(int fd) {
  if (fd > 2 && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && io_fails("close")) {
    syscall(SYS_close, fd);
    return errno = EIO, -1;
  }
  return static_cast<int>(syscall(SYS_close, fd));
}
int rename(const char* from, const char* to) {
  if (io_fails("rename")) return errno = EIO, -1;
  return static_cast<int>(syscall(SYS_rename, from, to));
}

}  // extern "C"

int main(int argc, char** argv) {
  if (const char* f = getenv("MOXCV_FAULT")) {
    if (!std::strncmp(f, "alloc:", 6)) alloc_fail_at = std::atol(f + 6);
    if (!std::strncmp(f, "io:", 3)) io_fail_at = std::atol(f + 3);
  }
  bool want_report = getenv("MOXCV_FAULT_REPORT") != nullptr;
  armed = true;
#ifdef MOXCV_FAULTY_MOXPAK
  int status = moxcv::moxpak_main(argc, argv);
#else
  int status = moxcv::moxcv_main(argc, argv);
#endif
  if (want_report) report();
  armed = false;
  return status;
}
