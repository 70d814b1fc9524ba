// The PNG reader against pixels this test drew and filtered itself: every
// filter, at the fast 8-bit RGB rows and the plain sample reader, which
// must agree exactly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// 512 x rows of 8-bit RGB, row y filtered with filter y % 5: the bytes
// the zlib stream holds.
Bytes filtered_rows(const Bytes& pixels, int rows) {
  const size_t stride = 512 * 3;
  Bytes raw, above(stride, 0);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = pixels.data() + y * stride;
    const int filter = y % 5;
    raw.push_back(static_cast<uint8_t>(filter));
    for (size_t i = 0; i < stride; ++i) {
      int a = i >= 3 ? row[i - 3] : 0, b = above[i], c = i >= 3 ? above[i - 3] : 0;
      int pred = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : paeth(a, b, c);
      raw.push_back(static_cast<uint8_t>(row[i] - pred));
    }
    above.assign(row, row + stride);
  }
  return raw;
}

Bytes zlib_stream(const Bytes& raw) {
  Bytes packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return packed;
}

// The PNG file of a 512 x rows RGB picture whose IDAT chunks hold `stream`,
// `piece` bytes each (the last may be shorter), an empty IDAT between each
// two where `empties` says.
Bytes png_of_stream(const Bytes& stream, int rows, size_t piece = SIZE_MAX, bool empties = false) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_be(header, 512);
  put_be(header, static_cast<uint32_t>(rows));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", header);
  for (size_t at = 0; at < stream.size(); at += piece) {
    if (empties && at != 0) chunk(out, "IDAT", {});
    chunk(out, "IDAT", Bytes(stream.begin() + at, stream.begin() + at + std::min(piece, stream.size() - at)));
  }
  if (stream.empty()) chunk(out, "IDAT", {});
  chunk(out, "IEND", {});
  return out;
}

Bytes rgb_png(const Bytes& pixels, int rows) { return png_of_stream(zlib_stream(filtered_rows(pixels, rows)), rows); }

Bytes drawn_pixels(int rows) {
  Bytes pixels(512 * 3 * rows);
  uint32_t seed = 12345;
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    // Noise in half the rows, smooth gradients in the others.
    pixels[i] = (i / 1536) % 2 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(i / 3 % 512 / 2);
  }
  return pixels;
}

uint16_t word_of(const Bytes& pixels, int p) {
  const uint8_t r = pixels[3 * p], g = pixels[3 * p + 1], b = pixels[3 * p + 2];
  return static_cast<uint16_t>(r >> 3 | (g >> 3) << 5 | (b >> 3) << 10);
}

// The stream's header with its check bits made right: CMF, then FLG with
// its dictionary bit as given.
Bytes header_of(uint8_t cmf, bool dictionary) {
  uint8_t flg = dictionary ? 0x20 : 0;
  while ((cmf * 256 + flg) % 31 != 0) ++flg;
  return {cmf, flg};
}

}  // namespace

TEST(PngReader, FastAndPlainRowsReadWhatWasDrawn) {
  const int rows = 20;
  const Bytes pixels = drawn_pixels(rows);
  const Bytes png = rgb_png(pixels, rows);
  for (bool plain : {false, true}) {
    moxcv::ReadPicture picture;
    moxcv::Reason why;
    ASSERT_EQ(moxcv::read_png(png.data(), png.size(), 512, rows, picture, &why, plain), moxcv::Failure::none)
        << why.text;
    uint64_t between = 0;
    for (int p = 0; p < 512 * rows; ++p) {
      const uint8_t r = pixels[3 * p], g = pixels[3 * p + 1], b = pixels[3 * p + 2];
      ASSERT_EQ(picture.pixels[p], word_of(pixels, p)) << "pixel " << p << (plain ? " (plain)" : " (fast)");
      auto level = [](uint8_t v) { return v == (v & 0xF8) || v == ((v & 0xF8) | (v >> 5)); };
      between += !(level(r) && level(g) && level(b));
    }
    EXPECT_EQ(picture.rounded, between);
  }
}

