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

// What lives for a whole run: the composed picture, the decoded entry, the
// buffer its compressed bytes are read into and the output file with its
// buffer. Slots that share one entry one after another reuse its decoded
// bytes and, unless the PIC encoder used it up, its picture.
struct RunState {
  Picture* picture = nullptr;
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

// Sets output_name to entry n's file name without its extension ("mox042."
// or "DIR/mox042."), and makes the output directory (with its parents)
// when the first file is due, so that a run that fails before it leaves
// nothing behind.
Failure prepare_output(int32_t n, const Options& options, RunState& state, std::string& output_name);

// "bmp", "pic" or "png", as the options say.
const char* output_extension(const Options& options);

// Encodes `picture` into `sink` as the options say: the whole file, the
// way write_bmp, write_pic or write_png would write it. PIC rewrites the
// picture. output_name (without its extension) only names the file in the
// reason of a PNG file that cannot be.
Failure encode_file(const Options& options, Picture& picture, std::string& output_name, ByteSink& sink,
                    Reason* why);

// Loads entry n and writes its file (into options.output_dir, if set);
// output_name ends up as the file's name.
Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, RunState& state,
                      std::string& output_name);

}  // namespace moxcv
