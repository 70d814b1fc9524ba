// The PNG reader against pixels this test drew and filtered itself: every
// filter, at the fast 8-bit RGB rows and the plain sample reader, which
// must agree exactly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <vector>

#include "readers/picture_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_be(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length counts the data alone, but the CRC covers the type letters too, so both are gathered
// in body first. Empty data, as for IEND, still gets a length of 0 and a CRC.
void chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be(out, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Ties go to a, then b, as the PNG filter requires: a = 10, b = 10, c = 5 gives distances 5, 5 and
// 10, so a wins. The sums need int, since p can be negative or exceed 255.
uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// 512 x rows of 8-bit RGB, row y filtered with filter y % 5.
Bytes rgb_png(const Bytes& pixels, int rows) {
  const size_t stride = 512 * 3;
  Bytes raw, above(stride, 0);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = pixels.data() + y * stride;
    const int filter = y % 5;
    raw.push_back(static_cast<uint8_t>(filter));
    for (size_t i = 0; i < stride; ++i) {
      // The neighbours are of the same channel, three bytes back, and count as 0 left of the first
      // pixel.
      int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
      int pred = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
      // The difference wraps modulo 256: a byte of 5 predicted as 10 is stored as 251.
      raw.push_back(static_cast<uint8_t>(row[i] - pred));
    }
    // Prediction works from the unfiltered bytes of the previous row, not from what went into raw.
    above.assign(row, row + stride);
  }
  Bytes packed(compressBound(static_cast<uLong>(raw.size())));
  // compress reads size as the room available and sets it to the bytes written, to which packed is
  // then cut.
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_be(header, 512);
  put_be(header, static_cast<uint32_t>(rows));
  // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlace.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace

// Twenty rows use each filter four times, twice on noise and twice on a gradient, because five
// filters against alternating rows pair up both ways.
TEST(PngReader, FastAndPlainRowsReadWhatWasDrawn) {
  const int rows = 20;
  Bytes pixels(512 * 3 * rows);
  uint32_t seed = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    // Noise in half the rows, smooth gradients in the others.
    pixels[i] = (i / 1536) % 2 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(i / 3 % 512 / 2);
  }
  const Bytes png = rgb_png(pixels, rows);
  for (bool plain : {false, true}) {
    moxcv::ReadPicture picture;
    moxcv::Reason why;
    ASSERT_EQ(moxcv::read_png(png.data(), png.size(), 512, rows, picture, &why, plain), moxcv::Failure::none)
        << why.text;
    uint64_t between = 0;
    for (int p = 0; p < 512 * rows; ++p) {
      const uint8_t r = pixels[3 * p], g = pixels[3 * p + 1], b = pixels[3 * p + 2];
      const uint16_t want = static_cast<uint16_t>(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10);
      ASSERT_EQ(picture.pixels[p], want) << "pixel " << p << (plain ? " (plain)" : " (fast)");
      // A byte is an exact 5-bit level if its low three bits are zero or repeat its top three:
      // 0x80 and 0x84 pass, 0x85 does not.
      auto level = [](uint8_t v) { return v == (v & 0xF8) || v == ((v & 0xF8) | (v >> 5)); };
      // Counts a pixel once, however many of its channels fall between levels.
      between += !(level(r) && level(g) && level(b));
    }
    EXPECT_EQ(picture.rounded, between);
  }
}
