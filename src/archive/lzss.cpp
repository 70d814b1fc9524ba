#include "archive/lzss.h"

#include <algorithm>
#include <cstring>

namespace moxcv {

// The window is never built. Output byte j was stored at window position
// (2014 + j) & 2047, so with i bytes produced, position p holds the byte
// d = ((2014 + i - p - 1) & 2047) + 1 back (1..2048), or 0 if that lies
// before the start of the entry, where the window was still clear. A match
// is then an ordinary copy from d bytes back in the output itself.
static void copy_match(uint8_t* out, uint32_t at, uint32_t distance, uint32_t n) {
  if (distance > at) {
    uint32_t zeros = std::min(n, distance - at);
    std::memset(out + at, 0, zeros);
    at += zeros;
    n -= zeros;
  }
  const uint8_t* src = out + at - distance;
  if (distance >= n) {
    std::memcpy(out + at, src, n);
  } else {
    // Overlapping: the copy reads bytes it has just written, so it must go
    // one byte at a time (distance 1 repeats the last byte).
    for (uint32_t k = 0; k < n; ++k) out[at + k] = src[k];
  }
}

LzssResult lzss_decode(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size) {
  size_t ip = 0;
  uint32_t count = 0;
  // A flag byte is read only when a token is still needed, and its eight
  // bits are used from bit 0 up until the entry is complete.
  while (count < size) {
    if (ip >= in_size) return {false, ip};
    uint32_t flags = in[ip++];
    for (int token = 0; token < 8 && count < size; ++token, flags >>= 1) {
      if (flags & 1) {
        if (ip >= in_size) return {false, ip};
        out[count++] = in[ip++];
        continue;
      }
      if (in_size - ip < 2) return {false, in_size};
      uint32_t low = in[ip], high = in[ip + 1];
      ip += 2;
      uint32_t length = (high & 0x1F) + 3;
      uint32_t pos = ((high & 0xE0) << 3) | low;
      uint32_t distance = ((kLzssWindowStart + count - pos - 1) & (kLzssWindowSize - 1)) + 1;
      // A last match may run past the entry: the rest would only have gone
      // to the window, which nothing reads again.
      uint32_t n = std::min(length, size - count);
      copy_match(out, count, distance, n);
      count += n;
    }
  }
  return {true, ip};
}

}  // namespace moxcv
