/*
 * Unpacks LZSS tokens through a zero-filled ring until size bytes are out; input that ends too
 * soon gives a false result with the count written so far.
 */
#include "lzss_ring.h"

namespace moxcv_testing {

using namespace moxcv;

LzssResult lzss_decode_ring(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size) {
  uint8_t window[kLzssWindowSize] = {};
  uint32_t write_pos = kLzssWindowStart;
  // Bits 0-7: flag bits still to use; bits 8-15: a marker that runs out
  // after eight tokens, when the next flag byte is due.
  uint32_t flags = 0;
  size_t ip = 0;
  uint32_t count = 0;

  while (count < size) {
    if ((flags & 0xFF00) == 0) {
      if (ip >= in_size) return {false, ip, count};
      flags = in[ip++] | 0xFF00u;
    }
    if (flags & 1) {
      if (ip >= in_size) return {false, ip, count};
      uint8_t byte = in[ip++];
      window[write_pos] = byte;
      write_pos = (write_pos + 1) & (kLzssWindowSize - 1);
      out[count++] = byte;
    } else {
      if (in_size - ip < 2) return {false, in_size, count};
      uint32_t low = in[ip], high = in[ip + 1];
      ip += 2;
      uint32_t length = (high & 0x1F) + 3;
      // Bytes 0x34 0xE2 mean position 0x700 | 0x34 = 0x734 and length 2 + 3 = 5.
      uint32_t pos = ((high & 0xE0) << 3) | low;
      for (uint32_t k = 0; k < length && count < size; ++k) {
        // Read after the previous byte was stored, so a copy starting one behind write_pos repeats
        // that byte.
        uint8_t byte = window[pos];
        window[write_pos] = byte;
        write_pos = (write_pos + 1) & (kLzssWindowSize - 1);
        pos = (pos + 1) & (kLzssWindowSize - 1);
        out[count++] = byte;
      }
    }
    flags >>= 1;
  }
  return {true, ip, count};
}

}  // namespace moxcv_testing
