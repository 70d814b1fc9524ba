// An output file that appears complete or not at all.
//
// The bytes go to a temporary file beside the final name ("<name>.tmp"),
// which is renamed onto the final name only once it is fully written and
// closed. A failed run therefore never leaves a truncated picture, and an
// earlier file of the same name survives it. A symbolic link at the final
// name is replaced, never written through.
#pragma once

#include <string>

#include "failure.h"
#include "writers/byte_sink.h"

namespace moxcv {

struct OutputFile {
  std::string name;       // the final name, e.g. mox042.bmp
  std::string temp_name;  // where the bytes go until commit
  ByteSink sink;
};

// Failure::file_create if the final name is a directory or a file we may not
// replace, or the temporary file cannot be made.
Failure output_create(OutputFile& out, const std::string& name);

// Flushes, closes and renames. Failure::file_write if any of it failed; the
// temporary file is then removed and the final name left as it was.
Failure output_commit(OutputFile& out);

// Drops an unfinished file.
void output_discard(OutputFile& out);

// Removes the temporary file being written now, if any. Safe to call from a
// signal handler, so that an interrupted run leaves nothing behind either.
void output_remove_unfinished();

}  // namespace moxcv
