#include "writers/pic_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "pic_decoder.h"
#include "sample_pictures.h"

using moxcv::Picture;
using Bytes = std::vector<uint8_t>;

namespace {

std::unique_ptr<Picture> picture(int width, int height, std::vector<uint16_t> pixels = {}) {
  auto p = std::make_unique<Picture>();
  p->width = width;
  p->height = height;
  for (uint16_t& px : p->pixels) px = 0xDEAD;  // left over from an earlier picture
  for (int i = 0; i < width * height; ++i) p->pixels[i] = i < static_cast<int>(pixels.size()) ? pixels[i] : 0;
  return p;
}

Bytes encode(Picture& p, int half) {
  moxcv::ByteSink sink;
  moxcv::encode_pic(p, half, sink);
  return sink.bytes;
}

Bytes data_part(const Bytes& file) { return Bytes(file.begin() + 13, file.end()); }

// A hand-written bit stream ("01 0000..."; spaces ignored) followed by the
// 39 zero bits every stream ends with, cut to whole 32-bit words.
Bytes stream_of(const std::string& text) {
  std::string bits;
  for (char c : text)
    if (c == '0' || c == '1') bits += c;
  size_t words = (bits.size() + 39) / 32;
  bits.resize(words * 32, '0');
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return out;
}

constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;

}  // namespace

TEST(Pic, WorkedExampleFourByTwo) {
  auto p = picture(4, 2, {0x0000, kRed, kRed, kBlue, 0x0000, 0x0000, kRed, kBlue});
  EXPECT_EQ(encode(*p, 0), (Bytes{0x50, 0x49, 0x43, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x04, 0x00, 0x02,
                                  0x40, 0xF8, 0x38, 0x40, 0x07, 0xF0, 0x20, 0x12, 0x00, 0x00, 0x00, 0x00}));
}

