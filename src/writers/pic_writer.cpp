#include "writers/pic_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOXCV_PIC_BMI2 1
#endif

#include "writers/bit_writer.h"
#include "writers/output_file.h"

namespace moxcv {

static uint16_t grb_from_channels(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(g << 11 | r << 6 | b << 1);
}

// Word i of the halved picture, from words 2i and 2i + 1.
static uint16_t grb_of_pair(uint32_t a, uint32_t b) {
  uint32_t r = ((a & 0x1F) + (b & 0x1F)) / 2;
  uint32_t g = (((a >> 5) & 0x1F) + ((b >> 5) & 0x1F)) / 2;
  uint32_t bl = (((a >> 10) & 0x1F) + ((b >> 10) & 0x1F)) / 2;
  return grb_from_channels(r, g, bl);
}

void convert_to_grb_plain(Picture& picture, int32_t half) {
  uint16_t* px = picture.pixels;
  int64_t count = int64_t{picture.width} * picture.height;
  if (!half) {
    for (int64_t i = 0; i < count; ++i) {
      uint32_t p = px[i];
      px[i] = static_cast<uint16_t>((p & 0x1F) << 6 | (p & 0x3E0) << 6 | (p & 0x7C00) >> 9);
    }
    return;
  }
  // Word i is written only after words 2i and 2i + 1 have been read, so the
  // halved picture can be packed into the same buffer from its start.
  for (int64_t i = 0; i < count / 2; ++i) px[i] = grb_of_pair(px[2 * i], px[2 * i + 1]);
  picture.width /= 2;
}

void convert_to_grb(Picture& picture, int32_t half) {
#if defined(__SSE2__)
  if (half) {
    // Eight pairs a step, each pair in a 32-bit lane. The channels are
    // averaged all at once: floor((x + y) / 2) = (x & y) + ((x ^ y) >> 1)
    // in each 5-bit field, with each field's low bit of x ^ y masked off so
    // that nothing shifts into the field below. Averages are 15-bit, so
    // they pack into words exactly. A step stores its eight words only
    // after reading its sixteen, and never past them.
    uint16_t* px = picture.pixels;
    const int64_t pairs = int64_t{picture.width} * picture.height / 2;
    const __m128i low = _mm_set1_epi32(0xFFFF), colour = _mm_set1_epi32(0x7FFF), high = _mm_set1_epi32(0x7BDE);
    int64_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
      __m128i average[2];
      for (int32_t h = 0; h < 2; ++h) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 2 * i + 8 * h));
        __m128i a = _mm_and_si128(v, low), b = _mm_srli_epi32(v, 16);
        average[h] = _mm_add_epi32(_mm_and_si128(_mm_and_si128(a, b), colour),
                                   _mm_srli_epi32(_mm_and_si128(_mm_xor_si128(a, b), high), 1));
      }
      // 15-bit RGB to GRB: red and green up by 6, blue down by 9.
      __m128i p = _mm_packs_epi32(average[0], average[1]);
      __m128i grb = _mm_or_si128(_mm_slli_epi16(p, 6), _mm_and_si128(_mm_srli_epi16(p, 9), _mm_set1_epi16(0x3E)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), grb);
    }
    for (; i < pairs; ++i) px[i] = grb_of_pair(px[2 * i], px[2 * i + 1]);
    picture.width /= 2;
    return;
  }
#endif
  convert_to_grb_plain(picture, half);
}

void colour_cache_init(ColourCache& cache) {
  for (int32_t i = 0; i < 128; ++i) {
    cache.colour[i] = 0;
    cache.next[i] = static_cast<uint8_t>((i + 1) & 127);
    cache.previous[i] = static_cast<uint8_t>((i - 1) & 127);
  }
  cache.head = 0;
  cache.zero_entries[0] = cache.zero_entries[1] = ~uint64_t{0};
  std::memset(cache.entry_of, 128, sizeof cache.entry_of);
}

static inline int32_t cache_find(const ColourCache& cache, int32_t colour) {
  if (colour != 0) return cache.entry_of[colour >> 1];
  if (cache.zero_entries[0]) return std::countr_zero(cache.zero_entries[0]);
  if (cache.zero_entries[1]) return 64 + std::countr_zero(cache.zero_entries[1]);
  return 128;
}

