#include "writers/bmp_writer.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOXCV_BMP_SSSE3 1
#include <immintrin.h>
#endif

#include "little_endian.h"
#include "channel_bytes.h"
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

// The bitmap bytes of the n-th output pixel of a row.
template <bool kHalf>
static uint32_t output_pixel(const uint16_t* in, int32_t n) {
  if constexpr (!kHalf) {
    return bgr_of(in[n]);
  } else {
    uint32_t sum = lanes_of(in[2 * n]) + lanes_of(in[2 * n + 1]);
    return (sum & 0x3FF) << 2 | ((sum >> 10) & 0x3FF) << 10 | ((sum >> 20) & 0x3FF) << 18;
  }
}

template <bool kHalf>
static void row_plain(const uint16_t* in, int32_t pixels, uint8_t* out) {
  for (int32_t n = 0; n < pixels; ++n, out += 3) store_u32le(out, output_pixel<kHalf>(in, n));
}

// Eight pixels are 24 bytes: three 64-bit words, instead of eight
// overlapping 4-byte stores.
template <bool kHalf>
static void row_wide(const uint16_t* in, int32_t pixels, uint8_t* out) {
  int32_t n = 0;
  for (; n + 8 <= pixels; n += 8, out += 24) {
    uint64_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = output_pixel<kHalf>(in, n + i);
    store_u64le(out, v[0] | v[1] << 24 | v[2] << 48);
    store_u64le(out + 8, v[2] >> 16 | v[3] << 8 | v[4] << 32 | v[5] << 56);
    store_u64le(out + 16, v[5] >> 8 | v[6] << 16 | v[7] << 40);
  }
  row_plain<kHalf>(in + (kHalf ? 2 * n : n), pixels - n, out);
}

void bmp_row_plain(const uint16_t* in, int32_t width, int32_t half, uint8_t* out) {
  if (half)
    row_plain<true>(in, width / 2, out);
  else
    row_plain<false>(in, width, out);
}

void bmp_row_portable(const uint16_t* in, int32_t width, int32_t half, uint8_t* out) {
  if (half)
    row_wide<true>(in, width / 2, out);
  else
    row_wide<false>(in, width, out);
}

#ifdef MOXCV_BMP_SSSE3
// Eight output pixels at a time with SSSE3 (every x86-64 processor since
// 2006; chosen at run time, the portable form otherwise): the three channels
// of eight pixels as 16-bit lanes, packed to bytes and shuffled into blue,
// green, red order, 24 bytes in two stores. At half width the two pixels of
// a pair are summed with one horizontal add: 4 x (a + b) is the byte.
#define MOXCV_SSSE3_FUNCTION __attribute__((target("ssse3"))) static inline

// Channel c of eight output pixels as c x 8 in 16-bit lanes (at half
// width, from sixteen pixels).
template <bool kHalf>
MOXCV_SSSE3_FUNCTION void ssse3_channels(const uint16_t* p, __m128i& b, __m128i& g, __m128i& r) {
  const __m128i five = _mm_set1_epi16(0x1F);
  if constexpr (!kHalf) {
    // Each channel shifted straight to bits 3-7 and masked there.
    const __m128i top = _mm_set1_epi16(0xF8);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    b = _mm_and_si128(_mm_srli_epi16(v, 7), top);
    g = _mm_and_si128(_mm_srli_epi16(v, 2), top);
    r = _mm_and_si128(_mm_slli_epi16(v, 3), top);
  } else {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    b = _mm_slli_epi16(_mm_hadd_epi16(_mm_and_si128(_mm_srli_epi16(v0, 10), five),
                                      _mm_and_si128(_mm_srli_epi16(v1, 10), five)), 2);
    g = _mm_slli_epi16(_mm_hadd_epi16(_mm_and_si128(_mm_srli_epi16(v0, 5), five),
                                      _mm_and_si128(_mm_srli_epi16(v1, 5), five)), 2);
    r = _mm_slli_epi16(_mm_hadd_epi16(_mm_and_si128(v0, five), _mm_and_si128(v1, five)), 2);
  }
}