TEST(Pic, AllBlackHasOnlyTheFinalRunLength) {
  auto full = picture(512, 256);
  Bytes f = encode(*full, 0);
  EXPECT_EQ(Bytes(f.begin() + 9, f.begin() + 13), (Bytes{0x02, 0x00, 0x01, 0x00}));
  EXPECT_EQ(data_part(f), (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}));
  auto half = picture(512, 256);
  Bytes h = encode(*half, 1);
  EXPECT_EQ(Bytes(h.begin() + 9, h.begin() + 13), (Bytes{0x01, 0x00, 0x01, 0x00}));
  EXPECT_EQ(data_part(h), (Bytes{0xFF, 0xFE, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(half->width, 256);
}

TEST(Pic, HeightZeroAndTheTallestPicture) {
  auto empty = picture(512, 0);
  EXPECT_EQ(encode(*empty, 0), (Bytes{'P', 'I', 'C', 0x1A, 0, 0, 0, 0, 0x0F, 0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0}));
  auto tall = picture(512, 264);
  Bytes t = encode(*tall, 0);
  EXPECT_EQ(t[11], 0x01);
  EXPECT_EQ(t[12], 0x08);
}

TEST(Pic, FirstPixelOfAColourIsAChangePointWithRunOne) {
  auto p = picture(2, 1, {kRed, kRed});
  EXPECT_EQ(data_part(encode(*p, 0)), stream_of("00 0 000001111100000 0  01"));
}

TEST(Pic, ChainThatFollowsItsLinksDownwards) {
  // Row y: black in columns 0..y, red from y + 1 on.
  std::vector<uint16_t> px(8 * 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = y + 1; x < 8; ++x) px[y * 8 + x] = kRed;
  auto p = picture(8, 4, px);
  EXPECT_EQ(data_part(encode(*p, 0)), stream_of("01 0 000001111100000 1 11 11 11 000"  // red at (1, 0)
                                                "110000 1 0000000 1 10 10 000"         // black at (0, 1)
                                                "1110 1001"));                         // final run 24
}

TEST(Pic, ChainLinksOnlyChangePointsAndTriesTheOrder) {
  // Red change point at (3, 0) over a row whose columns 1..3 are red: only
  // (1, 1) is a change point, two columns left.
  auto p = picture(5, 2, {0, 0, 0, kRed, 0, 0, kRed, kRed, kRed, 0});
  EXPECT_EQ(data_part(encode(*p, 0)), stream_of("1001 0 000001111100000 1 0010 000"  // red at (3, 0)
                                                "00 1 0000000 1 10 000"              // black at (4, 0)
                                                "1011"));                            // final run 6
}

TEST(Pic, OneLeftIsTriedBeforeOneRight) {
  // Red at (2, 0) over red change points at both (1, 1) and (3, 1): the
  // link is the one to the left.
  auto p = picture(5, 2, {0, 0, kRed, 0, 0, 0, kRed, 0, kRed, 0});
  EXPECT_EQ(data_part(encode(*p, 0)), stream_of("1000 0 000001111100000 1 01 000"  // red at (2, 0), link left
                                                "00 1 0000000 1 01 000"            // black at (3, 0), link left
                                                "1010 1 0000001 0"                 // red at (3, 1), cache index 1
                                                "00 1 0000000 0"                   // black at (4, 1)
                                                "00"));                            // final run 1
}

TEST(Pic, CandidatesOutsideTheRowAreNotTried) {
  // Red, black, red over a black row. Left of column 0 of row 1 lies, in
  // buffer order, the red change point (2, 0): it must not become a link.
  auto p = picture(3, 2, {kRed, 0, kRed, 0, 0, 0});
  EXPECT_EQ(data_part(encode(*p, 0)), stream_of("00 0 000001111100000 0"  // red at (0, 0): no chain
                                                "00 1 0000000 1 01 000"   // black at (1, 0), link one left
                                                "00 1 0000001 0"          // red again, cache index 1
                                                "1001"));                 // final run 4
}

TEST(Pic, ColourConversionAtFullWidth) {
  auto p = picture(6, 1, {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x0421});
  moxcv::convert_to_grb(*p, 0);
  EXPECT_EQ(std::vector<uint16_t>(p->pixels, p->pixels + 6),
            (std::vector<uint16_t>{0x07C0, 0xF800, 0x003E, 0xFFFE, 0x0000, 0x0842}));
  EXPECT_EQ(p->width, 6);
}

TEST(Pic, ColourConversionAtHalfWidthRoundsDown) {
  auto p = picture(6, 2, {0x7FFF, 0x4210, 0x0001, 0x0000, 0x7C1F, 0x03E0, 0x0003, 0x0001, 0, 0, 0, 0});
  moxcv::convert_to_grb(*p, 1);
  EXPECT_EQ(p->width, 3);
  EXPECT_EQ(p->height, 2);
  EXPECT_EQ(std::vector<uint16_t>(p->pixels, p->pixels + 4), (std::vector<uint16_t>{0xBDEE, 0x0000, 0x7BDE, 0x0080}));
}

// Random words, bit 15 included, at widths around the fast form's step of
// eight pairs and at full size: the same words and width as the plain form.
TEST(Pic, FastColourConversionEqualsPlain) {
  uint32_t s = 5;
  auto next = [&] { return (s = s * 1103515245 + 12345) >> 8; };
  for (int width : {1, 2, 3, 15, 16, 17, 31, 33, 512})
    for (int height : {1, 3, 264})
      for (int half : {0, 1}) {
        std::vector<uint16_t> px(static_cast<size_t>(width) * height);
        for (uint16_t& v : px) v = static_cast<uint16_t>(next());
        auto fast = picture(width, height, px), plain = picture(width, height, px);
        moxcv::convert_to_grb(*fast, half);
        moxcv::convert_to_grb_plain(*plain, half);
        ASSERT_EQ(fast->width, plain->width);
        ASSERT_TRUE(std::equal(fast->pixels, fast->pixels + px.size(), plain->pixels))
            << width << " x " << height << " half " << half;
      }
}

TEST(ColourCache, LowestIndexAndTheReplacementRing) {
  moxcv::ColourCache cache;
  moxcv::colour_cache_init(cache);
  EXPECT_EQ(moxcv::colour_cache_find(cache, 0), 0);  // every entry starts as 0
  for (int i = 1; i <= 127; ++i) {
    int32_t c = i << 1;
    ASSERT_EQ(moxcv::colour_cache_find(cache, c), 128);
    moxcv::colour_cache_use(cache, 128, c);
    EXPECT_EQ(cache.head, i);  // new colours go to entries 1, 2, ...
  }
  EXPECT_EQ(moxcv::colour_cache_find(cache, 0), 0);
  // The 128th new colour replaces entry 0, the last that held 0.
  moxcv::colour_cache_use(cache, 128, 0x1000);
  EXPECT_EQ(cache.head, 0);
  EXPECT_EQ(moxcv::colour_cache_find(cache, 0), 128);
  moxcv::colour_cache_use(cache, 128, 0);
  EXPECT_EQ(cache.head, 1);
  EXPECT_EQ(moxcv::colour_cache_find(cache, 0), 1);
}

TEST(ColourCache, AHitMovesBehindTheHeadAndShiftsTheReplacementOrder) {
  moxcv::ColourCache cache;
  moxcv::colour_cache_init(cache);
  moxcv::colour_cache_use(cache, 128, 2);  // entry 1
  moxcv::colour_cache_use(cache, 128, 4);  // entry 2
  moxcv::colour_cache_use(cache, 1, 2);    // entry 1 becomes the head
  EXPECT_EQ(cache.head, 1);
  EXPECT_EQ(cache.next[2], 1);
  EXPECT_EQ(cache.next[1], 3);  // the next new colour goes to entry 3
  EXPECT_EQ(cache.previous[3], 1);
  for (int i = 0; i < 128; ++i) {  // still one ring both ways
    EXPECT_EQ(cache.previous[cache.next[i]], i);
  }
  moxcv::colour_cache_use(cache, 128, 6);
  EXPECT_EQ(cache.head, 3);
}

TEST(Pic, RoundTripsThroughAnIndependentDecoder) {
  // Many colours (the cache overflows), long runs across rows, and chains.
  std::vector<uint16_t> px(512 * 40);
  uint32_t s = 12345;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 512; ++x) {
      s = s * 1103515245 + 12345;
      uint16_t v = static_cast<uint16_t>((x / 7 + y / 3) * 37 % 300);
      if ((s >> 16) % 5 == 0) v = static_cast<uint16_t>(s >> 17);
      if (x > 300) v = static_cast<uint16_t>(x / 16 + y);
      px[y * 512 + x] = v & 0x7FFF;
    }
  for (int half : {0, 1}) {
    auto p = picture(512, 40, px);
    Bytes file = encode(*p, half);
    EXPECT_EQ((file.size() - 13) % 4, 0u);
    DecodedPic back = decode_pic(file);
    ASSERT_TRUE(back.ok) << back.error;
    ASSERT_EQ(back.width, half ? 256 : 512);
    auto expect = picture(512, 40, px);
    moxcv::convert_to_grb(*expect, half);
    for (int i = 0; i < back.width * 40; ++i) ASSERT_EQ(back.colours[i], expect->pixels[i] >> 1) << "pixel " << i;
  }
}

// The lookup keeps a table instead of scanning; it must still give the
// lowest index whose entry holds the colour, through overflow and colour 0
// leaving and coming back.
TEST(ColourCache, LookupEqualsTheScanInIndexOrder) {
  moxcv::ColourCache cache;
  moxcv::colour_cache_init(cache);
  uint32_t s = 99;
  for (int step = 0; step < 20000; ++step) {
    s = s * 1664525 + 1013904223;
    // A small palette, so that hits, misses and 0 all come up often.
    int32_t colour = (s >> 24) % 9 == 0 ? 0 : static_cast<int32_t>(((s >> 8) % (step < 10000 ? 200 : 20000)) << 1);
    int32_t scan = 128;
    for (int32_t k = 0; k < 128; ++k)
      if (cache.colour[k] == colour) {
        scan = k;
        break;
      }
    int32_t k = moxcv::colour_cache_find(cache, colour);
    ASSERT_EQ(k, scan) << "step " << step;
    moxcv::colour_cache_use(cache, k, colour);
  }
}

namespace {

// The encoders on copies of the same picture: both builds of the fast one
// (encode_pic is the BMI2 build where this processor has it) must write the
// plain one's bytes.
void expect_fast_equals_plain(const Picture& source, int half, const std::string& what) {
  auto plain = std::make_unique<Picture>(source);
  moxcv::ByteSink b;
  moxcv::encode_pic_plain(*plain, half, b);
  for (auto* encode : {&moxcv::encode_pic, &moxcv::encode_pic_portable}) {
    auto fast = std::make_unique<Picture>(source);
    moxcv::ByteSink a;
    encode(*fast, half, a);
    ASSERT_EQ(a.bytes, b.bytes) << what << " half " << half << (encode == &moxcv::encode_pic ? "" : ", portable");
  }
}

}  // namespace

// Pictures made for chains: two or three colours, so that links are found
// straight below, to either side and two away, up to both ends of the row,
// and chains run to the last row; widths from 1 to 9 (where every column is
// near an end), around 64 and twice it (the fast form takes a row's change
// points 64 columns at a time, the last window of a row shorter) and 512,
// bit 15 set at random.
TEST(Pic, FastEncoderEqualsPlainOnRandomPictures) {
  std::printf("encode_pic here: %s\n", moxcv::pic_encoder_has_bmi2() ? "BMI2" : "portable");
  uint32_t s = 2024;
  auto next = [&] { return (s = s * 1103515245 + 12345) >> 16; };
  for (int width : {1, 2, 3, 4, 5, 6, 7, 9, 63, 64, 65, 129, 130, 512})
    for (int height : {1, 2, 5, 40})
      for (uint32_t colours : {2u, 3u, 300u}) {
        std::vector<uint16_t> px(static_cast<size_t>(width) * height);
        for (uint16_t& v : px) v = static_cast<uint16_t>(next() % colours * 0x0421 | (next() % 4 == 0) << 15);
        auto p = picture(width, height, px);
        for (int half : {0, 1})
          expect_fast_equals_plain(*p, half,
                                   std::to_string(width) + " x " + std::to_string(height) + ", " +
                                       std::to_string(colours) + " colours");
      }
  // The tallest picture, its last row full of chains ending there.
  std::vector<uint16_t> px(512 * 264);
  for (uint16_t& v : px) v = static_cast<uint16_t>(next() % 2 * 0x7FFF);
  auto tall = picture(512, 264, px);
  expect_fast_equals_plain(*tall, 0, "512 x 264");
  // The most bits a row can start: every point of the first row a chain of
  // links two to the right (4 bits each, the longest), down to where it
  // leaves the row or the picture ends.
  for (int y = 0; y < 264; ++y)
    for (int x = 0; x < 512; ++x) px[static_cast<size_t>(y) * 512 + x] = static_cast<uint16_t>((x - 2 * y + 1000) % 5 * 0x0C63);
  auto diagonal = picture(512, 264, px);
  for (int half : {0, 1}) expect_fast_equals_plain(*diagonal, half, "512 x 264, diagonals");
  // Narrower and taller than any picture this program makes: stripes whose
  // chains run the whole height.
  std::vector<uint16_t> stripes(64 * 2000);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<uint16_t>(i % 2 * 0x1234);
  auto narrow = picture(64, 2000, stripes);
  for (int half : {0, 1}) expect_fast_equals_plain(*narrow, half, "64 x 2000, stripes");
}

// Every picture of both sample archives, flat and photograph-like, at both
// widths.
TEST(Pic, FastEncoderEqualsPlainOnEverySamplePicture) {
  for (bool busy : {false, true})
    for (int n = 0; n < 435; ++n) {
      moxcv_tools::SamplePicture drawn = busy ? moxcv_tools::busy_picture(n) : moxcv_tools::sample_picture(n);
      auto p = picture(512, drawn.height, drawn.expected);
      for (int half : {0, 1})
        expect_fast_equals_plain(*p, half, (busy ? "busy entry " : "entry ") + std::to_string(n));
    }
}
