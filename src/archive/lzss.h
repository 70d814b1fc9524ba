// LZSS as the picture archive stores it.
//
//   stream  = group*            no length, no end mark: decoding stops once
//                               the declared size is produced
//   group   = flag byte, then up to 8 tokens; bit 0 governs the first token,
//             1 = literal (one byte), 0 = match (two bytes)
//   match   = low, high         position = (high & 0xE0) << 3 | low  (0..2047)
//                               length   = (high & 0x1F) + 3         (3..34)
//
// The position is absolute: an index into a 2048-byte window that starts all
// zero, with the first output byte stored at 2014 (2048 - 34) and each later
// byte one further on, wrapping at 2048. A match copies byte by byte, so a
// position just behind the write position repeats what it has just written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace moxcv {

constexpr uint32_t kLzssWindowSize = 2048;
constexpr uint32_t kLzssWindowStart = 2014;
constexpr uint32_t kLzssMaxMatch = 34;

struct LzssResult {
  bool complete;      // all `size` bytes were produced
  size_t consumed;    // input bytes read
  uint32_t produced;  // output bytes produced
};

// Decodes `in` into out[0..size). A final match that runs past `size` is cut
// at `size`: the entry is only its first `size` bytes and out has no room for
// more. Never reads in[] at or past in_size; an input that ends first gives
// complete == false.
LzssResult lzss_decode(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size);

// The same in pieces: decodes `in` from output byte `count` on, the bytes
// before it being there already. Unless `last`, the stream goes on past
// in_size, so decoding stops before a group that may not lie whole in `in`
// (17 bytes at most), and the next piece starts with the bytes from
// `consumed` on.
LzssResult lzss_decode_part(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size, uint32_t count,
                            bool last);

// The most input that `size` output bytes can need. Every token yields at
// least one byte, so there are at most `size` tokens and ceil(size / 8) flag
// bytes; a literal costs one byte, and only the last token can be a match
// that yields just one needed byte for its two. So: all literals but a final
// match started one byte before the end.
constexpr uint64_t lzss_max_input(uint32_t size) { return uint64_t{size} + (uint64_t{size} + 7) / 8 + 1; }

// The most output that `input` bytes can make: matches of 34 bytes, eight to
// a flag byte, 272 bytes for every 17; of a last partial group, its flag
// byte, as many matches as fit and, for an odd byte left, one literal.
constexpr uint64_t lzss_max_output(uint64_t input) {
  uint64_t rest = input % 17;
  return input / 17 * 272 + (rest == 0 ? 0 : (rest - 1) / 2 * kLzssMaxMatch + (rest - 1) % 2);
}

}  // namespace moxcv
