// Reading the command line: moxcv [OPTION]... [drive] [no] [flag]
//
//   drive  only its first character counts: the drive letter of the archive
//          (when that finds no archive, a path to it: see drive_path.h)
//   no     "*" (first character) for entries 0..434, else one decimal number
//          read like "%d": leading space, a sign, digits up to the first
//          non-digit ("42abc" is 42, "042" is 42, "0x1F" is 0)
//   flag   first character "p": PIC, else BMP; second character "1": half
//          width, else full. The two tests are independent and case-sensitive.
//
// Options come only in front of the three, GNU style; "--" or the first
// argument that does not start with "-" (a lone "-" included) ends them, so
// every call without options reads as it always has:
//   -f FORMAT, --format FORMAT, --format=FORMAT
//                                        bmp, pic or png, in place of the
//                                        flag's first character
//   -o DIR, --output DIR, --output=DIR   write the files into DIR
//   -j N, --jobs N, --jobs=N             convert N entries at once
//   -e LIST, --entries LIST, --entries=LIST
//                                        convert the entries LIST names
//                                        ("0-9,42,400-434"); NO is then
//                                        left out: DRIVE [FLAG]
//   -k, --keep-going                     an entry that fails is reported
//                                        and the run goes on
//   -v, --verbose                        a line for each file written, and
//                                        a summary
//   -q, --quiet                          no countdown
//   -h, --help                           the full help, status 0
//   -V, --version                        the version, status 0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"

namespace moxcv {

struct Options {
  std::string drive;       // the drive argument's first character, or empty
  std::string drive_arg;   // the whole drive argument
  int32_t first = 0;       // the lowest and the highest entry converted
  int32_t last = 0;
  std::vector<int32_t> entries;  // every entry converted, ascending
  bool pic = false;        // PIC encoder instead of BMP writer
  bool png = false;        // PNG writer (-f png)
  int32_t half = 0;        // 1: half width
  std::string output_dir;  // empty: the current directory
  std::string format;      // -f: "bmp", "pic" or "png"; empty: the flag decides
  int32_t jobs = 0;         // -j: entries converted at once; 0: one per online core, up to 8
  bool picked = false;      // -e: the entries come from LIST, not from NO
  bool keep_going = false;  // -k
  bool verbose = false;     // -v
  bool quiet = false;       // -q
  bool full_range = false;  // --full-range: BMP and PNG bytes as (c << 3) | (c >> 2)
  bool png_smallest = false;  // --png-smallest: PNG deflated as small as the encoder can
  bool help = false, version = false;
  // Lines for standard error about how the call was read (a flag outside
  // the list, arguments that are ignored), each without "moxcv: ".
  std::vector<std::string> hints;
};

// Failure::usage for fewer than two arguments after the options, an unknown
// option or one that lacks its argument; Failure::not_exist for an entry
// argument that is not a number from 0 to 434. `reason` then says why, in
// one line without "moxcv: ".
Failure parse_command_line(int argc, const char* const* argv, Options& options, std::string& reason);
Failure parse_command_line(int argc, const char* const* argv, Options& options);

// Parses like "%d"; false if there is no number or it does not fit 32 bits.
bool parse_decimal(const char* text, int32_t& value);

// "0-9,42,400-434": numbers and ranges of entries, in any order, each
// entry once; into `entries`, ascending. False (with `reason`) for anything
// else: an empty item, a sign, a number past 434, a range that runs
// backwards.
bool parse_entry_list(const char* text, std::vector<int32_t>& entries, std::string& reason);

// The text that --help prints.
const char* help_text();

}  // namespace moxcv
