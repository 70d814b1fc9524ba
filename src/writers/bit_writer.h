// The PIC bit stream: fields of 1 to 31 bits, most significant bit first,
// packed into 32-bit words that are written big-endian once they are
// complete. Complete words gather in a small block that goes to the sink
// when it is full and at bits_flush, instead of one sink call per word.
// Pending bits are never flushed: a writer that needs its last bits in the
// file appends enough zero bits to complete their word.
//
// Run length code of a length L >= 1, 2k bits: k - 1 one bits and a zero,
// then L - (2^k - 1) in k bits, where k is the least with L <= 2^(k+1) - 2.
//   1 -> 0 0   2 -> 0 1   3 -> 10 00   6 -> 10 11   7 -> 110 000
#pragma once

#include <bit>
#include <cstdint>

#include "writers/byte_sink.h"

namespace moxcv {

struct BitWriter {
  ByteSink* sink = nullptr;
  uint32_t accumulator = 0;  // its low `pending` bits are not written yet
  int32_t pending = 0;       // 0..31 between calls
  int32_t used = 0;          // bytes of complete words in `block`
  uint8_t block[256] = {};
};

// Passes the complete words to the sink.
inline void bits_flush(BitWriter& writer) {
  sink_put(*writer.sink, writer.block, static_cast<size_t>(writer.used));
  writer.used = 0;
}

// Appends the low `count` (1..31) bits of value. Inline: it runs for every
// field of every change point, mostly with a constant count.
inline void put_bits(BitWriter& writer, int32_t count, int32_t value) {
  auto low_bits = [](uint32_t x, int32_t m) { return x & ((uint32_t{1} << m) - 1); };  // m is 1..31
  auto put_word = [&](uint32_t word) {
    uint8_t* bytes = writer.block + writer.used;
    bytes[0] = static_cast<uint8_t>(word >> 24);
    bytes[1] = static_cast<uint8_t>(word >> 16);
    bytes[2] = static_cast<uint8_t>(word >> 8);
    bytes[3] = static_cast<uint8_t>(word);
    writer.used += 4;
    if (writer.used == sizeof writer.block) bits_flush(writer);
  };
  uint32_t v = static_cast<uint32_t>(value);
  int32_t n = writer.pending;
  if (n + count < 32) {
    writer.accumulator = (writer.accumulator << count) | low_bits(v, count);
    writer.pending = n + count;
  } else if (n + count == 32) {
    put_word((writer.accumulator << count) | low_bits(v, count));
    writer.accumulator = 0;
    writer.pending = 0;
  } else {
    // The word takes the n pending bits and the highest f bits of the field;
    // the lowest r bits wait for the next word.
    int32_t f = 32 - n, r = n + count - 32;
    put_word((writer.accumulator << f) | low_bits(v >> r, f));
    writer.accumulator = low_bits(v, r);
    writer.pending = r;
  }
}

// Appends the run length code of length (>= 1).
inline void put_run_length(BitWriter& writer, int32_t length) {
  // k is the least with length <= 2^(k+1) - 2, that is length + 2 <= 2^(k+1).
  int32_t k = std::bit_width(static_cast<uint32_t>(length) + 1) - 1;
  int32_t prefix = (1 << k) - 2;            // k - 1 ones and a zero
  int32_t offset = length - ((1 << k) - 1);  // 0 .. 2^k - 1
  if (2 * k <= 31) {
    put_bits(writer, 2 * k, prefix << k | offset);  // the same bits in one field
  } else {
    put_bits(writer, k, prefix);
    put_bits(writer, k, offset);
  }
}

}  // namespace moxcv
