// Converting one entry: decode it, compose the picture, and write
// mox<nnn>.bmp or mox<nnn>.pic, with what lives from entry to entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/entry.h"
#include "compose/picture.h"
#include "driver/command_line.h"
#include "failure.h"
#include "writers/output_file.h"

namespace moxcv {

// What lives for a whole run: the composed picture, a copy of it for the
// PIC encoder (which rewrites what it encodes), the decoded entry, the
// buffer its compressed bytes are read into and the output file with its
// buffer. Slots that share one entry one after another reuse its decoded
// bytes and its picture.
struct RunState {
  Picture* picture = nullptr;
  Picture* scratch = nullptr;  // owned; allocated on the first PIC file
  DecodedEntry entry;
  std::vector<uint8_t> input;
  OutputFile out;
  uint64_t composed_offset = DecodedEntry::kNoEntry;  // the entry `picture` shows
  bool composed_full_screen = false;
  bool output_dir_ready = false;  // -o DIR has been made
  Reason why;                     // the reason of the failure met
};

void run_state_free(RunState& state);

// Decodes entry n and composes it into state.picture (full-screen below 10,
// tiled from 10 on).
Failure load_picture(ArchiveFile& archive, int32_t n, RunState& state);

// Loads entry n and writes its file (into options.output_dir, if set);
// output_name ends up as the file's name.
Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, RunState& state,
                      std::string& output_name);

}  // namespace moxcv
