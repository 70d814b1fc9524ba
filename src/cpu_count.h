// How many threads a run uses by default.
#pragma once

#include <cstdint>

namespace moxcv {

// The processors this process may run on (its CPU affinity, where the
// system has one), 1 to 8.
int32_t default_jobs();

}  // namespace moxcv
