#include "writers/bmp_writer.h"

#include <cstring>

#include "little_endian.h"
#include "writers/output_file.h"

namespace moxcv {

void put_u16le(ByteSink& sink, uint32_t value) {
  sink_byte(sink, value & 0xFF);
  sink_byte(sink, (value >> 8) & 0xFF);
}

void put_u32le(ByteSink& sink, uint32_t value) {
  for (int i = 0; i < 4; ++i) sink_byte(sink, (value >> (8 * i)) & 0xFF);
}

// A pixel's blue, green and red bytes (c x 8) packed blue lowest, so one
// little-endian 4-byte store writes a pixel and the next pixel's store
// overwrites the spare byte.
static uint32_t bgr_of(uint32_t p) { return (p & 0x7C00) >> 7 | (p & 0x3E0) << 6 | (p & 0x1F) << 19; }

// The three 5-bit channels 10 bits apart, blue lowest: adding two of these
// adds the channels without carries, and a written byte is then
// (8a + 8b) / 2 = 4 x (a + b), exactly the average of the two bytes.
static uint32_t lanes_of(uint32_t p) { return (p >> 10 & 0x1F) | (p >> 5 & 0x1F) << 10 | (p & 0x1F) << 20; }

void encode_bmp(const Picture& picture, int32_t half, ByteSink& sink) {
  uint32_t out_width = half ? picture.width / 2 : picture.width;
  uint32_t height = picture.height;
  sink_byte(sink, 'B');
  sink_byte(sink, 'M');
  put_u32le(sink, 3 * out_width * height + 54);
  put_u32le(sink, 0);
  put_u32le(sink, 54);
  put_u32le(sink, 40);
  put_u32le(sink, out_width);
  put_u32le(sink, height);
  put_u16le(sink, 1);
  put_u16le(sink, 24);
  for (int i = 0; i < 6; ++i) put_u32le(sink, 0);

  // Bit 15 of a pixel word is no colour: the masks leave it out.
  uint8_t row[3 * kPictureWidth + 1];
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    const uint16_t* in = picture.pixels + static_cast<int64_t>(y) * picture.width;
    uint8_t* out = row;
    if (!half) {
      for (int32_t x = 0; x < picture.width; ++x, out += 3) {
        store_u32le(out, bgr_of(in[x]));
      }
    } else {
      for (int32_t x = 0; x + 1 < picture.width; x += 2, out += 3) {
        uint32_t sum = lanes_of(in[x]) + lanes_of(in[x + 1]);
        store_u32le(out, (sum & 0x3FF) << 2 | ((sum >> 10) & 0x3FF) << 10 | ((sum >> 20) & 0x3FF) << 18);
      }
    }
    sink_put(sink, row, static_cast<size_t>(out - row));
  }
}

Failure write_bmp(const Picture& picture, int32_t half, std::string& output_name, OutputFile& out, Reason* why) {
  return output_write(out, output_name, "bmp", why, [&](ByteSink& sink) { encode_bmp(picture, half, sink); });
}

}  // namespace moxcv
