// An output file that replaces its name the way opening it with "wb" would,
// but appears complete or not at all.
//
// The bytes go to a temporary file beside the final name, hidden and unique
// to this run (".mox042.bmp.<random>.tmp", created exclusively), which is
// renamed onto the final name only once it is fully written and closed.
// Replacing a file, it is created with no more permissions than the old
// file has and given its owner and group before anything is written, then
// the old file's exact mode before the rename; a new file is created as
// "wb" creates it (0666 less the umask). So no picture is ever readable by
// more people than the final file allows. A failed or interrupted run
// therefore never leaves a truncated picture, an earlier file of the same
// name survives it, and two runs in one directory never touch each other's
// files. A symbolic link at the final name is replaced, never written
// through.
//
// Where a rename cannot do what "wb" does, the old file is rewritten in
// place instead, as "wb" would: when it has other hard links (they must see
// the new picture too), when its owner or group cannot be given to a new
// file, when its directory is not writable, and when the directory is
// sticky and neither it nor the file is ours. A failed write can then leave
// that file incomplete, as with any program that writes in place; it is
// locked while it is written (flock), so a second run waits for it instead
// of tearing it. A caller that must never leave a file incomplete (an
// archive) sets `whole_only`: a file with other links is then replaced by a
// new one (the other names keep the old file), and one that could only be
// rewritten in place is refused.
#pragma once

#include <string>

#include "failure.h"
#include "writers/byte_sink.h"

namespace moxcv {

struct OutputFile {
  std::string name;       // the final name, e.g. mox042.bmp
  std::string temp_name;  // where the bytes go until commit; empty in place
  ByteSink sink;          // its buffer is kept from file to file
  int error = 0;          // errno (on Windows, for a system call, its error code) of the step that failed
  const char* step = "";  // what failed: "create", "write", "close", "rename", ...
  bool system_error = false;  // on Windows: `error` is a system error code
  std::string error_path;     // the file that step was for
  // The file being replaced, whose mode and owner the new one takes.
  bool replaces = false;
  unsigned mode = 0;
  long long uid = -1, gid = -1;
  int slot = 0;  // where the temporary name is noted for the interrupt handler
  bool whole_only = false;    // never rewrite in place (see above)
  bool left_links = false;    // whole_only replaced a file whose other names keep the old one
};

// Failure::file_create if the final name is a directory or a file that "wb"
// could not open, or no file can be made; Failure::no_memory if the names
// or the buffer cannot be had.
Failure output_create(OutputFile& out, const std::string& name);

// Flushes, closes and renames. Failure::file_write if any of it failed; the
// temporary file is then removed and the final name left as it was.
Failure output_commit(OutputFile& out);

// The same in two steps, for a helper thread that writes a file while
// another decides when it takes its name (POSIX only; out.slot is then the
// helper's own). output_create_ahead creates only a temporary file; where
// output_create would rewrite the old file in place, or the directory does
// not exist (yet), it creates nothing and sets `later`: the file is for the
// committing thread to write at its turn. output_finish flushes and closes
// it (on a failure it is removed); output_rename then gives it its name,
// from the thread that takes the interrupts.
Failure output_create_ahead(OutputFile& out, const std::string& name, bool& later);
Failure output_finish(OutputFile& out);
Failure output_rename(OutputFile& out);

// Drops an unfinished file (a file rewritten in place stays as it is).
void output_discard(OutputFile& out);

// "cannot write mox042.bmp: No space left on device": why the last call
// failed, into `reason`.
void output_reason(const OutputFile& out, Reason* reason);

// What every writer does around its encoder: appends the extension to
// output_name ("mox042." -> "mox042.bmp"), creates the file, lets encode
// fill out.sink and commits; `why` (if given) gets the reason of a failure.
template <typename Encode>
Failure output_write(OutputFile& out, std::string& output_name, const char* extension, Reason* why, Encode encode) {
  try {
    output_name += extension;
  } catch (...) {
    set_reason(why, "no memory for the name of a file");
    return Failure::no_memory;
  }
  Failure f = output_create(out, output_name);
  if (f == Failure::none) {
    encode(out.sink);
    f = output_commit(out);
  }
  if (f != Failure::none && f != Failure::interrupted) output_reason(out, why);
  return f;
}

}  // namespace moxcv
