#include "adler32.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moxcv {

namespace {

constexpr uint32_t kBase = 65521;
// The most bytes after which s2 still fits in 32 bits (zlib's NMAX), so
// the sums are taken modulo 65521 once for each stretch of them.
constexpr size_t kStretch = 5552;

#if defined(__SSE2__)
uint64_t lanes64(__m128i v) {
  alignas(16) uint64_t lane[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return lane[0] + lane[1];
}

uint64_t lanes32(__m128i v) {
  alignas(16) uint32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return uint64_t{lane[0]} + lane[1] + lane[2] + lane[3];
}
#endif

}  // namespace

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#if defined(__SSE2__)
  // Sixteen bytes b0..b15 add their sum S to s1, and to s2 16 times the s1
  // before them and the sum of (16 - i) b_i. Over a stretch of chunks,
  // s2 gains 16 x (chunks x s1 + the sum, for every chunk, of the S of the
  // chunks before it) and every chunk's weighted sum.
  const __m128i zero = _mm_setzero_si128();
  const __m128i first_weights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i last_weights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (size >= 16) {
    const size_t chunks = std::min(size, kStretch) / 16;
    __m128i sums = zero, sums_before = zero, weighted = zero;
    for (size_t k = 0; k < chunks; ++k, data += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
      sums_before = _mm_add_epi64(sums_before, sums);
      sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), first_weights));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), last_weights));
    }
    size -= 16 * chunks;
    s2 = static_cast<uint32_t>((s2 + 16 * (chunks * s1 + lanes64(sums_before)) + lanes32(weighted)) % kBase);
    s1 = static_cast<uint32_t>((s1 + lanes64(sums)) % kBase);
  }
#endif
  while (size > 0) {
    const size_t n = std::min(size, kStretch);
    for (size_t i = 0; i < n; ++i) {
      s1 += data[i];
      s2 += s1;
    }
    data += n;
    size -= n;
    s1 %= kBase;
    s2 %= kBase;
  }
  return s2 << 16 | s1;
}

}  // namespace moxcv
