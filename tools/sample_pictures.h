// The sample archive's pictures, drawn here: gradients, shapes, patterns,
// noise and the entry number in large digits, so that a person looking at
// the converted files can tell right from wrong.
//
// Entries 0..9 are full-screen pictures: the left page holds picture
// columns 0..254 (its column 255 is a magenta decoy that must never show),
// the right page columns 255..510. Entries 10..434 are scenes of 160..500 by
// 48..264 pixels cut into tiles packed onto the two pages, reassembled by a
// tile table in which some records repeat the destination of the record
// before them with a wrong source (drawing them would show the decoy).
#pragma once

#include <cstdint>
#include <vector>

#include "compose/compose.h"

namespace moxcv_tools {

constexpr uint32_t kEntryBytes = moxcv::kPagesEnd;  // up to the end of the right page

struct SamplePicture {
  std::vector<uint8_t> entry;      // the decoded entry
  std::vector<uint16_t> expected;  // the composed picture: 512 x height pixel words
  int32_t height = 0;
};

// What a sample archive's pictures look like: flat drawings; busy ones,
// smooth shading under fine noise on every pixel, which neither LZSS nor PIC
// can make cheap; or photographs, soft shading and texture with a little
// sensor noise.
enum class Look { flat, busy, photo };
SamplePicture drawn_picture(int32_t n, Look look);

// Flat, drawn content.
SamplePicture sample_picture(int32_t n);
// Photograph-like content: smooth shading under fine noise on every pixel,
// which neither LZSS nor PIC can make cheap.
SamplePicture busy_picture(int32_t n);

// A pixel word from 5-bit channels.
constexpr uint16_t rgb15(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>((r & 31) | (g & 31) << 5 | (b & 31) << 10);
}

}  // namespace moxcv_tools
