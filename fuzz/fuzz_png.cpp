// Arbitrary bytes through the PNG writer's deflate encoder and through
// both PNG writers.
//
// Byte 0 picks the distance to the byte above (none, 1, 3, a half or a full
// row), whether the rest is taken as it stands or repeated up to a
// picture's worth, so that small inputs reach far matches and many blocks
// (and whether noise comes before the repeats),
// how the source cuts it (the stream must not change) and the effort
// (default or smallest). zlib must inflate the stream back to those bytes. The same bytes as the
// pixel words of a picture (byte 1: its height) go through the fast writer
// and the plain one (zlib) at both widths; both files must read back to the
// same pixels, and at full width to the picture's.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readers/picture_reader.h"
#include "writers/png_deflate.h"
#include "writers/png_writer.h"

namespace {

bool gather(void* context, const uint8_t* bytes, size_t count) {
  auto& out = *static_cast<std::vector<uint8_t>*>(context);
  out.insert(out.end(), bytes, bytes + count);
  return true;
}

void check_deflate(const uint8_t* data, size_t size, uint8_t how) {
  static const size_t kRows[] = {0, 1, 3, 769, 1537, 2, 4, 33};
  const size_t row = kRows[how & 7];
  std::vector<uint8_t> in;
  if (how & 8 && size) {
    in.resize(1 + data[0] * 1600u);
    for (size_t i = 0; i < in.size(); ++i) in[i] = data[i % size];
    // Noise of few values first, where the hash's list stops paying and
    // is walked only now and then, and then the repeats, where it pays
    // again.
    if (how & 128) {
      uint32_t x = 2463534242u ^ static_cast<uint32_t>(size);
      for (size_t i = 0; i < in.size() / 2; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        in[i] = static_cast<uint8_t>(x % 5 * 8);
      }
    }
  } else {
    in.assign(data, data + size);
  }
  const size_t n = in.size();
  std::vector<uint8_t> stream;
  moxcv::DeflateWork work;
  moxcv::BytesSource source{in.data(), n};
  const bool smallest = how & 64;
  if (!moxcv::zlib_compress_rows(moxcv::bytes_source, &source, row, work, gather, &stream, smallest)) std::abort();
  // The same stream however the input is cut.
  static const size_t kSteps[] = {0, 1, 1537, 4095};
  if (const size_t step = kSteps[how >> 4 & 3]) {
    std::vector<uint8_t> again;
    moxcv::BytesSource cut{in.data(), n, step};
    if (!moxcv::zlib_compress_rows(moxcv::bytes_source, &cut, row, work, gather, &again, smallest) || again != stream)
      std::abort();
  }
  std::vector<uint8_t> back(n + 1);
  uLongf got = back.size();
  if (uncompress(back.data(), &got, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) std::abort();
  if (got != n || (n && std::memcmp(back.data(), in.data(), n) != 0)) std::abort();
}

void check_writers(const uint8_t* data, size_t size) {
  static moxcv::Picture* picture = new moxcv::Picture;
  picture->width = 512;
  picture->height = 1 + data[0] % 12;
  const size_t words = 512u * picture->height;
  for (size_t i = 0; i < words; ++i) {
    const size_t at = 1 + (2 * i) % (size - 1);
    picture->pixels[i] = static_cast<uint16_t>((data[at] | data[1 + (at % (size - 1))] << 8) & 0x7FFF);
  }
  static moxcv::DeflateWork work;
  for (int32_t half : {0, 1}) {
    moxcv::ByteSink fast, plain;
    const bool smallest = data[0] & 0x80;
    if (!moxcv::encode_png(*picture, half, fast, false, work, smallest) || !moxcv::encode_png_plain(*picture, half, plain))
      std::abort();
    moxcv::ReadPicture a, b;
    const int32_t width = half ? 256 : 512;
    if (moxcv::read_png(fast.bytes.data(), fast.bytes.size(), width, picture->height, a, nullptr) != moxcv::Failure::none)
      std::abort();
    if (moxcv::read_png(plain.bytes.data(), plain.bytes.size(), width, picture->height, b, nullptr) != moxcv::Failure::none)
      std::abort();
    if (a.pixels != b.pixels || a.rounded != b.rounded) std::abort();
    if (!half && !std::equal(a.pixels.begin(), a.pixels.end(), picture->pixels)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  check_deflate(data + 1, size - 1, data[0]);
  if (size >= 3) check_writers(data + 1, size - 1);
  return 0;
}
