#include "cpu_count.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace moxcv {

int32_t usable_cpus() {
  unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
  // Under taskset or a container's CPU set, only the processors we may use.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return static_cast<int32_t>(std::clamp(cores, 1u, 1024u));
}

int32_t default_jobs() { return std::min<int32_t>(usable_cpus(), 8); }

}  // namespace moxcv
