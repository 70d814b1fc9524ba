// The whole command: read the call, open the archive, convert the entries
// in ascending order with the countdown, and report how it ended.
#pragma once

#include <cstdio>

namespace moxcv {

// Messages and countdown go to `out`, hints and reasons to `err`. Returns
// the exit status. Throws nothing.
int run_moxcv(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace moxcv
