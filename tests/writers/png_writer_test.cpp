#include "writers/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image_check.h"
#include "sample_pictures.h"

using moxcv::PngFilter;
using Bytes = std::vector<uint8_t>;

namespace {

// The width is fixed at 512, so `pixels` must hold at least 512 * height words; with height 0 an
// empty list will do.
std::unique_ptr<moxcv::Picture> picture(int height, const std::vector<uint16_t>& pixels) {
  auto p = std::make_unique<moxcv::Picture>();
  p->width = 512;
  p->height = height;
  for (int i = 0; i < 512 * height; ++i) p->pixels[i] = pixels[i];
  return p;
}

// Each of the high bytes is widened before its shift, since a plain byte would become a signed
// int, too small for 0x89 << 24. The caller keeps at + 3 inside the buffer.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

TEST(Png, CrcIsTheStandardOne) {
  const std::string check = "123456789";
  EXPECT_EQ(moxcv::png_crc(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  const uint8_t iend[4] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(moxcv::png_crc(iend, 4), 0xAE426082u);
  // And zlib's, on random bytes, in pieces.
  std::mt19937 rng(7);
  Bytes data(10000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  // The CRC of the first 3000 bytes goes in as the start value for the other 7000.
  uint32_t ours = moxcv::png_crc(data.data() + 3000, 7000, moxcv::png_crc(data.data(), 3000));
  EXPECT_EQ(ours, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

TEST(Png, FiltersByHand) {
  // Two pixels of three bytes, so the left neighbour of 40 is 10. Average gives 40 - (10 + 100) /
  // 2 = -15, stored as 241. Paeth's estimate is 10 + 100 - 5 = 105, nearest to 100, so it stores
  // 40 - 100 as 196.
  const uint8_t row[6] = {10, 20, 30, 40, 50, 60}, above[6] = {5, 5, 5, 100, 100, 100};
  struct Case {
    PngFilter filter;
    Bytes with_above, first_row;
  } cases[] = {
      {PngFilter::none, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 40, 50, 60}},
      {PngFilter::sub, {10, 20, 30, 30, 30, 30}, {10, 20, 30, 30, 30, 30}},
      {PngFilter::up, {5, 15, 25, 196, 206, 216}, {10, 20, 30, 40, 50, 60}},
      {PngFilter::average, {8, 18, 28, 241, 246, 251}, {10, 20, 30, 35, 40, 45}},
      {PngFilter::paeth, {5, 15, 25, 196, 206, 216}, {10, 20, 30, 30, 30, 30}},
  };
  for (const Case& c : cases) {
    Bytes out(6);
    moxcv::png_filter_row(c.filter, row, above, 6, out.data());
    EXPECT_EQ(out, c.with_above) << static_cast<int>(c.filter);
    moxcv::png_filter_row(c.filter, row, nullptr, 6, out.data());
    EXPECT_EQ(out, c.first_row) << static_cast<int>(c.filter);
  }
  // The most lopsided counts of the filtered bytes: a ramp is best as Sub
  // (its steps are alike), a row like the one above as Up (all zeros).
  EXPECT_EQ(moxcv::png_choose_filter(row, nullptr, 6), PngFilter::sub);
  // Ties matter: Paeth also leaves six zeros here, and on the ramp Sub and Paeth both sum to 150.
  // Paeth must lose both.
  EXPECT_EQ(moxcv::png_choose_filter(above, above, 6), PngFilter::up);
}

TEST(Png, ChunksAndHeader) {
  auto p = picture(8, std::vector<uint16_t>(512 * 8, 0x7FFF));
  moxcv::ByteSink sink;
  ASSERT_TRUE(moxcv::encode_png(*p, 1, sink));
  const Bytes& f = sink.bytes;
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  // IHDR: 13 bytes, 256 x 8, depth 8, RGB, no interlace.
  EXPECT_EQ(be32(f, 8), 13u);
  EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "IHDR");
  EXPECT_EQ(be32(f, 16), 256u);
  EXPECT_EQ(be32(f, 20), 8u);
  EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 29), (Bytes{8, 2, 0, 0, 0}));
  // Every chunk's CRC holds, by zlib's reckoning; the file ends with IEND.
  size_t at = 8;
  std::string last;
  // A chunk without data takes 12 bytes: length, type and CRC. IHDR at 8 carries 13 more, so the
  // next chunk starts at 33.
  while (at + 12 <= f.size()) {
    uint32_t length = be32(f, at);
    last = std::string(f.begin() + at + 4, f.begin() + at + 8);
    EXPECT_EQ(be32(f, at + 8 + length), crc32(0, f.data() + at + 4, length + 4)) << last;
    at += 12 + length;
  }
  EXPECT_EQ(at, f.size());
  EXPECT_EQ(last, "IEND");
  EXPECT_EQ(Bytes(f.end() - 4, f.end()), (Bytes{0xAE, 0x42, 0x60, 0x82}));
}

// Random pictures at both widths, read back by libpng: exactly the bytes
// the bitmap of the same picture holds.
TEST(Png, LibpngReadsTheBitmapsBytes) {
  std::mt19937 rng(20261220);
  for (int round = 0; round < 12; ++round) {
    int height = 1 + static_cast<int>(rng() % 40);
    std::vector<uint16_t> px(512 * height);
    for (int i = 0; i < 512 * height; ++i)
      px[i] = round % 3 == 0 ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>((i / 7 + round * 31) & 0x7FFF);
    for (int half : {0, 1}) {
      // Built afresh for each width, so nothing the encoder might do to one picture reaches the
      // next.
      auto p = picture(height, px);
      moxcv::ByteSink sink;
      ASSERT_TRUE(moxcv::encode_png(*p, half, sink));
      EXPECT_EQ(check_png_shows(sink.bytes, half, px, height), "") << "round " << round << " half " << half;
    }
  }
}

// The fast writer (our deflate, the fast filter choice) and the plain one
// (zlib, the plain choice) give files that show the same pixels, those of
// the picture, on the photographs of the sample maker and on pictures made
// to hit the encoder's edges: one row, noise, a run of one colour, rows
// alike, a row's repeat 32 KiB away.
TEST(Png, FastAndPlainWritersShowTheSamePixels) {
  std::vector<std::pair<std::string, std::vector<uint16_t>>> pictures;
  for (int n : {0, 3, 57, 200, 434}) pictures.push_back({"photo " + std::to_string(n), moxcv_tools::drawn_picture(n, moxcv_tools::Look::photo).expected});
  std::mt19937 rng(5);
  auto make = [&](const std::string& what, int height, auto pixel) {
    std::vector<uint16_t> px(512 * height);
    for (int i = 0; i < 512 * height; ++i) px[i] = pixel(i % 512, i / 512);
    pictures.push_back({what, px});
  };
  make("one row", 1, [&](int x, int) { return static_cast<uint16_t>(x * 64); });
  make("noise", 30, [&](int, int) { return static_cast<uint16_t>(rng() & 0x7FFF); });
  make("one colour", 264, [&](int, int) { return uint16_t{0x1234}; });
  make("rows alike", 100, [&](int x, int) { return static_cast<uint16_t>(x * 37 & 0x7FFF); });
  make("a row again far away", 40, [&](int x, int y) { return static_cast<uint16_t>(y == 0 || y == 22 ? x * 91 & 0x7FFF : rng() & 0x7FFF); });
  // The smallest files show them too; on the photographs they are
  // smaller than the default's.
  size_t photo_bytes = 0, photo_smallest_bytes = 0;
  moxcv::DeflateWork work;
  for (const auto& [what, px] : pictures) {
    const int height = static_cast<int>(px.size() / 512);
    for (int half : {0, 1}) {
      auto p = picture(height, px);
      moxcv::ByteSink fast, plain, smallest;
      ASSERT_TRUE(moxcv::encode_png(*p, half, fast));
      ASSERT_TRUE(moxcv::encode_png_plain(*p, half, plain));
      ASSERT_TRUE(moxcv::encode_png(*p, half, smallest, false, work, true));
      EXPECT_EQ(check_png_shows(fast.bytes, half, px, height), "") << what << " half " << half;
      EXPECT_EQ(check_png_shows(plain.bytes, half, px, height), "") << what << " half " << half << " (plain)";
      EXPECT_EQ(check_png_shows(smallest.bytes, half, px, height), "") << what << " half " << half << " (smallest)";
      if (what.starts_with("photo")) {
        photo_bytes += fast.bytes.size();
        photo_smallest_bytes += smallest.bytes.size();
      }
    }
  }
  EXPECT_LT(photo_smallest_bytes, photo_bytes);
}

TEST(Png, APictureWithoutRowsIsRefused) {
  auto p = picture(0, {});
  moxcv::ByteSink sink;
  EXPECT_FALSE(moxcv::encode_png(*p, 0, sink));
}

// The writer's fast filter choice equals the plain one (five filtered rows
// and their sums) on rows of every kind: random, smooth, flat, short.
TEST(Png, FastFilterChoiceEqualsThePlainOne) {
  std::mt19937 rng(99);
  Bytes above(1536), row(1536);
  for (int round = 0; round < 3000; ++round) {
    size_t bytes = round % 7 == 0 ? 3 * (1 + rng() % 20) : 1536;
    // Noise, rows alike (a ramp, one grey, a ramp of greys, where Up,
    // None and Sub win), rows that differ a little, and a row of one colour.
    int kind = round % 7;
    const uint8_t grey = static_cast<uint8_t>(rng() % 32 * 8);
    for (size_t i = 0; i < bytes; ++i) {
      above[i] = kind == 0   ? static_cast<uint8_t>(rng())
                 : kind == 4 ? grey
                 : kind == 5 ? static_cast<uint8_t>((i / 3 + 1) * 8)
                             : static_cast<uint8_t>(i / 3 * (kind + 1));
      row[i] = kind == 0   ? static_cast<uint8_t>(rng())
               : kind == 2 ? static_cast<uint8_t>(above[i] + rng() % 5)
               : kind == 3 ? static_cast<uint8_t>((i % 3) * 80)
                           : above[i];
    }
    const uint8_t* up = round % 5 == 0 ? nullptr : above.data();
    ASSERT_EQ(moxcv::png_choose_filter(row.data(), up, bytes), moxcv::png_choose_filter_plain(row.data(), up, bytes))
        << "round " << round;
  }
}

// The bytes the fast choice writes for the filter it picks equal
// png_filter_row's, on rows each filter wins: the row made from the row
// above by that filter's prediction and a little noise (so that its
// filtered bytes are nearly all 0 and 1), the row above and the noise's
// place random, and row lengths past and short of the sixteen bytes a
// vector step takes. Paeth's vector form sees every order of a, b and c.
TEST(Png, FastFilterBytesEqualThePlainOnes) {
  std::mt19937 rng(7);
  Bytes above(1536), row(1536), fast(1536), plain(1536);
  int won[5] = {};
  for (int round = 0; round < 2000; ++round) {
    const size_t bytes = round % 4 == 0 ? 3 * (1 + rng() % 12) : 1536;
    const auto filter = static_cast<PngFilter>(round % 5);
    for (size_t i = 0; i < bytes; ++i) above[i] = static_cast<uint8_t>(rng());
    // Byte i's prediction reads only the bytes before it and above: with
    // byte i 0, the filtered byte is minus the prediction. (Filtered from
    // three bytes back, so that the left neighbours are there.)
    for (size_t i = 0; i < bytes; ++i) {
      row[i] = 0;
      const size_t from = i < 3 ? 0 : i - 3;
      moxcv::png_filter_row(filter, row.data() + from, above.data() + from, i + 1 - from, plain.data());
      row[i] = static_cast<uint8_t>((rng() % 8 == 0) - plain[i - from]);
    }
    const PngFilter chosen = moxcv::png_choose_filter(row.data(), above.data(), bytes, fast.data());
    ASSERT_EQ(chosen, moxcv::png_choose_filter_plain(row.data(), above.data(), bytes)) << "round " << round;
    moxcv::png_filter_row(chosen, row.data(), above.data(), bytes, plain.data());
    ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + bytes, fast.begin()))
        << "round " << round << ", filter " << static_cast<int>(chosen);
    ++won[static_cast<int>(chosen)];
  }
  for (int f = 1; f < 5; ++f) EXPECT_GT(won[f], 100) << "filter " << f;
}
