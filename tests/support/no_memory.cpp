// Preloaded (LD_PRELOAD), makes every allocation of the process fail from
// its very first one on, before the C++ runtime has set any memory aside.
#include <cerrno>
#include <cstddef>

extern "C" {
void* malloc(size_t) { return errno = ENOMEM, nullptr; }
void* calloc(size_t, size_t) { return errno = ENOMEM, nullptr; }
void* realloc(void*, size_t) { return errno = ENOMEM, nullptr; }
void* aligned_alloc(size_t, size_t) { return errno = ENOMEM, nullptr; }
int posix_memalign(void**, size_t, size_t) { return ENOMEM; }
}