// The zlib stream around the deflate data: its two header bytes and its
// Adler-32 at the end, read here, wherever the IDAT chunks cut them, and
// every way they can be wrong, each with its reason. `says` empty: read.
TEST(PngReader, TheStreamsHeaderAndCheckAreReadAcrossChunks) {
  const int rows = 6;
  const Bytes pixels = drawn_pixels(rows);
  const Bytes raw = filtered_rows(pixels, rows);
  const Bytes good = zlib_stream(raw);
  const size_t n = good.size();
  auto with = [&](size_t at, const Bytes& bytes) {
    Bytes s = good;
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<ptrdiff_t>(at));
    return s;
  };
  Bytes flipped = good;
  flipped[n - 1] ^= 1;
  // Rows followed by bytes the picture does not need: the check covers them.
  Bytes longer = raw;
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7});
  const Bytes extra = zlib_stream(longer);
  Bytes extra_wrong_check = extra;
  const uLong rows_only = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
  for (int i = 0; i < 4; ++i) extra_wrong_check[extra.size() - 4 + i] = static_cast<uint8_t>(rows_only >> (24 - 8 * i));
  Bytes trailing = good;
  trailing.insert(trailing.end(), {9, 9, 9});
  // As many bytes again after the rows are summed; more are not inflated.
  Bytes as_much = raw, more = raw;
  as_much.resize(2 * raw.size(), 0);
  more.resize(2 * raw.size() + 1, 0);
  struct Case {
    const char* name;
    Bytes stream;
    const char* says;
  } cases[] = {
      {"whole", good, ""},
      {"with bytes after the stream", trailing, ""},
      {"with bytes after the rows", extra, ""},
      {"with as many bytes after the rows as the rows", zlib_stream(as_much), ""},
      {"with more bytes after the rows than the rows", zlib_stream(more), "goes on for more than"},
      {"a check of the rows alone, not the bytes after", extra_wrong_check, "damaged (incorrect data check)"},
      {"a wrong check", flipped, "damaged (incorrect data check)"},
      {"no check", Bytes(good.begin(), good.end() - 4), "stops before the end of its stream"},
      {"half a check", Bytes(good.begin(), good.end() - 2), "stops before the end of its stream"},
      {"cut in the deflate data", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n / 2)),
       "ends before its last row"},
      {"one byte", Bytes(good.begin(), good.begin() + 1), "ends before its last row"},
      {"nothing", Bytes(), "ends before its last row"},
      {"a header that is not a multiple of 31", with(1, {static_cast<uint8_t>(good[1] ^ 1)}),
       "damaged (incorrect header check)"},
      {"method 7", with(0, header_of(0x77, false)), "damaged (unknown compression method)"},
      {"a window of 64 KiB", with(0, header_of(0x88, false)), "damaged (invalid window size)"},
      {"a preset dictionary", with(0, header_of(0x78, true)), "damaged (it needs a preset dictionary)"},
      {"a window of 256 bytes", with(0, header_of(0x08, false)), ""},
  };
  for (const Case& c : cases) {
    for (size_t piece : {SIZE_MAX, size_t{1}, size_t{3}, n - 5, n - 3, n - 1}) {
      for (bool empties : {false, true}) {
        if (empties && piece == SIZE_MAX) continue;
        const Bytes png = png_of_stream(c.stream, rows, piece, empties);
        moxcv::ReadPicture picture;
        moxcv::Reason why;
        const moxcv::Failure f = moxcv::read_png(png.data(), png.size(), 512, rows, picture, &why);
        const std::string where = std::string(c.name) + ", IDAT pieces of " + std::to_string(piece) +
                                  (empties ? " with empty ones between" : "");
        if (*c.says == 0) {
          ASSERT_EQ(f, moxcv::Failure::none) << where << ": " << why.text;
          for (int p = 0; p < 512 * rows; ++p) ASSERT_EQ(picture.pixels[p], word_of(pixels, p)) << where;
        } else {
          ASSERT_NE(f, moxcv::Failure::none) << where;
          EXPECT_NE(std::string(why.text).find(c.says), std::string::npos) << where << ": " << why.text;
        }
      }
    }
  }
}

// One ReadPicture for many files, as moxpak keeps one a thread: the rows
// of the picture before never stand in for those a file lacks, and a
// picture read after a larger one is its own.
TEST(PngReader, RowsKeptFromThePictureBeforeAreNeverRead) {
  const Bytes big = drawn_pixels(20);
  Bytes other = drawn_pixels(12);
  for (uint8_t& v : other) v = static_cast<uint8_t>(255 - v);
  const Bytes stream = zlib_stream(filtered_rows(other, 12));
  const Bytes cut = png_of_stream(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() / 2)), 12);
  const Bytes whole = png_of_stream(stream, 12);
  moxcv::ReadPicture picture;
  moxcv::Reason why;
  const Bytes first = rgb_png(big, 20);
  ASSERT_EQ(moxcv::read_png(first.data(), first.size(), 512, 20, picture, &why), moxcv::Failure::none) << why.text;
  EXPECT_NE(moxcv::read_png(cut.data(), cut.size(), 512, 12, picture, &why), moxcv::Failure::none);
  EXPECT_NE(std::string(why.text).find("ends before its last row"), std::string::npos) << why.text;
  ASSERT_EQ(moxcv::read_png(whole.data(), whole.size(), 512, 12, picture, &why), moxcv::Failure::none) << why.text;
  for (int p = 0; p < 512 * 12; ++p) ASSERT_EQ(picture.pixels[p], word_of(other, p)) << "pixel " << p;
}