// `head` is the cache's head, which the fast encoder keeps in a local: in
// the struct, it went to memory and back on every change point, on the
// chain of misses that each take the entry after the head.
static inline void cache_use(ColourCache& cache, int32_t& head, int32_t k, int32_t colour) {
  if (k == 128) {
    int32_t h = head = cache.next[head];
    if (cache.colour[h] == 0)
      cache.zero_entries[h >> 6] &= ~(uint64_t{1} << (h & 63));
    else
      cache.entry_of[cache.colour[h] >> 1] = 128;
    cache.colour[h] = static_cast<uint16_t>(colour);
    if (colour == 0)
      cache.zero_entries[h >> 6] |= uint64_t{1} << (h & 63);
    else
      cache.entry_of[colour >> 1] = static_cast<uint8_t>(h);
    return;
  }
  if (k == head) return;
  // Unlink k, then link it in right after the head and make it the head.
  const uint8_t byte = static_cast<uint8_t>(k), old = static_cast<uint8_t>(head);
  cache.previous[cache.next[k]] = cache.previous[k];
  cache.next[cache.previous[k]] = cache.next[k];
  cache.previous[cache.next[old]] = byte;
  cache.next[k] = cache.next[old];
  cache.next[old] = byte;
  cache.previous[k] = old;
  head = k;
}

int32_t colour_cache_find(const ColourCache& cache, int32_t colour) { return cache_find(cache, colour); }

void colour_cache_use(ColourCache& cache, int32_t k, int32_t colour) { cache_use(cache, cache.head, k, colour); }

// Sets the mark bit of every change point. The colour a pixel is compared
// with is always that of the pixel before it (or 0 for the first), so the
// pass runs backwards, reading each neighbour before its own mark is set,
// without a branch.
static void mark_change_points_plain(Picture& picture) {
  uint16_t* px = picture.pixels;
  int64_t count = int64_t{picture.width} * picture.height;
  for (int64_t i = count - 1; i > 0; --i) px[i] |= px[i] != px[i - 1];
  if (count > 0) px[0] |= px[0] != 0;
}

// The fast form: eight words a step, still backwards, so that each step
// reads its words and the ones just before them before any is marked.
static void mark_change_points(Picture& picture) {
#if defined(__SSE2__)
  uint16_t* px = picture.pixels;
  int64_t i = int64_t{picture.width} * picture.height;
  const __m128i one = _mm_set1_epi16(1);
  for (; i - 8 >= 1; i -= 8) {
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i - 8));
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i - 9));
    __m128i changed = _mm_andnot_si128(_mm_cmpeq_epi16(words, before), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i - 8), _mm_or_si128(words, changed));
  }
  for (--i; i > 0; --i) px[i] |= px[i] != px[i - 1];
  if (i == 0) px[0] |= px[0] != 0;  // (i is -1 in an empty picture)
#else
  mark_change_points_plain(picture);
#endif
}

// The first marked pixel at or after pos, or count: four words at a time.
static int64_t next_change_point(const uint16_t* px, int64_t pos, int64_t count) {
  for (; pos + 4 <= count; pos += 4) {
    // Four words as one: each word's bit 0 is the low bit of its lane
    // whatever the byte order, but the first word is the lowest lane only
    // on a little-endian host.
    uint64_t words;
    std::memcpy(&words, px + pos, 8);
    if (uint64_t marks = words & 0x0001000100010001u) {
      if constexpr (std::endian::native == std::endian::little) return pos + std::countr_zero(marks) / 16;
      return pos + std::countl_zero(marks) / 16;
    }
  }
  for (; pos < count; ++pos)
    if (px[pos] & 1) return pos;
  return count;
}

// A chain link: the column step from the link above, and its code.
struct Link {
  int32_t dx, count, code;
};
// In the order they are tried.
static constexpr Link kLinks[5] = {{0, 2, 2}, {-1, 2, 1}, {1, 2, 3}, {-2, 4, 2}, {2, 4, 3}};

// The header and the cache: what both encoders start from, once they have
// converted the picture.
static void pic_begin(const Picture& picture, ByteSink& sink, ColourCache& cache) {
  const uint8_t header[9] = {'P', 'I', 'C', 0x1A, 0x00, 0x00, 0x00, 0x00, 0x0F};
  sink_put(sink, header, sizeof header);
  uint32_t w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  const uint8_t size[4] = {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), static_cast<uint8_t>(h >> 8),
                           static_cast<uint8_t>(h)};
  sink_put(sink, size, sizeof size);
  colour_cache_init(cache);
}

