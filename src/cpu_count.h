// How many threads a run uses by default.
#pragma once

#include <cstdint>

namespace moxcv {

// The processors this process may run on (its CPU affinity, where the
// system has one), at least 1.
int32_t usable_cpus();

// moxcv's default job count: usable_cpus(), at most 8. Its files go out in
// order, and past 8 writers the system's file calls, not the processors,
// set the pace.
int32_t default_jobs();

}  // namespace moxcv
