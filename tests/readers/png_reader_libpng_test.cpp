// The PNG reader against libpng: files libpng writes at every colour type,
// bit depth and interlace, read by ours and by libpng itself (expanded to
// 16-bit RGB), must give the same 15-bit levels, v >> 11 of each 16-bit
// channel. libpng is the reference both ways: it writes files the way
// editors built on it save them, and reads them the way they are meant.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "readers/picture_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both directions share this type: write_to appends to bytes and leaves at alone, while read_from
// copies out and moves at forward.
struct Memory {
  Bytes bytes;
  size_t at = 0;
};

// libpng hands over the file in pieces of its own choosing, so each call appends to what earlier
// calls left.
void write_to(png_structp png, png_bytep data, png_size_t size) {
  Memory* m = static_cast<Memory*>(png_get_io_ptr(png));
  m->bytes.insert(m->bytes.end(), data, data + size);
}
void read_from(png_structp png, png_bytep data, png_size_t size) {
  Memory* m = static_cast<Memory*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp in libpng_read, so the copy below never
  // reads past the buffer and the caller gets no pixels.
  if (m->at + size > m->bytes.size()) png_error(png, "read past the end");
  std::memcpy(data, m->bytes.data() + m->at, size);
  m->at += size;
}

// Rows of a 512 x rows picture of the colour type and depth, their samples
// from a simple generator (alpha always fully opaque), and a palette.
struct Drawn {
  std::vector<Bytes> rows;
  png_color palette[256];
  int colours = 0;
};
// Takes seed by value, so equal arguments draw equal pictures. The palette draws from the
// generator first and the samples after it, so adding or moving a call of next() changes
// everything drawn later.
Drawn draw(int colour, int depth, int rows, uint32_t seed) {
  Drawn d;
  auto next = [&seed]() { return seed = seed * 1664525 + 1013904223, seed >> 8; };
  // With 1 << depth colours, four at depth 2, each index the samples can take has a colour. Zero
  // marks a picture without a palette, which libpng_write tests for.
  d.colours = colour == PNG_COLOR_TYPE_PALETTE ? 1 << depth : 0;
  for (int i = 0; i < d.colours; ++i)
    d.palette[i] = {static_cast<png_byte>(next()), static_cast<png_byte>(next()), static_cast<png_byte>(next())};
  const int channels = colour == PNG_COLOR_TYPE_RGB ? 3 : colour == PNG_COLOR_TYPE_RGBA ? 4
                       : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  const bool alpha = colour & PNG_COLOR_MASK_ALPHA;
  const size_t row_bytes = (512u * channels * depth + 7) / 8;
  d.rows.assign(rows, Bytes(row_bytes));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 512; ++x)
      for (int c = 0; c < channels; ++c) {
        const bool is_alpha = alpha && c == channels - 1;
        const uint32_t max = (1u << depth) - 1;
        // Rows 0, 3, 6 and so on are noise, the others ramps shifted per channel. The modulo keeps
        // v within the depth: at depth 2, x = 3, y = 1, c = 0 gives (15 + 3) % 4 = 2.
        const uint32_t v = is_alpha ? max : (y % 3 == 0 ? next() : (x * 5 + y * 3 + c * 40)) % (max + 1);
        const size_t bit = (static_cast<size_t>(x) * channels + c) * depth;
        if (depth == 16) {
          // PNG stores 16-bit samples high byte first.
          d.rows[y][bit / 8] = static_cast<uint8_t>(v >> 8);
          d.rows[y][bit / 8 + 1] = static_cast<uint8_t>(v);
        } else {
          // Samples narrower than a byte fill it from the top bit down: at depth 2 with one
          // channel, x = 1 starts at bit 2 and shifts left by 8 - 2 - 2 = 4. The OR relies on the
          // rows starting as zeros.
          d.rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
        }
      }
  return d;
}

