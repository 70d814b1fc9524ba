#include "writers/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "channel_bytes.h"
#include "little_endian.h"
#include "writers/png_deflate.h"

namespace moxcv {

uint32_t png_crc(const uint8_t* data, size_t size, uint32_t crc) {
  // zlib's, which reads several bytes a step. (Chunks are far below 4 GiB;
  // zlib answers 0 for no data at all, not the CRC it was given.)
  if (size == 0) return crc;
  return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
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

// The filter choice: of each filter's bytes, 384 evenly spaced ones are
// counted (every fourth at full width, every second at half), and the
// filter whose counts are the most lopsided wins: the least entropy,
// the fewest bits a Huffman code of its bytes would need. That is
// sum c log2 c over the counts, the greatest wins; count_weights()[c] holds
// (c + 1) log2 (c + 1) - c log2 c in 1/65536ths, so that both forms add the
// same integers. (The least sum of the bytes read as signed, libpng's
// choice, does not see that a narrow spread of values, not small ones, is
// what codes short.)
constexpr size_t kMostSamples = 3 * kPictureWidth;

static size_t sample_step(size_t bytes) { return std::max<size_t>(1, bytes / 384); }

static const std::array<uint32_t, kMostSamples + 1>& count_weights() {
  static const std::array<uint32_t, kMostSamples + 1> weights = [] {
    std::array<uint32_t, kMostSamples + 1> w{};
    auto f = [](double c) { return c > 0 ? c * std::log2(c) : 0.0; };
    for (size_t c = 0; c <= kMostSamples; ++c) w[c] = static_cast<uint32_t>(std::lround(65536 * (f(c + 1.0) - f(static_cast<double>(c)))));
    return w;
  }();
  return weights;
}

PngFilter png_choose_filter_plain(const uint8_t* row, const uint8_t* above, size_t bytes) {
  const auto& weight = count_weights();
  uint8_t filtered[3 * kPictureWidth];
  PngFilter best = PngFilter::none;
  uint64_t best_score = 0;
  const size_t step = sample_step(bytes);
  for (PngFilter f : {PngFilter::none, PngFilter::sub, PngFilter::up, PngFilter::average, PngFilter::paeth}) {
    png_filter_row(f, row, above, bytes, filtered);
    uint16_t counts[256] = {};
    uint64_t score = 0;
    for (size_t i = 0; i < bytes; i += step) score += weight[counts[filtered[i]]++];
    if (f == PngFilter::none || score > best_score) {
      best_score = score;
      best = f;
    }
  }
  return best;
}

// The fast form: each filter's bytes made in a loop of its own over whole
// rows (the first pixel, which has no left neighbour, apart, and the row
// above as zeros for the first row), loops the compiler turns into vector
// code, and the winner's bytes kept. It picks what png_choose_filter_plain
// picks.
static const uint8_t kZeroRow[3 * kPictureWidth] = {};


// The filtered bytes of one row by each filter but None (whose bytes are
// the row's own): out[f - 1] for filter f.
static void filter_all(const uint8_t* row, const uint8_t* up, size_t bytes, uint8_t (*out)[3 * kPictureWidth]) {
  const size_t first = std::min<size_t>(3, bytes);
  for (size_t i = 0; i < first; ++i) {
    out[0][i] = row[i];
    out[1][i] = static_cast<uint8_t>(row[i] - up[i]);
    out[2][i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
    out[3][i] = static_cast<uint8_t>(row[i] - up[i]);  // Paeth of (0, b, 0) is b
  }
  for (size_t i = first; i < bytes; ++i) out[0][i] = static_cast<uint8_t>(row[i] - row[i - 3]);
  for (size_t i = first; i < bytes; ++i) out[1][i] = static_cast<uint8_t>(row[i] - up[i]);
  for (size_t i = first; i < bytes; ++i) {
    const uint8_t a = row[i - 3], b = up[i];
    out[2][i] = static_cast<uint8_t>(row[i] - ((a & b) + ((a ^ b) >> 1)));
  }
  size_t i = first;
#if defined(__SSE2__)
  // Sixteen bytes a step, in unsigned bytes: pa = |b - c| and pb = |a - c|
  // as differences of max and min, and pc = |(b - c) + (a - c)| their sum
  // where both differences have the same sign (saturated at 255, which
  // compares as the true sum does with pa and pb, both at most 255), the
  // difference of the two where they do not. (Where a difference is 0,
  // either form gives the other.)
  for (; i + 16 <= bytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - 3));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i - 3));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i pa = _mm_sub_epi8(_mm_max_epu8(b, c), _mm_min_epu8(b, c));
    const __m128i pb = _mm_sub_epi8(_mm_max_epu8(a, c), _mm_min_epu8(a, c));
    // b >= c and a >= c: c - b and c - a saturate at 0.
    const __m128i zero = _mm_setzero_si128();
    const __m128i same = _mm_cmpeq_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(c, b), zero), _mm_cmpeq_epi8(_mm_subs_epu8(c, a), zero));
    const __m128i pc = _mm_or_si128(_mm_and_si128(same, _mm_adds_epu8(pa, pb)),
                                    _mm_andnot_si128(same, _mm_sub_epi8(_mm_max_epu8(pa, pb), _mm_min_epu8(pa, pb))));
    // x <= y as min(x, y) == x.
    const __m128i pa_least = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(pa, pb), pa), _mm_cmpeq_epi8(_mm_min_epu8(pa, pc), pa));
    const __m128i pb_least = _mm_cmpeq_epi8(_mm_min_epu8(pb, pc), pb);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(pb_least, b), _mm_andnot_si128(pb_least, c));
    const __m128i predicted = _mm_or_si128(_mm_and_si128(pa_least, a), _mm_andnot_si128(pa_least, b_or_c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[3] + i), _mm_sub_epi8(x, predicted));
  }