// The final run length to one past the last pixel and the 39 zero bits.
static inline void pic_end(BitWriter& bits, int32_t run) {
  put_run_length(bits, run);
  put_bits(bits, 8, 0);
  put_bits(bits, 31, 0);
  bits_flush(bits);
}

// The plain form. Follows the chain of change point w from (x, y) down,
// clearing the mark of each link and writing its code.
static void put_chain_plain(Picture& picture, BitWriter& bits, int32_t x, int32_t y, uint16_t w) {
  int32_t width = picture.width;
  bool linked = false;
  int32_t column = x;
  for (int32_t row = y + 1; row < picture.height; ++row) {
    uint16_t* line = picture.pixels + int64_t{row} * width;
    const Link* found = nullptr;
    for (const Link& link : kLinks) {
      int32_t c = column + link.dx;
      if (c >= 0 && c < width && line[c] == w) {
        found = &link;
        break;
      }
    }
    if (!found) break;
    column += found->dx;
    line[column] &= 0xFFFE;
    if (!linked) put_bits(bits, 1, 1);
    linked = true;
    put_bits(bits, found->count, found->code);
  }
  if (linked)
    put_bits(bits, 3, 0);
  else
    put_bits(bits, 1, 0);
}

void encode_pic_plain(Picture& picture, int32_t half, ByteSink& sink) {
  convert_to_grb_plain(picture, half);
  ColourCache cache;
  pic_begin(picture, sink, cache);
  mark_change_points_plain(picture);
  uint8_t block[kBitBlock];
  BitWriter bits{&sink, block};
  // Pixels in buffer order, rows running on. A run length is the distance
  // from the last coded change point (at first a position before the
  // picture); chains clear marks only in later rows, ahead of the scan.
  const int64_t count = int64_t{picture.width} * picture.height;
  int64_t last = -1;
  for (int64_t pos = next_change_point(picture.pixels, 0, count); pos < count;
       pos = next_change_point(picture.pixels, pos + 1, count)) {
    uint16_t word = picture.pixels[pos];
    put_run_length(bits, static_cast<int32_t>(pos - last));
    int32_t colour = word & 0xFFFE;
    int32_t k = cache_find(cache, colour);
    cache_use(cache, cache.head, k, colour);
    if (k == 128)
      put_bits(bits, 16, word >> 1);
    else
      put_bits(bits, 8, 128 + k);
    put_chain_plain(picture, bits, static_cast<int32_t>(pos % picture.width),
                    static_cast<int32_t>(pos / picture.width), word);
    picture.pixels[pos] = static_cast<uint16_t>(colour);
    last = pos;
  }
  pic_end(bits, static_cast<int32_t>(count - last));
}

// The link for w in the row `line` below a link at `column`: an index into
// kLinks, or -1. Away from the row's ends the five candidates are compared
// at once, into a mask whose lowest bit is the first that matches.
static inline int32_t find_link(const uint16_t* line, int32_t column, int32_t width, uint16_t w) {
#if defined(__SSE2__)
  // Eight words from two left of the column, compared at once; the five
  // candidates are bits 0 (two left) to 4 (two right), whose first in the
  // order of kLinks a table gives. The words past them may lie in the next
  // row, so this needs column + 5 < width to stay in the buffer.
  if (column >= 2 && column + 5 < width) {
    static constexpr int8_t kFirst[32] = {-1, 3, 1, 1, 0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0, 0,
                                          4, 3, 1, 1, 0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0, 0};
    __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + column - 2));
    __m128i same = _mm_cmpeq_epi16(words, _mm_set1_epi16(static_cast<int16_t>(w)));
    return kFirst[_mm_movemask_epi8(_mm_packs_epi16(same, same)) & 31];
  }
#endif
  if (column >= 2 && column + 2 < width) {
    const uint16_t* c = line + column;
    uint32_t mask = uint32_t{c[0] == w} | uint32_t{c[-1] == w} << 1 | uint32_t{c[1] == w} << 2 |
                    uint32_t{c[-2] == w} << 3 | uint32_t{c[2] == w} << 4;
    return mask ? std::countr_zero(mask) : -1;
  }
  for (int32_t i = 0; i < 5; ++i) {
    int32_t c = column + kLinks[i].dx;
    if (c >= 0 && c < width && line[c] == w) return i;
  }
  return -1;
}

