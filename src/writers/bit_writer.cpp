#include "writers/bit_writer.h"

namespace moxcv {

static uint32_t low_bits(uint32_t x, int32_t m) { return m >= 32 ? x : x & ((uint32_t{1} << m) - 1); }

static void put_word(ByteSink& sink, uint32_t word) {
  uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                      static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  sink_put(sink, bytes, 4);
}

void put_bits(BitWriter& writer, int32_t count, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  int32_t n = writer.pending;
  if (n + count < 32) {
    writer.accumulator = (writer.accumulator << count) | low_bits(v, count);
    writer.pending = n + count;
  } else if (n + count == 32) {
    put_word(*writer.sink, (writer.accumulator << count) | low_bits(v, count));
    writer.accumulator = 0;
    writer.pending = 0;
  } else {
    // The word takes the n pending bits and the highest f bits of the field;
    // the lowest r bits wait for the next word.
    int32_t f = 32 - n, r = n + count - 32;
    put_word(*writer.sink, (writer.accumulator << f) | low_bits(v >> r, f));
    writer.accumulator = low_bits(v, r);
    writer.pending = r;
  }
}

void put_run_length(BitWriter& writer, int32_t length) {
  int32_t k = 1, p = 4;
  while (length > p - 2) {
    ++k;
    p *= 2;
  }
  put_bits(writer, k, -2);
  put_bits(writer, k, length + 1 - p / 2);
}

}  // namespace moxcv
