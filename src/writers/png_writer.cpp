#include "writers/png_writer.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "channel_bytes.h"

namespace moxcv {

static constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

static constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

uint32_t png_crc(const uint8_t* data, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

static void put_u32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One chunk: its length, type, data and the CRC of type and data.
static void put_chunk(ByteSink& sink, const char* type, const uint8_t* data, uint32_t size) {
  uint8_t head[8];
  put_u32be(head, size);
  std::memcpy(head + 4, type, 4);
  sink_put(sink, head, 8);
  if (size) sink_put(sink, data, size);
  uint8_t crc[4];
  put_u32be(crc, png_crc(data, size, png_crc(head + 4, 4)));
  sink_put(sink, crc, 4);
}

// The predictor of the Paeth filter: of left, above and upper left, the one
// nearest to left + above - upper left (ties in that order).
static uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

void png_filter_row(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  constexpr size_t bpp = 3;  // bytes a pixel: the left neighbour is 3 bytes back
  for (size_t i = 0; i < bytes; ++i) {
    int a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0, c = above && i >= bpp ? above[i - bpp] : 0;
    int x = row[i], v = x;
    switch (filter) {
      case PngFilter::none: break;
      case PngFilter::sub: v = x - a; break;
      case PngFilter::up: v = x - b; break;
      case PngFilter::average: v = x - (a + b) / 2; break;
      case PngFilter::paeth: v = x - paeth(a, b, c); break;
    }
    out[i] = static_cast<uint8_t>(v);
  }
}

PngFilter png_choose_filter_plain(const uint8_t* row, const uint8_t* above, size_t bytes) {
  uint8_t filtered[3 * kPictureWidth];
  PngFilter best = PngFilter::none;
  uint64_t best_sum = ~uint64_t{0};
  for (PngFilter f : {PngFilter::none, PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth}) {
    png_filter_row(f, row, above, bytes, filtered);
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
    if (sum < best_sum) {
      best_sum = sum;
      best = f;
    }
  }
  return best;
}

// The fast form: each filter in a loop of its own, with no test inside it
// but the predictor (the first pixel, which has no left neighbour, apart),
// the row above as zeros for the first row, and a sum that stops once it
// can no longer win. It picks what png_choose_filter_plain picks.
static const uint8_t kZeroRow[3 * kPictureWidth] = {};

template <typename Predict, typename Out>
static void each_filtered(const uint8_t* row, const uint8_t* up, size_t bytes, Predict predict, Out out) {
  for (size_t i = 0; i < 3 && i < bytes; ++i) out(i, static_cast<uint8_t>(row[i] - predict(0, up[i], 0)));
  for (size_t i = 3; i < bytes; ++i) out(i, static_cast<uint8_t>(row[i] - predict(row[i - 3], up[i], up[i - 3])));
}

static int predict_none(int, int, int) { return 0; }
static int predict_sub(int a, int, int) { return a; }
static int predict_up(int, int b, int) { return b; }
static int predict_average(int a, int b, int) { return (a + b) >> 1; }
static int predict_paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

template <typename Predict>
static uint64_t filter_sum(const uint8_t* row, const uint8_t* up, size_t bytes, Predict predict) {
  uint64_t sum = 0;
  each_filtered(row, up, bytes, predict, [&](size_t, uint8_t v) { sum += v < 128 ? v : 256u - v; });
  return sum;
}

PngFilter png_choose_filter(const uint8_t* row, const uint8_t* above, size_t bytes) {
  const uint8_t* up = above ? above : kZeroRow;
  const uint64_t sums[5] = {filter_sum(row, up, bytes, predict_none), filter_sum(row, up, bytes, predict_sub),
                            filter_sum(row, up, bytes, predict_up), filter_sum(row, up, bytes, predict_average),
                            filter_sum(row, up, bytes, predict_paeth)};
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (sums[f] < sums[best]) best = f;
  return static_cast<PngFilter>(best);
}

// The chosen filter's bytes, in the fast form.
static void filter_row_fast(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  const uint8_t* up = above ? above : kZeroRow;
  auto put = [out](size_t i, uint8_t v) { out[i] = v; };
  switch (filter) {
    case PngFilter::none: each_filtered(row, up, bytes, predict_none, put); break;
    case PngFilter::sub: each_filtered(row, up, bytes, predict_sub, put); break;
    case PngFilter::up: each_filtered(row, up, bytes, predict_up, put); break;
    case PngFilter::average: each_filtered(row, up, bytes, predict_average, put); break;
    case PngFilter::paeth: each_filtered(row, up, bytes, predict_paeth, put); break;
  }
}

// A row's bytes, red, green, blue, exactly those the BMP writer writes in
// the other order.
static void rgb_row(const uint16_t* in, int32_t width, int32_t half, bool full_range, uint8_t* out) {
  auto r = [&](uint32_t p) { return channel_byte(p & 0x1F, full_range); };
  auto g = [&](uint32_t p) { return channel_byte(p >> 5 & 0x1F, full_range); };
  auto b = [&](uint32_t p) { return channel_byte(p >> 10 & 0x1F, full_range); };
  if (!half) {
    for (int32_t x = 0; x < width; ++x, out += 3) {
      out[0] = static_cast<uint8_t>(r(in[x]));
      out[1] = static_cast<uint8_t>(g(in[x]));
      out[2] = static_cast<uint8_t>(b(in[x]));
    }
    return;
  }
  for (int32_t x = 0; x + 1 < width; x += 2, out += 3) {
    out[0] = static_cast<uint8_t>((r(in[x]) + r(in[x + 1])) / 2);
    out[1] = static_cast<uint8_t>((g(in[x]) + g(in[x + 1])) / 2);
    out[2] = static_cast<uint8_t>((b(in[x]) + b(in[x + 1])) / 2);
  }
}

// zlib's memory comes from the heap like ours; a failure there is ours to
// report, not an abort.
bool encode_png(const Picture& picture, int32_t half, ByteSink& sink, bool full_range) {
  if (picture.height <= 0) return false;
  const int32_t out_width = half ? picture.width / 2 : picture.width;
  const size_t bytes = 3 * static_cast<size_t>(out_width);

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  sink_put(sink, kSignature, 8);
  uint8_t ihdr[13] = {};
  put_u32be(ihdr, static_cast<uint32_t>(out_width));
  put_u32be(ihdr + 4, static_cast<uint32_t>(picture.height));
  ihdr[8] = 8;  // bits a channel
  ihdr[9] = 2;  // RGB
  put_chunk(sink, "IHDR", ihdr, sizeof ihdr);

  // libpng's defaults: level 6, a 32 KiB window, memory level 8, and the
  // strategy meant for filtered rows.
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) {
    sink.failed = sink.no_memory = true;
    return false;
  }
  uint8_t rows[2][3 * kPictureWidth];
  uint8_t line[1 + 3 * kPictureWidth];
  static constexpr size_t kIdat = 1 << 15;
  uint8_t idat[kIdat];
  z.next_out = idat;
  z.avail_out = kIdat;
  bool ok = true;
  for (int32_t y = 0; y <= picture.height && ok; ++y) {
    const bool last = y == picture.height;
    if (!last) {
      uint8_t* row = rows[y & 1];
      const uint8_t* above = y ? rows[(y - 1) & 1] : nullptr;
      rgb_row(picture.pixels + static_cast<int64_t>(y) * picture.width, picture.width, half, full_range, row);
      PngFilter f = png_choose_filter(row, above, bytes);
      line[0] = static_cast<uint8_t>(f);
      filter_row_fast(f, row, above, bytes, line + 1);
      z.next_in = line;
      z.avail_in = static_cast<uInt>(1 + bytes);
    }
    // Deflate what came in; every time the output block fills, it is one
    // IDAT chunk.
    for (;;) {
      int r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      if (r == Z_STREAM_ERROR || r == Z_MEM_ERROR) {
        ok = false;
        break;
      }
      if (z.avail_out == 0 || (last && r == Z_STREAM_END)) {
        put_chunk(sink, "IDAT", idat, static_cast<uint32_t>(kIdat - z.avail_out));
        z.next_out = idat;
        z.avail_out = kIdat;
      }
      if (last ? r == Z_STREAM_END : z.avail_in == 0) break;
    }
  }
  deflateEnd(&z);
  if (!ok) {
    sink.failed = sink.no_memory = true;
    return false;
  }
  put_chunk(sink, "IEND", nullptr, 0);
  return true;
}

Failure png_check(const Picture& picture, std::string& output_name, Reason* why) {
  if (picture.height > 0) return Failure::none;
  try {
    output_name += "png";
  } catch (...) {
  }
  set_reason(why, "%s: a picture of no rows cannot be a PNG file (its height must be 1 or more)", output_name.c_str());
  return Failure::file_create;
}

Failure write_png(const Picture& picture, int32_t half, std::string& output_name, OutputFile& out, Reason* why) {
  if (Failure f = png_check(picture, output_name, why); f != Failure::none) return f;
  return output_write(out, output_name, "png", why, [&](ByteSink& sink) { encode_png(picture, half, sink); });
}

}  // namespace moxcv
