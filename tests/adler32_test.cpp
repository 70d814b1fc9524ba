#include "adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

uint32_t zlib_adler(uint32_t adler, const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return static_cast<uint32_t>(adler32(adler, bytes.data() + from, static_cast<uInt>(count)));
}

}  // namespace

// RFC 1950's example: "Wikipedia" is 0x11E60398.
TEST(Adler32, TheKnownValue) {
  const uint8_t text[] = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
  EXPECT_EQ(moxcv::adler32_update(1, text, sizeof text), 0x11E60398u);
  EXPECT_EQ(moxcv::adler32_update(1, text, 0), 1u);
}

// The same as zlib's, the plain form, at every size around the 16-byte
// chunks and the stretches after which the sums are reduced, from any
// value before, on noise and on bytes of 255 (the largest sums), and when
// the bytes come in pieces.
TEST(Adler32, TheSameAsZlibsAtEverySize) {
  std::mt19937 rng(1950);
  for (int fill : {-1, 255, 0}) {
    std::vector<uint8_t> bytes(300000);
    for (uint8_t& b : bytes) b = fill < 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(fill);
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 70; ++n) sizes.push_back(n);
    for (size_t n : {5535, 5536, 5551, 5552, 5553, 5568, 11104, 11105, 65536, 299999, 300000}) sizes.push_back(n);
    for (size_t size : sizes)
      for (uint32_t before : {1u, 0xFFF0FFF0u, static_cast<uint32_t>(rng() % 65521 << 16 | rng() % 65521)}) {
        const size_t from = size % 7;  // (not always aligned)
        if (from + size > bytes.size()) continue;
        ASSERT_EQ(moxcv::adler32_update(before, bytes.data() + from, size), zlib_adler(before, bytes, from, size))
            << "fill " << fill << ", " << size << " bytes after " << before;
      }
    uint32_t pieces = 1;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % 9000);
      pieces = moxcv::adler32_update(pieces, bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(pieces, zlib_adler(1, bytes, 0, bytes.size())) << "fill " << fill;
  }
}
