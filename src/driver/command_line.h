// Reading the command line: moxcv [drive] [no] [flag]
//
//   drive  only its first character counts: the drive letter of the archive
//   no     "*" (first character) for entries 0..434, else one decimal number
//          read like "%d": leading space, a sign, digits up to the first
//          non-digit ("42abc" is 42, "042" is 42, "0x1F" is 0)
//   flag   first character "p": PIC, else BMP; second character "1": half
//          width, else full. The two tests are independent and case-sensitive.
#pragma once

#include <cstdint>
#include <string>

#include "failure.h"

namespace moxcv {

struct Options {
  std::string drive;  // the drive argument's first character, or empty
  int32_t first = 0;  // entry range, both included
  int32_t last = 0;
  bool pic = false;   // PIC encoder instead of BMP writer
  int32_t half = 0;   // 1: half width
};

// Failure::usage for fewer than two arguments, Failure::not_exist for an
// entry argument that is not a number from 0 to 434.
Failure parse_command_line(int argc, const char* const* argv, Options& options);

// Parses like "%d"; false if there is no number or it does not fit 32 bits.
bool parse_decimal(const char* text, int32_t& value);

}  // namespace moxcv
