// Converting one entry: decode it, compose the picture, and encode or write
// mox<nnn>.bmp, .pic or .png, with what lives from entry to entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/entry.h"
#include "compose/picture.h"
#include "driver/command_line.h"
#include "failure.h"
#include "writers/output_file.h"
#include "writers/png_deflate.h"

namespace moxcv {

// Which picture a buffer shows: a stored entry (by where its stream starts)
// composed as the slot's kind says.
struct Shown {
  uint64_t offset = DecodedEntry::kNoEntry;
  bool full_screen = false;
  bool operator==(const Shown&) const = default;
};

// What one converting thread keeps from entry to entry: the decoded entry,
// the buffer its compressed bytes are read into and the composed picture.
// Slots that share one entry one after another reuse its decoded bytes and
// its picture. The costly encoders (PIC, which also uses the picture up by
// rewriting it in place, and PNG) run at most twice for a run of such
// slots: once two slots in a row show one picture, the file is encoded into
// memory, and its bytes serve every later slot of the run. Only runs of
// sharing slots pay for that memory.
struct Converter {
  DecodedEntry entry;
  std::vector<uint8_t> input;
  std::unique_ptr<Picture> picture;
  Shown shows;                 // what `picture` holds now
  Shown last;                  // the slot before's picture
  bool repeat = false;         // this slot shows what the slot before showed
  std::vector<uint8_t> file;   // the whole file of `file_shows`, as the options write it
  Shown file_shows;
  DeflateWork png_work;        // the PNG encoder's memory, kept from file to file
};

// What lives for a whole run beside the converters: the output file of the
// thread that names the files, whether -o DIR is made, and the reason of
// the failure met.
struct RunState {
  OutputFile out;
  bool output_dir_ready = false;
  Reason why;
  // What the run did, for -k and -v: the entries that failed (a run that
  // keeps going), the files written and their bytes.
  std::vector<int32_t> failed;
  uint64_t files = 0, bytes = 0;
};

void run_state_free(RunState& state);

// Decodes entry n and composes it into c.picture (full-screen below 10,
// tiled from 10 on), unless the picture shows it already or its file is at
// hand (file_at_hand).
Failure load_picture(ArchiveFile& archive, int32_t n, const Options& options, Converter& c, Reason* why);

// Whether the file of the slot just loaded is in c.file: the second slot in
// a row to show a picture puts it there (keep_file), the later ones showing
// that picture take it.
bool file_at_hand(const Options& options, const Converter& c);
// For such a second slot: encodes its file into c.file. Where it cannot be
// (memory, a picture the format refuses), nothing is kept and the slot is
// encoded as any other, which then meets the failure itself.
void keep_file(const Options& options, Converter& c, std::string& output_name);

// Sets output_name to entry n's file name without its extension ("mox042."
// or "DIR/mox042."), and makes the output directory (with its parents)
// when the first file is due, so that a run that fails before it leaves
// nothing behind.
Failure prepare_output(int32_t n, const Options& options, RunState& state, std::string& output_name);

// "bmp", "pic" or "png", as the options say.
const char* output_extension(const Options& options);

// The one choice of writer: encodes c.picture into `sink` as the options
// say, the whole file. PIC uses the picture up.
void encode_picture(const Options& options, Converter& c, ByteSink& sink);

// A picture the format cannot hold (a PNG file of no rows) is refused by
// name before any file is made: Failure::file_create, with output_name
// completed.
Failure check_picture(const Options& options, const Picture& picture, std::string& output_name, Reason* why);

// The slot's whole file into a sink that is not a file (memory, or a
// temporary file that only waits for its name): the bytes at hand, or
// check_picture and encode_picture. output_name (without its extension)
// names the file in a reason.
Failure encode_file(const Options& options, Converter& c, std::string& output_name, ByteSink& sink, Reason* why);

// Loads entry n and writes its file at once, under its name (into
// options.output_dir, if set); output_name ends up as the file's name.
Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, Converter& c, RunState& state,
                      std::string& output_name);

}  // namespace moxcv
