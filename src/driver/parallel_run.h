// Converting many entries at once, with every visible step in order.
//
// Worker threads decode, compose and encode entries a few ahead of the one
// due, each straight into a temporary file beside its final name (on
// POSIX systems; where the old file must be rewritten in place, its
// directory is not made yet, or on Windows, into memory). The calling
// thread alone prints the countdown and gives the files their names,
// renaming each (or writing it from memory) strictly in ascending order.
// Standard output, the files, the exit status and what a failure leaves
// behind are therefore those of a one-thread run: at a failing entry every
// earlier file is complete and no later one exists (files prepared ahead
// of it are removed unnamed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive_file.h"
#include "driver/command_line.h"
#include "driver/conversion.h"
#include "failure.h"

namespace moxcv {

// The number of converting threads for -j 0: the online processors, 1 to 8.
int32_t default_jobs();

// Converts options.first..options.last with `jobs` workers (2 or more),
// printing "%3d\r" before each entry to `out`. On a failure, returns it
// with state.why set and output_name naming the file (as convert_entry
// does). If no worker thread can be started, converts nothing and sets
// `started` false: the caller then runs the plain loop.
Failure convert_parallel(ArchiveFile& archive, const Options& options, RunState& state, int32_t jobs, std::FILE* out,
                         std::string& output_name, bool& started);

}  // namespace moxcv
