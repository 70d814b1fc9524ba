// The PIC bit stream: fields of 1 to 31 bits, most significant bit first,
// packed into 32-bit words that are written big-endian the moment they are
// complete. Nothing is flushed at the end: a writer that needs its last bits
// in the file appends enough zero bits to complete their word.
//
// Run length code of a length L >= 1, 2k bits: k - 1 one bits and a zero,
// then L - (2^k - 1) in k bits, where k is the least with L <= 2^(k+1) - 2.
//   1 -> 0 0   2 -> 0 1   3 -> 10 00   6 -> 10 11   7 -> 110 000
#pragma once

#include <cstdint>

#include "writers/byte_sink.h"

namespace moxcv {

struct BitWriter {
  ByteSink* sink = nullptr;
  uint32_t accumulator = 0;  // its low `pending` bits are not written yet
  int32_t pending = 0;       // 0..31 between calls
};

// Appends the low `count` (1..31) bits of value.
void put_bits(BitWriter& writer, int32_t count, int32_t value);

// Appends the run length code of length (>= 1).
void put_run_length(BitWriter& writer, int32_t length);

}  // namespace moxcv