#endif
  for (; i < bytes; ++i) {
    const int16_t a = row[i - 3], b = up[i], c = up[i - 3];
    const int16_t p = static_cast<int16_t>(b - c), q = static_cast<int16_t>(a - c);
    const int16_t pa = static_cast<int16_t>(p < 0 ? -p : p), pb = static_cast<int16_t>(q < 0 ? -q : q);
    const int16_t pq = static_cast<int16_t>(p + q), pc = static_cast<int16_t>(pq < 0 ? -pq : pq);
    const int16_t predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    out[3][i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

// A row the same as the one above, as in every flat area of a drawing: Up
// makes its bytes all zeros, and counted bytes all alike score more than
// any others, so Up wins unless None or Sub, which come first, make their
// counted bytes all alike too. The same choice as the counts, without them.
static PngFilter filter_row_as_above(const uint8_t* row, size_t bytes, uint8_t* out, size_t step) {
  bool none = true, sub = true;
  const uint8_t sub_first = row[0];  // (Sub leaves the first pixel's bytes as they are)
  for (size_t i = step; i < bytes && (none || sub); i += step) {
    none = none && row[i] == row[0];
    sub = sub && static_cast<uint8_t>(i < 3 ? row[i] : row[i] - row[i - 3]) == sub_first;
  }
  if (none) {
    std::memcpy(out, row, bytes);
    return PngFilter::none;
  }
  if (sub) {
    png_filter_row(PngFilter::sub, row, nullptr, bytes, out);
    return PngFilter::sub;
  }
  std::memset(out, 0, bytes);
  return PngFilter::up;
}

// The filter the counts pick, and its bytes in out. The five filters'
// counts are made in one loop, so that a byte value counted again in one
// does not wait on the count it made just before.
static PngFilter filter_row_best(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out, size_t step) {
  if (above && std::memcmp(row, above, bytes) == 0) return filter_row_as_above(row, bytes, out, step);
  const uint8_t* up = above ? above : kZeroRow;
  const auto& weight = count_weights();
  uint8_t filtered[4][3 * kPictureWidth];
  filter_all(row, up, bytes, filtered);
  uint16_t counts[5][256] = {};
  uint64_t score[5] = {};
  for (size_t i = 0; i < bytes; i += step) {
    score[0] += weight[counts[0][row[i]]++];
    score[1] += weight[counts[1][filtered[0][i]]++];
    score[2] += weight[counts[2][filtered[1][i]]++];
    score[3] += weight[counts[3][filtered[2][i]]++];
    score[4] += weight[counts[4][filtered[3][i]]++];
  }
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (score[f] > score[best]) best = f;
  std::memcpy(out, best ? filtered[best - 1] : row, bytes);
  return static_cast<PngFilter>(best);
}

PngFilter png_choose_filter(const uint8_t* row, const uint8_t* above, size_t bytes, uint8_t* out) {
  uint8_t scratch[3 * kPictureWidth];
  return filter_row_best(row, above, bytes, out ? out : scratch, sample_step(bytes));
}

// A row's bytes, red, green, blue, exactly those the BMP writer writes in
// the other order.
static void rgb_row(const uint16_t* in, int32_t width, int32_t half, bool full_range, uint8_t* out) {
  auto r = [&](uint32_t p) { return channel_byte(p & 0x1F, full_range); };
  auto g = [&](uint32_t p) { return channel_byte(p >> 5 & 0x1F, full_range); };
  auto b = [&](uint32_t p) { return channel_byte(p >> 10 & 0x1F, full_range); };
  if (!half && !full_range) {  // (c x 8: the common case, without the table)
    // A pixel's red, green and blue bytes packed red lowest; eight pixels
    // are 24 bytes, three 64-bit stores.
    auto rgb_of = [](uint64_t p) { return (p & 0x1F) << 3 | (p & 0x3E0) << 6 | (p & 0x7C00) << 9; };
    int32_t x = 0;
    for (; x + 8 <= width; x += 8, out += 24) {
      uint64_t v[8];
      for (int i = 0; i < 8; ++i) v[i] = rgb_of(in[x + i]);
      store_u64le(out, v[0] | v[1] << 24 | v[2] << 48);
      store_u64le(out + 8, v[2] >> 16 | v[3] << 8 | v[4] << 32 | v[5] << 56);
      store_u64le(out + 16, v[5] >> 8 | v[6] << 16 | v[7] << 40);
    }
    for (; x < width; ++x, out += 3) {
      const uint32_t p = in[x];
      out[0] = static_cast<uint8_t>((p & 0x1F) << 3);
      out[1] = static_cast<uint8_t>((p >> 5 & 0x1F) << 3);
      out[2] = static_cast<uint8_t>((p >> 10 & 0x1F) << 3);
    }
    return;
  }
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

static void put_png_head(ByteSink& sink, int32_t width, int32_t height) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  sink_put(sink, kSignature, 8);
  uint8_t ihdr[13] = {};
  put_u32be(ihdr, static_cast<uint32_t>(width));
  put_u32be(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;  // bits a channel
  ihdr[9] = 2;  // RGB
  put_chunk(sink, "IHDR", ihdr, sizeof ihdr);
}

// Each piece of the zlib stream is an IDAT chunk of its own.
static bool put_idat(void* sink, const uint8_t* bytes, size_t count) {
  put_chunk(*static_cast<ByteSink*>(sink), "IDAT", bytes, static_cast<uint32_t>(count));
  return true;
}

// The filtered rows of a picture, made as the encoder asks for them: as
// many whole rows as there is room for.
struct FilteredRows {
  const Picture* picture;
  int32_t half;
  bool full_range;
  size_t bytes;  // a row's RGB bytes
  size_t step;  // of the bytes the filter choice counts
  int32_t y = 0;
  uint8_t rows[2][3 * kPictureWidth];
};

static_assert(1 + 3 * kPictureWidth <= kDeflateRoom, "the encoder's room holds a row");

static size_t filtered_rows(void* context, uint8_t* to, size_t room) {
  FilteredRows& r = *static_cast<FilteredRows*>(context);
  const Picture& picture = *r.picture;
  size_t made = 0;
  for (; r.y < picture.height && room - made >= 1 + r.bytes; ++r.y) {
    uint8_t* row = r.rows[r.y & 1];
    const uint8_t* above = r.y ? r.rows[(r.y - 1) & 1] : nullptr;
    rgb_row(picture.pixels + static_cast<int64_t>(r.y) * picture.width, picture.width, r.half, r.full_range, row);
    uint8_t* out = to + made;
    out[0] = static_cast<uint8_t>(filter_row_best(row, above, r.bytes, out + 1, r.step));
    made += 1 + r.bytes;
  }
  return made;
}

bool encode_png(const Picture& picture, int32_t half, ByteSink& sink, bool full_range) {
  DeflateWork work;
  return encode_png(picture, half, sink, full_range, work);
}

bool encode_png(const Picture& picture, int32_t half, ByteSink& sink, bool full_range, DeflateWork& work, bool smallest) {
  if (picture.height <= 0) return false;
  const int32_t out_width = half ? picture.width / 2 : picture.width;
  const size_t bytes = 3 * static_cast<size_t>(out_width);
  put_png_head(sink, out_width, picture.height);
  // The smallest files: every byte of a row counted for its filter.
  FilteredRows rows{&picture, half, full_range, bytes, smallest ? 1 : sample_step(bytes), 0, {}};
  if (!zlib_compress_rows(filtered_rows, &rows, 1 + bytes, work, put_idat, &sink, smallest)) {
    sink.failed = sink.no_memory = true;
    return false;
  }
  put_chunk(sink, "IEND", nullptr, 0);
  return true;
}

// zlib's memory comes from the heap like ours; a failure there is ours to
// report, not an abort.
bool encode_png_plain(const Picture& picture, int32_t half, ByteSink& sink, bool full_range) {
  if (picture.height <= 0) return false;
  const int32_t out_width = half ? picture.width / 2 : picture.width;
  const size_t bytes = 3 * static_cast<size_t>(out_width);

  put_png_head(sink, out_width, picture.height);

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
      PngFilter f = png_choose_filter_plain(row, above, bytes);
      line[0] = static_cast<uint8_t>(f);
      png_filter_row(f, row, above, bytes, line + 1);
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