// The run length code of length (>= 1), as put_run_length writes it, in one
// value of 2k bits (at most 34), for the fast encoder's single fields.
static constexpr uint64_t run_length_code_of(uint32_t length, int32_t& bits) {
  const int32_t k = std::bit_width(length + 1) - 1;
  bits = 2 * k;
  return uint64_t{(1u << k) - 2} << k | (length - ((1u << k) - 1));
}

// Short runs, which are most of them, from a table: the code in the low
// 16 bits, its length above. (On photograph-like pictures nearly every
// pixel is a change point, and the run is 1.)
struct RunCodes {
  uint32_t code[128];
};
static constexpr RunCodes make_run_codes() {
  RunCodes t{};
  for (uint32_t length = 1; length < 128; ++length) {
    int32_t bits = 0;
    uint64_t code = run_length_code_of(length, bits);
    t.code[length] = static_cast<uint32_t>(bits) << 16 | static_cast<uint32_t>(code);
  }
  return t;
}
static constexpr RunCodes kRunCodes = make_run_codes();

static inline uint64_t run_length_code(uint32_t length, int32_t& bits) {
  if (length < 128) {
    const uint32_t entry = kRunCodes.code[length];
    bits = static_cast<int32_t>(entry >> 16);
    return entry & 0xFFFF;
  }
  return run_length_code_of(length, bits);
}

// The mark bits of the n (1..64) words at p, word i as bit i.
static inline uint64_t mark_bits(const uint16_t* p, int32_t n) {
#if defined(__SSE2__)
  if (n == 64) {
    // Each word's mark shifted to its sign bit, packed with signed
    // saturation into bytes whose top bit it stays, then gathered.
    uint64_t bits = 0;
    for (int32_t j = 0; j < 4; ++j) {
      __m128i a = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), 15);
      __m128i b = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j + 8)), 15);
      bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)))} << (16 * j);
    }
    return bits;
  }
#endif
  uint64_t bits = 0;
  for (int32_t i = 0; i < n; ++i) bits |= uint64_t{p[i] & 1u} << i;
  return bits;
}

// What a WideBitWriter holds that changes as fields go in.
struct PendingBits {
  uint64_t accumulator;
  int32_t pending, used;
};

// The fast encoder's chain from the change point at `column` (in the row
// above `line`) of colour word `w`, whose first link is `link`: its links,
// their points' marks cleared, and the end code. Out of line and passed
// the writer's bits by value (in registers both ways), so that the loop
// over change points keeps its own state in registers (on noisy pictures
// nearly every pixel is a change point and few start a chain). The block
// has room for every link (see encode_pic_fast).
[[gnu::noinline]] static PendingBits put_chain_fast(PendingBits in, uint8_t* block, uint16_t* line, int32_t column,
                                                     int32_t row, int32_t width, int32_t height, uint16_t w, int32_t link) {
  WideBitWriter bits{nullptr, block, in.accumulator, in.pending, in.used};
  for (int32_t r = row + 1;;) {
    column += kLinks[link].dx;
    line[column] &= 0xFFFE;
    put_wide_unchecked(bits, kLinks[link].count, static_cast<uint32_t>(kLinks[link].code));
    if (++r >= height) break;
    line += width;
    link = find_link(line, column, width, w);
    if (link < 0) break;
  }
  put_wide_unchecked(bits, 3, 0);
  return {bits.accumulator, bits.pending, bits.used};
}

