// A PIC (15-bit) decoder of the tests' own, written from the format and not
// from our encoder: it reads what any viewer reads and rebuilds the colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecodedPic {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  std::vector<uint16_t> colours;  // 15-bit colours (GRB word >> 1), row by row
};

DecodedPic decode_pic(const std::vector<uint8_t>& file);
