/*
 * Checks the BMP encoder by turning 512-pixel-wide pictures into bytes, at full width or averaged
 * to half, and looking into the result. Pixel data starts at byte 54, three bytes per pixel, with
 * the picture's bottom row first, so the tests place their pixels in the last row to find them at
 * the start. The last test skips the encoder and compares the row functions directly.
 */
#include "writers/bmp_writer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using moxcv::Picture;

namespace {

// The fill covers the whole pixels array whatever the height. The width is fixed, so row y starts
// at y * 512.
std::unique_ptr<Picture> picture(int height, uint16_t fill = 0) {
  auto p = std::make_unique<Picture>();
  p->width = 512;
  p->height = height;
  for (uint16_t& px : p->pixels) px = fill;
  return p;
}

std::vector<uint8_t> encode(const Picture& p, int half) {
  moxcv::ByteSink sink;
  moxcv::encode_bmp(p, half, sink);
  return sink.bytes;
}

// Reads a little-endian field. The top byte is widened to unsigned before its shift, since as an
// int a value of 128 or more would reach the sign bit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

TEST(Bmp, HeaderOfAFullScreenPicture) {
  auto p = picture(256);
  std::vector<uint8_t> b = encode(*p, 0);
  // 512 x 256 x 3 bytes and the 54-byte header.
  ASSERT_EQ(b.size(), 393270u);
  const std::vector<uint8_t> header = {
      0x42, 0x4D, 0x36, 0x00, 0x06, 0x00, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,  //
      0x00, 0x02, 0, 0, 0x00, 0x01, 0, 0, 0x01, 0x00, 0x18, 0x00,                //
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 54), header);
}

TEST(Bmp, SizesAtBothWidths) {
  struct Case {
    int height, half;
    uint32_t size, width;
  } cases[] = {{256, 0, 393270, 512}, {256, 1, 196662, 256}, {264, 0, 405558, 512},
               {264, 1, 202806, 256}, {0, 0, 54, 512},       {0, 1, 54, 256}};
  // Rows take 1536 or 768 bytes, both multiples of 4, so the sizes contain no row padding. Height
  // 0 leaves the header alone.
  for (const Case& c : cases) {
    auto p = picture(c.height);
    std::vector<uint8_t> b = encode(*p, c.half);
    EXPECT_EQ(b.size(), c.size);
    EXPECT_EQ(u32(b, 2), c.size);
    EXPECT_EQ(u32(b, 18), c.width);
    EXPECT_EQ(u32(b, 22), static_cast<uint32_t>(c.height));
    EXPECT_EQ(u32(b, 34), 0u);  // the data-size field stays 0
  }
}

TEST(Bmp, RowsBottomUpInBlueGreenRed) {
  auto p = picture(256);
  p->pixels[255 * 512 + 0] = 0x7C00 | 0x0001;  // bottom-left: blue 31, red 1
  p->pixels[511] = 0x03E0;                     // top-right: green 31
  std::vector<uint8_t> b = encode(*p, 0);
  // The file's first pixel is the picture's bottom-left one, and its last three bytes are the
  // top-right one.
  EXPECT_EQ((std::vector<uint8_t>{b[54], b[55], b[56]}), (std::vector<uint8_t>{248, 0, 8}));
  EXPECT_EQ((std::vector<uint8_t>{b[b.size() - 3], b[b.size() - 2], b[b.size() - 1]}),
            (std::vector<uint8_t>{0, 248, 0}));
}

// Each 5-bit channel is multiplied by 8, so 31 gives 248 rather than 255. Bit 15 has no effect:
// 0x8000 is black and 0x801F is plain red.
TEST(Bmp, ColoursAtFullWidth) {
  struct Case {
    uint16_t word;
    uint8_t b, g, r;
  } cases[] = {{0x7FFF, 248, 248, 248}, {0x801F, 0, 0, 248}, {0x8000, 0, 0, 0}, {0x0421, 8, 8, 8}};
  for (const Case& c : cases) {
    auto p = picture(8, c.word);
    std::vector<uint8_t> b = encode(*p, 0);
    EXPECT_EQ((std::vector<uint8_t>{b[54], b[55], b[56]}), (std::vector<uint8_t>{c.b, c.g, c.r})) << c.word;
  }
}