// The fast form of encode_pic_plain, which it must equal byte for byte:
// change points are taken from a mask of up to 64 marks of one row, the
// column is counted instead of divided out, the first chain link is looked
// for before the colour is written so that the run length, the colour and
// the chain's first bit go out as one field, and candidate links are
// compared as a mask. A window never reaches past its row, so the chains it
// starts, which clear marks only in later rows, cannot change its mask. A
// coded point keeps its mark: only chains read marks, a chain reads only
// rows below the point it starts from, and every point of the rows above a
// coded point was coded before it.
[[gnu::always_inline]] static inline void encode_pic_fast(Picture& picture, int32_t half, ByteSink& sink) {
  // Room is made once for each window of a row: each of its n points takes
  // at most 54 bits (a run length of 34, the colour with the chain's first
  // bit 17, the chain's end 3), and each link 4, at most one for each point
  // and row below. For kPictureRows rows that fits the block; a taller
  // picture (narrower than any this program makes) is the plain encoder's,
  // which encode_pic and encode_pic_portable send it to.
  static_assert((64 * (54 + 4 * (kPictureRows - 1)) + 7) / 8 + 3 <= kWideBlock - 8);
  convert_to_grb(picture, half);
  ColourCache cache;
  pic_begin(picture, sink, cache);
  mark_change_points(picture);
  uint8_t block[kWideBlock];
  WideBitWriter bits{&sink, block};
  uint16_t* px = picture.pixels;
  const int32_t width = picture.width, height = picture.height;
  const int64_t count = int64_t{width} * height;
  int64_t last = -1;
  int32_t head = cache.head;
  for (int32_t row = 0; row < height; ++row) {
    const int64_t row_start = int64_t{row} * width;
    for (int32_t x0 = 0; x0 < width; x0 += 64) {
      const int32_t n = std::min(64, width - x0);
      uint64_t marks = mark_bits(px + row_start + x0, n);
      wide_room(bits, (n * (54 + 4 * (height - row - 1)) + 7) / 8);
      for (; marks; marks &= marks - 1) {
        int32_t column = x0 + std::countr_zero(marks);
        const int64_t pos = row_start + column;
        const uint16_t word = px[pos];
        const int32_t colour = word & 0xFFFE;
        const int32_t k = cache_find(cache, colour);
        cache_use(cache, head, k, colour);
        uint16_t* line = px + row_start + width;
        int32_t link = row + 1 < height ? find_link(line, column, width, word) : -1;

        // Colour code and the chain's first bit: 1 + 7-bit index or 0 + 15 bits.
        const int32_t colour_bits = k == 128 ? 17 : 9;
        const int32_t colour_code = (k == 128 ? word >> 1 : 128 + k) << 1 | (link >= 0);
        int32_t run_bits = 0;
        const uint64_t run_code = run_length_code(static_cast<uint32_t>(pos - last), run_bits);
        put_wide_unchecked(bits, run_bits + colour_bits, run_code << colour_bits | static_cast<uint32_t>(colour_code));
        if (link >= 0) {
          const PendingBits after =
              put_chain_fast({bits.accumulator, bits.pending, bits.used}, bits.block, line, column, row, width, height, word, link);
          bits.accumulator = after.accumulator;
          bits.pending = after.pending;
          bits.used = after.used;
        }
        last = pos;
      }
    }
  }
  // The final run length and the 39 zero bits.
  int32_t run_bits = 0;
  const uint64_t run_code = run_length_code(static_cast<uint32_t>(count - last), run_bits);
  put_wide(bits, run_bits, run_code);
  put_wide(bits, 39, 0);
  wide_finish(bits);
}

void encode_pic_portable(Picture& picture, int32_t half, ByteSink& sink) {
  if (picture.height > kPictureRows) return encode_pic_plain(picture, half, sink);
  encode_pic_fast(picture, half, sink);
}

#ifdef MOXCV_PIC_BMI2
// The same encoder built for BMI1 and BMI2 (Intel since 2013, AMD since
// 2015; chosen at run time, the portable form otherwise). Nearly
// every field is a shift by a count the data decides, which baseline
// x86-64 does only by cl and in three micro-ops; shlx and shrx take any
// register and one, so fewer values wait on the stack. About 10% of the
// encoder's time on photograph-like pictures.
__attribute__((target("bmi,bmi2"))) static void encode_pic_bmi2(Picture& picture, int32_t half, ByteSink& sink) {
  encode_pic_fast(picture, half, sink);
}

static bool cpu_has_bmi2() {
  static const bool has = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return has;
}
#endif

bool pic_encoder_has_bmi2() {
#ifdef MOXCV_PIC_BMI2
  return cpu_has_bmi2();
#else
  return false;
#endif
}

void encode_pic(Picture& picture, int32_t half, ByteSink& sink) {
#ifdef MOXCV_PIC_BMI2
  if (cpu_has_bmi2() && picture.height <= kPictureRows) return encode_pic_bmi2(picture, half, sink);
#endif
  encode_pic_portable(picture, half, sink);
}

Failure write_pic(Picture& picture, int32_t half, std::string& output_name, OutputFile& out, Reason* why) {
  return output_write(out, output_name, "pic", why, [&](ByteSink& sink) { encode_pic(picture, half, sink); });
}

}  // namespace moxcv