// The picture as libpng writes it; a palette gets a tRNS chunk saying
// every colour is opaque.
Bytes libpng_write(int colour, int depth, int interlace, Drawn& d) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Memory out;
  std::vector<png_bytep> pointers;
  for (Bytes& r : d.rows) pointers.push_back(r.data());
  png_byte opaque[256];
  std::memset(opaque, 255, sizeof opaque);
  // An error inside libpng comes back here with a nonzero value; the result is then empty, which
  // the test checks before it reads the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_to, nullptr);
  png_set_IHDR(png, info, 512, static_cast<png_uint_32>(d.rows.size()), depth, colour, interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (d.colours) {
    png_set_PLTE(png, info, d.palette, d.colours);
    png_set_tRNS(png, info, opaque, d.colours, nullptr);
  }
  png_write_info(png, info);
  // png_write_image goes through the Adam7 passes itself, so whole rows are passed once for either
  // interlace.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes;
}

// libpng's reading, as 15-bit pixel words.
std::vector<uint16_t> libpng_read(const Bytes& file, int& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Memory in{file, 0};
  std::vector<uint16_t> words;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &in, read_from);
  png_read_info(png, info);
  png_set_expand(png);
  // Widening repeats the byte, which keeps the top five bits of the 8-bit value: a 4-bit gray of 9
  // becomes 0x99, then 0x9999, and level 19.
  png_set_expand_16(png);
  png_set_gray_to_rgb(png);
  // The drawn alpha is opaque, so dropping it changes no colour. It leaves three channels of two
  // bytes, the six bytes per pixel that the indexing below relies on.
  png_set_strip_alpha(png);
  png_set_interlace_handling(png);
  // Must follow the transformations above and precede png_get_rowbytes, which otherwise gives the
  // size of the rows as stored.
  png_read_update_info(png, info);
  rows = static_cast<int>(png_get_image_height(png, info));
  const size_t row_bytes = png_get_rowbytes(png, info);
  EXPECT_EQ(row_bytes, 512u * 6);
  std::vector<Bytes> image(rows, Bytes(row_bytes));
  std::vector<png_bytep> pointers;
  for (Bytes& r : image) pointers.push_back(r.data());
  png_read_image(png, pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  for (const Bytes& r : image)
    for (int x = 0; x < 512; ++x) {
      auto level = [&](int c) { return static_cast<uint32_t>((r[6 * x + 2 * c] << 8 | r[6 * x + 2 * c + 1]) >> 11); };
      // Red lies in bits 0 to 4, green in 5 to 9 and blue in 10 to 14, so white is 32767.
      words.push_back(static_cast<uint16_t>(level(0) | level(1) << 5 | level(2) << 10));
    }
  return words;
}

}  // namespace

// The heights matter for Adam7: a single row leaves three of the seven passes without rows, and 37
// ends partway through an eight-row block.
TEST(PngReaderAgainstLibpng, EveryColourTypeDepthAndInterlace) {
  struct Kind {
    int colour;
    std::vector<int> depths;
  } kinds[] = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
               {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
               {PNG_COLOR_TYPE_RGBA, {8, 16}}};
  int checked = 0;
  for (const Kind& k : kinds)
    for (int depth : k.depths)
      for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7})
        for (int rows : {1, 7, 37}) {
          Drawn drawn = draw(k.colour, depth, rows, static_cast<uint32_t>(rows * 31 + depth));
          const Bytes file = libpng_write(k.colour, depth, interlace, drawn);
          ASSERT_FALSE(file.empty());
          int reference_rows = 0;
          const std::vector<uint16_t> want = libpng_read(file, reference_rows);
          ASSERT_EQ(reference_rows, rows);
          for (bool plain : {false, true}) {
            moxcv::ReadPicture picture;
            moxcv::Reason why;
            ASSERT_EQ(moxcv::read_png(file.data(), file.size(), 512, rows, picture, &why, plain), moxcv::Failure::none)
                << "colour " << k.colour << " depth " << depth << " interlace " << interlace << ": " << why.text;
            // Comparing whole vectors also fails on a missing or extra pixel.
            ASSERT_TRUE(picture.pixels == want)
                << "colour " << k.colour << " depth " << depth << " interlace " << interlace << " rows " << rows;
          }
          ++checked;
        }
  // The table holds 5 + 2 + 4 + 2 + 2 = 15 pairs of type and depth, so a loop that skipped some
  // would show here.
  EXPECT_EQ(checked, 15 * 2 * 3);
}
