// Arbitrary bytes as a compressed stream: the first three bytes give the
// declared size (20 bits, up to 1 MiB), the rest is the stream. The decoder must
// stay inside its input and its block, and agree with the plain decoder
// that keeps a real window.
#include <cstdlib>
#include <memory>
#include <cstring>
#include <vector>

#include "archive/lzss.h"
#include "lzss_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint32_t declared = data[0] | data[1] << 8 | (data[2] & 0x0F) << 16;
  if (declared == 0) return 0;
  // Copies of exactly the right length, so any overread is caught.
  std::vector<uint8_t> in(data + 3, data + size);
  std::unique_ptr<uint8_t[]> fast(new uint8_t[declared]), ring(new uint8_t[declared]);
  moxcv::LzssResult a = moxcv::lzss_decode(in.data(), in.size(), fast.get(), declared);
  moxcv::LzssResult b = moxcv_testing::lzss_decode_ring(in.data(), in.size(), ring.get(), declared);
  if (a.complete != b.complete) std::abort();
  if (a.complete && (a.consumed != b.consumed || std::memcmp(fast.get(), ring.get(), declared) != 0)) std::abort();
  if (a.consumed > in.size()) std::abort();
  return 0;
}
