// Converting the entries of a run, with every visible step in order: the
// one sequencer, whatever the number of jobs.
//
// Worker threads decode, compose and encode entries a few ahead of the one
// due, each straight into a temporary file beside its final name (on
// POSIX systems; where the old file must be rewritten in place, its
// directory is not made yet, or on Windows, into memory). The calling
// thread alone prints the countdown and gives the files their names,
// renaming each (or writing it from memory) strictly in ascending order.
//
// With one job there are no workers and the calling thread converts each
// entry itself at its turn, writing it under its name at once. So it does
// whenever anything fails: a failure met by an entry prepared ahead is not
// final (the files written ahead may have taken the room, the memory or
// the descriptors that the entry due needed), so the workers are stopped,
// every file written ahead is removed, and the run goes on in the calling
// thread from the entry due. Its first failure is the run's. Standard
// output, the files, the exit status and what a failure leaves behind are
// therefore those of a one-job run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_file.h"
#include "driver/command_line.h"
#include "driver/conversion.h"
#include "cpu_count.h"
#include "failure.h"

namespace moxcv {

// Converts options.entries with `jobs` threads (1: the calling thread
// alone, which converts with `own`), printing "%3d\r" (the entries left)
// before each entry to `out` unless options.quiet. On a failure, returns it
// with state.why set and output_name naming the file. With
// options.keep_going, an entry that fails is said on `err` instead (with
// archive_name or its file's name) and noted in state.failed, and the run
// goes on; with options.verbose each file written is said on `err`. Throws
// only when memory runs out.
Failure convert_entries(ArchiveFile& archive, const Options& options, Converter& own, RunState& state, int32_t jobs,
                        std::FILE* out, std::FILE* err, const std::string& archive_name, std::string& output_name);

}  // namespace moxcv
