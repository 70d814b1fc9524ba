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
  int32_t first = 0;       // entry range, both included
  int32_t last = 0;
  bool pic = false;        // PIC encoder instead of BMP writer
  bool png = false;        // PNG writer (-f png)
  int32_t half = 0;        // 1: half width
  std::string output_dir;  // empty: the current directory
  std::string format;      // -f: "bmp", "pic" or "png"; empty: the flag decides
  int32_t jobs = 0;         // -j: entries converted at once; 0: one per online core, up to 8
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

// The text that --help prints.
const char* help_text();

}  // namespace moxcv
