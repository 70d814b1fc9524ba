#include "writers/bmp_writer.h"

#include "writers/output_file.h"

namespace moxcv {

void put_u16le(ByteSink& sink, uint32_t value) {
  sink_byte(sink, value & 0xFF);
  sink_byte(sink, (value >> 8) & 0xFF);
}

void put_u32le(ByteSink& sink, uint32_t value) {
  for (int i = 0; i < 4; ++i) sink_byte(sink, (value >> (8 * i)) & 0xFF);
}

static uint8_t blue_byte(uint16_t p) { return static_cast<uint8_t>((p & 0x7C00) >> 7); }
static uint8_t green_byte(uint16_t p) { return static_cast<uint8_t>((p & 0x3E0) >> 2); }
static uint8_t red_byte(uint16_t p) { return static_cast<uint8_t>((p & 0x1F) << 3); }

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

  uint8_t row[3 * kPictureWidth];
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    const uint16_t* in = picture.pixels + static_cast<int64_t>(y) * picture.width;
    uint8_t* out = row;
    if (!half) {
      for (int32_t x = 0; x < picture.width; ++x, out += 3) {
        out[0] = blue_byte(in[x]);
        out[1] = green_byte(in[x]);
        out[2] = red_byte(in[x]);
      }
    } else {
      for (int32_t x = 0; x + 1 < picture.width; x += 2, out += 3) {
        out[0] = static_cast<uint8_t>((blue_byte(in[x]) + blue_byte(in[x + 1])) / 2);
        out[1] = static_cast<uint8_t>((green_byte(in[x]) + green_byte(in[x + 1])) / 2);
        out[2] = static_cast<uint8_t>((red_byte(in[x]) + red_byte(in[x + 1])) / 2);
      }
    }
    sink_put(sink, row, static_cast<size_t>(out - row));
  }
}

Failure write_bmp(const Picture& picture, int32_t half, std::string& output_name) {
  output_name += "bmp";
  OutputFile out;
  if (Failure f = output_create(out, output_name); f != Failure::none) return f;
  encode_bmp(picture, half, out.sink);
  return output_commit(out);
}

}  // namespace moxcv
