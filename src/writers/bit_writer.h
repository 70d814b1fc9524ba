// The PIC bit stream: fields of 1 to 32 bits, most significant bit first,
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
#include <cstring>

#include "writers/byte_sink.h"

namespace moxcv {

constexpr int32_t kBitBlock = 256;

// The block is the owner's, not part of the writer: only the block's address
// goes to the sink, so the writer itself can live in registers.
struct BitWriter {
  ByteSink* sink = nullptr;
  uint8_t* block = nullptr;  // kBitBlock bytes
  uint64_t accumulator = 0;  // its low `pending` bits are not written yet
  int32_t pending = 0;       // 0..31 between calls
  int32_t used = 0;          // bytes of complete words in `block`
};

// Passes the complete words to the sink.
inline void bits_flush(BitWriter& writer) {
  sink_put(*writer.sink, writer.block, static_cast<size_t>(writer.used));
  writer.used = 0;
}

// Appends the low `count` (1..32) bits of value. The accumulator has room
// for the 31 bits that may wait and a whole field behind them, so a field
// costs one shift and at most one word. Inline: it runs for every field of
// every change point, mostly with a constant count.
inline void put_bits(BitWriter& writer, int32_t count, int32_t value) {
  uint64_t v = static_cast<uint32_t>(value) & (~uint32_t{0} >> (32 - count));
  writer.accumulator = writer.accumulator << count | v;
  writer.pending += count;
  if (writer.pending >= 32) {
    // The oldest 32 of the pending bits make the next word; bits above them
    // were written already and fall away in the cast.
    writer.pending -= 32;
    uint32_t word = static_cast<uint32_t>(writer.accumulator >> writer.pending);
    uint8_t* bytes = writer.block + writer.used;
    bytes[0] = static_cast<uint8_t>(word >> 24);
    bytes[1] = static_cast<uint8_t>(word >> 16);
    bytes[2] = static_cast<uint8_t>(word >> 8);
    bytes[3] = static_cast<uint8_t>(word);
    writer.used += 4;
    if (writer.used == kBitBlock) bits_flush(writer);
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

// The fast form of BitWriter, for the fast encoder: the same stream, kept
// in whole bytes. Each field stores the accumulator's pending bits as one
// 8-byte big-endian word at the first incomplete byte and moves on by the
// bytes it completed, so no field waits on a branch that the data decides.
// Fields are 1 to 57 bits, `value` below 2^count. The block goes to the
// sink in whole 32-bit words, and wide_finish writes only the complete
// words, as BitWriter does.
//
// put_wide checks for room at every field. The encoder's loop instead
// makes room once for a whole stretch of fields (wide_room) and then puts
// them unchecked: with a possible call to the sink at every field, the
// loop's running values had to live in the few registers a call keeps,
// and more of them went to the stack and back at every change point.
constexpr int32_t kWideBlock = 9216;

struct WideBitWriter {
  ByteSink* sink = nullptr;
  uint8_t* block = nullptr;  // kWideBlock bytes, the last 8 room for the store
  uint64_t accumulator = 0;  // its low `pending` bits are not written yet
  int32_t pending = 0;       // 0..7 between calls
  int32_t used = 0;          // complete bytes in `block`, at most kWideBlock - 8
};

// Passes the complete words to the sink; the 0 to 3 bytes after them move
// to the block's start.
inline void wide_flush(WideBitWriter& writer) {
  int32_t words = writer.used & ~3;
  sink_put(*writer.sink, writer.block, static_cast<size_t>(words));
  std::memmove(writer.block, writer.block + words, static_cast<size_t>(writer.used - words));
  writer.used -= words;
}

// Makes sure that fields of `bytes` bytes in all (their bits rounded up)
// can be put unchecked: they move `used` on by at most that, and the last
// store reaches 8 bytes past where it starts.
inline void wide_room(WideBitWriter& writer, int32_t bytes) {
  if (writer.used + bytes > kWideBlock - 8) wide_flush(writer);
}

// A field where wide_room has made room for it.
inline void put_wide_unchecked(WideBitWriter& writer, int32_t count, uint64_t value) {
  writer.accumulator = writer.accumulator << count | value;
  writer.pending += count;
  // The pending bits at the top of the word; written bits above them fall away.
  uint64_t word = writer.accumulator << (64 - writer.pending);
  uint8_t* bytes = writer.block + writer.used;
  for (int32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  writer.used += writer.pending >> 3;
  writer.pending &= 7;
}

// A field, then room for the next: `used` stays at most kWideBlock - 8,
// which wide_room keeps too. (Making room first is the same, but GCC then
// allocates the encoder's loop worse: 5% slower.)
inline void put_wide(WideBitWriter& writer, int32_t count, uint64_t value) {
  put_wide_unchecked(writer, count, value);
  if (writer.used >= kWideBlock - 8) wide_flush(writer);
}

// The complete 32-bit words of what is left.
inline void wide_finish(WideBitWriter& writer) {
  int32_t words = (writer.used * 8 + writer.pending) / 32 * 4;
  sink_put(*writer.sink, writer.block, static_cast<size_t>(words));
  writer.used = 0;
  writer.pending = 0;
}

}  // namespace moxcv
