#include "writers/bit_writer.h"

#include <bit>

namespace moxcv {

void put_run_length(BitWriter& writer, int32_t length) {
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
