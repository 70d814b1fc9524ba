// A run reuses its picture buffer: rows at and below the picture's height
// hold whatever an earlier picture left there. No writer may read them.
// Each writer, fast and plain, encodes pictures of many heights from a
// clean buffer and from buffers whose rows below hold noise, or copies of
// the picture's own last rows, or what the PIC encoder left of an earlier
// picture of the same colours (the same words at the same columns, which a
// PIC chain that looked one row too far would link to): the bytes must be
// the same.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/png_writer.h"

using moxcv::Picture;
using Bytes = std::vector<uint8_t>;

namespace {

struct Writer {
  const char* name;
  std::function<void(Picture&, int32_t, moxcv::ByteSink&)> encode;
};

const Writer kWriters[] = {
    {"bmp", [](Picture& p, int32_t half, moxcv::ByteSink& s) { moxcv::encode_bmp(p, half, s); }},
    {"png", [](Picture& p, int32_t half, moxcv::ByteSink& s) { moxcv::encode_png(p, half, s); }},
    {"pic", [](Picture& p, int32_t half, moxcv::ByteSink& s) { moxcv::encode_pic(p, half, s); }},
    {"pic portable", [](Picture& p, int32_t half, moxcv::ByteSink& s) { moxcv::encode_pic_portable(p, half, s); }},
    {"pic plain", [](Picture& p, int32_t half, moxcv::ByteSink& s) { moxcv::encode_pic_plain(p, half, s); }},
};

enum class Below { zeros, noise, repeated_rows, earlier_pic };

// A picture of few colours in vertical runs (so that PIC chains link rows)
// with some noise, over a buffer whose rows below it are as `below` says.
std::unique_ptr<Picture> picture(int height, Below below, uint32_t seed) {
  auto p = std::make_unique<Picture>();
  p->width = moxcv::kPictureWidth;
  p->height = height;
  std::mt19937 rnd(seed);
  const uint16_t colours[] = {0x0000, 0x7FFF, 0x001F, 0x03E0, 0x7C00, 0x1234};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < p->width; ++x) {
      uint16_t c = colours[(x / 3 + y / 5) % 6];
      if (rnd() % 7 == 0) c = static_cast<uint16_t>(rnd() & 0xFFFF);
      p->pixels[y * p->width + x] = c;
    }
  const int area = p->width * height, total = p->width * moxcv::kPictureRows;
  for (int i = area; i < total; ++i) {
    switch (below) {
      case Below::zeros: p->pixels[i] = 0; break;
      case Below::noise: p->pixels[i] = static_cast<uint16_t>(rnd() & 0xFFFF); break;
      case Below::repeated_rows: p->pixels[i] = height ? p->pixels[area - p->width + i % p->width] : 0x7FFF; break;
      case Below::earlier_pic: break;
    }
  }
  if (below == Below::earlier_pic) {
    // What the PIC encoder leaves in the buffer: an earlier, taller picture
    // of the same colours converted in place (GRB words, marks and all),
    // under this one.
    auto earlier = picture(moxcv::kPictureRows, Below::zeros, seed);
    moxcv::ByteSink sink;
    moxcv::encode_pic(*earlier, 0, sink);
    std::copy(earlier->pixels + area, earlier->pixels + total, p->pixels + area);
  }
  return p;
}

}  // namespace

TEST(StaleRows, NoWriterReadsBelowThePicture) {
  for (const Writer& w : kWriters)
    for (int height : {1, 2, 7, 63, 64, 65, 131, 200, 255, 263})
      for (int32_t half : {0, 1}) {
        Bytes clean;
        {
          auto p = picture(height, Below::zeros, static_cast<uint32_t>(height));
          moxcv::ByteSink sink;
          w.encode(*p, half, sink);
          clean = sink.bytes;
        }
        for (Below below : {Below::noise, Below::repeated_rows, Below::earlier_pic}) {
          auto p = picture(height, below, static_cast<uint32_t>(height));
          moxcv::ByteSink sink;
          w.encode(*p, half, sink);
          ASSERT_TRUE(sink.bytes == clean) << w.name << " height " << height << " half " << half << " below "
                                           << static_cast<int>(below);
        }
      }
}
