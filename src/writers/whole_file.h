// A file written whole from memory (an archive, a decoded entry), through
// the same temporary name and rename as every picture, so that it appears
// complete or not at all and may replace the very file it was read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "writers/output_file.h"

namespace moxcv {

// Failure::file_create, file_write, no_memory or interrupted, with the
// reason ("cannot write pic.pak: No space left on device") in `why`.
// `out` keeps its buffer for the next file.
Failure write_whole_file(OutputFile& out, const std::string& name, const uint8_t* bytes, size_t size, Reason* why);

}  // namespace moxcv
