// A whole input file in memory: an archive to rewrite, a picture to put
// back, a decoded entry to store.
#pragma once

#include <cstdint>
#include <vector>

#include "failure.h"

namespace moxcv {

// Reads the file at `path` into `bytes`. A file larger than `limit` is
// refused before anything is allocated. Failure::file_open (cannot open),
// file_read (cannot read, too large) or no_memory, with the reason, which
// names the file, in `why`.
Failure read_whole_file(const char* path, uint64_t limit, std::vector<uint8_t>& bytes, Reason* why);

}  // namespace moxcv