template <bool kHalf>
MOXCV_SSSE3_FUNCTION void row_ssse3(const uint16_t* in, int32_t pixels, uint8_t* out) {
  // Output bytes 0..15 are B0 G0 R0 B1 ... R4 B5, bytes 16..23 G5 R5 B6 ...
  // R7; from bg = B0..B7 G0..G7 and rr = R0..R7 twice (-1: a zero byte).
  const __m128i low_bg = _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i low_r = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i high_bg = _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i high_r = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  int32_t n = 0;
  for (; n + 8 <= pixels; n += 8, out += 24) {
    __m128i b, g, r;
    ssse3_channels<kHalf>(in + (kHalf ? 2 * n : n), b, g, r);
    __m128i bg = _mm_packus_epi16(b, g), rr = _mm_packus_epi16(r, r);
    __m128i low = _mm_or_si128(_mm_shuffle_epi8(bg, low_bg), _mm_shuffle_epi8(rr, low_r));
    __m128i high = _mm_or_si128(_mm_shuffle_epi8(bg, high_bg), _mm_shuffle_epi8(rr, high_r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), high);
  }
  row_plain<kHalf>(in + (kHalf ? 2 * n : n), pixels - n, out);
}

static bool cpu_has_ssse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

bool bmp_row_has_ssse3() {
#ifdef MOXCV_BMP_SSSE3
  return cpu_has_ssse3();
#else
  return false;
#endif
}

void bmp_row(const uint16_t* in, int32_t width, int32_t half, uint8_t* out) {
#ifdef MOXCV_BMP_SSSE3
  if (cpu_has_ssse3()) {
    if (half)
      row_ssse3<true>(in, width / 2, out);
    else
      row_ssse3<false>(in, width, out);
    return;
  }
#endif
  bmp_row_portable(in, width, half, out);
}

void bmp_row_full_range(const uint16_t* in, int32_t width, int32_t half, uint8_t* out) {
  auto b = [](uint32_t p) { return p >> 10 & 0x1F; };
  auto g = [](uint32_t p) { return p >> 5 & 0x1F; };
  auto r = [](uint32_t p) { return p & 0x1F; };
  if (!half) {
    for (int32_t x = 0; x < width; ++x, out += 3) {
      out[0] = static_cast<uint8_t>(channel_byte(b(in[x]), true));
      out[1] = static_cast<uint8_t>(channel_byte(g(in[x]), true));
      out[2] = static_cast<uint8_t>(channel_byte(r(in[x]), true));
    }
    return;
  }
  for (int32_t x = 0; x + 1 < width; x += 2, out += 3) {
    out[0] = static_cast<uint8_t>(channel_pair_byte(b(in[x]), b(in[x + 1]), true));
    out[1] = static_cast<uint8_t>(channel_pair_byte(g(in[x]), g(in[x + 1]), true));
    out[2] = static_cast<uint8_t>(channel_pair_byte(r(in[x]), r(in[x + 1]), true));
  }
}

void encode_bmp(const Picture& picture, int32_t half, ByteSink& sink, bool full_range) {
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
  uint8_t row[3 * kPictureWidth + 8];
  const size_t row_bytes = 3 * static_cast<size_t>(out_width);
  for (int32_t y = picture.height - 1; y >= 0; --y) {
    const uint16_t* in = picture.pixels + static_cast<int64_t>(y) * picture.width;
    if (full_range)
      bmp_row_full_range(in, picture.width, half, row);
    else
      bmp_row(in, picture.width, half, row);
    sink_put(sink, row, row_bytes);
  }
}

Failure write_bmp(const Picture& picture, int32_t half, std::string& output_name, OutputFile& out, Reason* why) {
  return output_write(out, output_name, "bmp", why, [&](ByteSink& sink) { encode_bmp(picture, half, sink); });
}

}  // namespace moxcv