// The channels are widened before averaging: red 1 and 2 become 8 and 16, mean 12. Averaging the
// 5-bit values first would give 1, and so 8.
TEST(Bmp, HalfWidthAveragesTheEightBitBytes) {
  struct Case {
    uint16_t a, b;
    uint8_t blue, green, red;
  } cases[] = {
      {0x7FFF, 0x0000, 124, 124, 124},
      {0x0001, 0x0002, 0, 0, 12},  // keeps the half step: 12, not 8
      {0x801F, 0x001F, 0, 0, 248},
  };
  for (const Case& c : cases) {
    auto p = picture(8);
    // Row 7 is the bottom one of eight, so this pair becomes the file's first pixel.
    p->pixels[7 * 512 + 0] = c.a;
    p->pixels[7 * 512 + 1] = c.b;
    std::vector<uint8_t> b = encode(*p, 1);
    EXPECT_EQ((std::vector<uint8_t>{b[54], b[55], b[56]}), (std::vector<uint8_t>{c.blue, c.green, c.red}));
  }
}

// The rows are converted a packed word at a time; every pixel word must
// still give the bytes of the plain formulas, and every pair their exact
// average.
TEST(Bmp, PackedConversionEqualsTheFormulasForEveryWord) {
  auto p = picture(128);
  // 512 x 128 is 65536, so each 16-bit word occurs exactly once.
  for (int i = 0; i < 512 * 128; ++i) p->pixels[i] = static_cast<uint16_t>(i);
  auto blue = [](uint32_t w) { return (w & 0x7C00) >> 7; };
  auto green = [](uint32_t w) { return (w & 0x3E0) >> 2; };
  auto red = [](uint32_t w) { return (w & 0x1F) << 3; };
  for (int half : {0, 1}) {
    std::vector<uint8_t> b = encode(*p, half);
    int out_width = half ? 256 : 512;
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < out_width; ++x) {
        // Picture row y is row 127 - y in the file.
        const uint8_t* px = &b[54 + 3 * ((127 - y) * out_width + x)];
        // At full width c equals a, and the averages below reduce to the plain formulas.
        uint32_t a = p->pixels[y * 512 + (half ? 2 * x : x)], c = half ? p->pixels[y * 512 + 2 * x + 1] : a;
        ASSERT_EQ(px[0], (blue(a) + blue(c)) / 2) << a;
        ASSERT_EQ(px[1], (green(a) + green(c)) / 2) << a;
        ASSERT_EQ(px[2], (red(a) + red(c)) / 2) << a;
      }
  }
}

// The fast row (eight pixels in three 64-bit stores) equals the plain one,
// pixel by pixel, bit 15 set or not, at both widths and on rows whose
// length is no multiple of 8; neither writes past its row and 8 spare bytes.
TEST(Bmp, FastRowsEqualThePlainRow) {
  // bmp_row is the SSSE3 form where this processor has it.
  std::printf("bmp_row here: %s\n", moxcv::bmp_row_has_ssse3() ? "SSSE3" : "portable");
  std::mt19937 rng(8);
  for (auto* row : {&moxcv::bmp_row, &moxcv::bmp_row_portable}) {
    for (int32_t width : {512, 256, 17, 16, 15, 9, 8, 7, 2, 1, 0}) {
      for (int32_t half : {0, 1}) {
        for (int round = 0; round < 50; ++round) {
          std::vector<uint16_t> in(static_cast<size_t>(width));
          for (uint16_t& p : in) p = static_cast<uint16_t>(rng());
          // At half width an odd last pixel has no partner and gives no output: width 17 makes 8
          // pixels, 24 bytes.
          const size_t bytes = 3 * static_cast<size_t>(half ? width / 2 : width);
          // After the row come 8 spare bytes that a wide store may touch, then 16 guard bytes that
          // must keep 0xA5.
          std::vector<uint8_t> fast(bytes + 8 + 16, 0xA5), plain(bytes + 8 + 16, 0xA5);
          row(in.data(), width, half, fast.data());
          moxcv::bmp_row_plain(in.data(), width, half, plain.data());
          // Only the row itself is compared, because the spare bytes may differ between the two
          // forms.
          ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + static_cast<ptrdiff_t>(bytes), plain.begin()))
              << width << " half " << half << (row == &moxcv::bmp_row ? "" : " portable");
          for (size_t i = bytes + 8; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5) << width;
        }
      }
    }
  }
}
