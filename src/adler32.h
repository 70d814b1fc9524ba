// Adler-32 (RFC 1950), the check at the end of a zlib stream: s1 is 1 plus
// the sum of the bytes, s2 the sum of the s1 after each byte, both modulo
// 65521, and the check is s2 << 16 | s1.
//
// zlib's adler32() is the plain form; this one sums 32 bytes at a time in
// vector registers where the processor has SSE2 (every x86-64), the rest
// as zlib does. Both give the same value for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace moxcv {

// The check of the bytes before, `adler` (1 for none), followed by data.
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace moxcv
