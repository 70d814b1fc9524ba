#include "writers/png_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "little_endian.h"
#include "adler32.h"

namespace moxcv {

namespace {

constexpr int kHashBits = 12;
constexpr size_t kWindow = 32768;
// The input ahead of the byte being coded that a decision there can read:
// a longest match looked for one byte on, and 8 bytes past it.
constexpr size_t kLookahead = 512;
// The input held: the 32 KiB a match can reach back from any byte of the
// 32 KiB after it, the bytes ahead of it, and room for the source.
constexpr size_t kHeld = 2 * kWindow + kLookahead + kDeflateRoom;
constexpr size_t kMaxMatch = 258;
constexpr size_t kBlockSymbols = 16384;
// A block's bytes at most: the Huffman tables, and 48 bits a symbol (a
// stored or fixed block is written only when smaller than that).
constexpr size_t kBlockBytes = kBlockSymbols * 6 + 4096;
// How hard the encoder looks for matches: what it does by default, and
// what it does for the smallest files, which looks twice
// as far and passes nothing over, several times slower.
struct Effort {
  // Places of the hash's list looked at for a longer match.
  int chain;
  // Whether the rest of the list is left once a match there does not pay
  // against its literals.
  bool leave_early;
  // Whether, deep in a stretch of literals, eight at a time are passed
  // over when no match can start in them.
  bool eights;
  // A match shorter than this is not looked past for a longer one.
  uint32_t lazy_below;
  // Of a match's bytes, those that go into the hash: the first ones and
  // the last three.
  size_t insert_first;
  // The bits a walk down the hash's list must save on average, over the
  // run and the row above, for the list to be walked at every place; 0:
  // always walked.
  uint32_t walk_pays;
  // Whether in a run the list is walked for the run's end (see
  // find_match), not for the run's own bytes, which match one byte back.
  bool run_ends;
};
constexpr Effort kDefaultEffort{32, true, true, 32, 16, 4, false};
constexpr Effort kSmallestEffort{64, false, false, 258, 258, 0, true};
// Where the list does not pay (photographs, whose matches are runs and
// the row above, and whose eight bytes recur everywhere in matches too
// short to pay), it is walked at one place in kWalkSample of those looked
// up, to see when it pays again, and where the hash's last place would pay
// as a match. What the walks paid is weighed every kWalksWeighed walks, and
// every kWalksWeighedOff sampled ones while it is not walked everywhere:
// sooner, since a list that pays again loses more while it is not walked.
constexpr uint32_t kWalkSample = 128;
constexpr uint64_t kWalksWeighed = 256, kWalksWeighedOff = 32;
// After this many literals in a row, the hash is looked up at every
// eighth byte only.
constexpr size_t kProbeEvery = 16;

constexpr int kLitLenCodes = 286, kDistCodes = 30, kLengthCodes = 19;

// A symbol of a block: a literal byte (below 256), or a match: bits 0-8
// hold 256 + length - 3, the bits above the distance.
constexpr uint32_t kMatchFlag = 256;

struct LengthCode {
  uint16_t code;   // 257..285
  uint8_t extra;   // extra bits
  uint8_t base;    // length - 3 of the code's first length
};

constexpr std::array<LengthCode, 256> make_length_codes() {
  std::array<LengthCode, 256> t{};
  for (uint32_t x = 0; x < 256; ++x) {
    if (x < 8) {
      t[x] = {static_cast<uint16_t>(257 + x), 0, static_cast<uint8_t>(x)};
    } else if (x == 255) {
      t[x] = {285, 0, 255};
    } else {
      const uint32_t b = std::bit_width(x) - 1;  // 3..7
      const uint32_t sub = (x >> (b - 2)) & 3;
      t[x] = {static_cast<uint16_t>(257 + 4 * (b - 1) + sub), static_cast<uint8_t>(b - 2),
              static_cast<uint8_t>((4 + sub) << (b - 2))};
    }
  }
  return t;
}
constexpr std::array<LengthCode, 256> kLengthCode = make_length_codes();

// Distance d (1..32768): its code, extra bits and their value.
struct DistanceCode {
  uint32_t code, extra, value;
};
inline DistanceCode distance_code(uint32_t d) {
  const uint32_t x = d - 1;
  if (x < 4) return {x, 0, 0};
  const uint32_t b = std::bit_width(x) - 1;  // 2..14
  return {2 * b + ((x >> (b - 1)) & 1), b - 1, x & ((1u << (b - 1)) - 1)};
}

// Bits go out least significant first. Fields gather in a 64-bit word;
// `put` adds one (its bits and those waiting at most 63), `flush` stores
// the word and moves on by the whole bytes in it, keeping the 0..7 bits of
// an incomplete byte. The buffer has 8 bytes of room past what is written.
struct Bits {
  uint8_t* at;
  uint64_t pending = 0;
  int count = 0;  // below 8 after a flush
};

inline void put(Bits& b, uint64_t value, int n) {
  b.pending |= value << b.count;
  b.count += n;
}

inline void flush(Bits& b) {
  store_u64le(b.at, b.pending);
  b.at += b.count >> 3;
  b.pending >>= b.count & ~7;
  b.count &= 7;
}

// A field of up to 56 bits, stored at once.
inline void put_field(Bits& b, uint64_t value, int n) {
  put(b, value, n);
  flush(b);
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// How many bytes at a and at b agree, at most limit. Reads up to 8 bytes
// past a + limit, which the caller has.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  while (len < limit) {
    const uint64_t x = load_u64le(a + len) ^ load_u64le(b + len);  // (the first byte that differs is the lowest)
    if (x) return std::min(limit, len + static_cast<uint32_t>(std::countr_zero(x) >> 3));
    len += 8;
  }
  return limit;
}

// A position's hash entry: the position + 1 in the low 20 bits (0: none),
// and 12 more bits of the hash above them, so that most entries of other
// bytes are passed over without reading the window.
constexpr int kPositionBits = 20;
constexpr uint32_t kPositionMask = (1u << kPositionBits) - 1;
struct Hashed {
  uint32_t index, tag;
};
inline Hashed hash_of(uint64_t word) {
  const uint64_t h = word * 0x9E3779B97F4A7C15ull;
  return {static_cast<uint32_t>(h >> (64 - kHashBits)),
          static_cast<uint32_t>(h >> (64 - kHashBits - (32 - kPositionBits))) << kPositionBits};
}

// Canonical codes (RFC 1951 3.2.2), bit-reversed for a stream that goes out
// least significant bit first.
void canonical_codes(const uint8_t* lengths, int symbols, uint16_t* codes) {
  uint16_t count[16] = {}, next[16] = {};
  for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (int s = 0; s < symbols; ++s) {
    const int len = lengths[s];
    if (!len) continue;
    const uint32_t c = next[len]++;
    uint32_t reversed = 0;
    for (int k = 0; k < len; ++k) reversed |= (c >> k & 1) << (len - 1 - k);
    codes[s] = static_cast<uint16_t>(reversed);
  }
}

// The fixed codes' lengths (RFC 1951 3.2.6).
constexpr std::array<uint8_t, 288> make_fixed_lengths() {
  std::array<uint8_t, 288> t{};
  for (int s = 0; s < 288; ++s) t[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return t;
}
constexpr std::array<uint8_t, 288> kFixedLengths = make_fixed_lengths();

// What each symbol is taken to cost, in bits: the last block's code
// lengths, extra bits included for lengths and distances.
struct Costs {
  uint8_t literal[256];
  uint8_t length[256];    // by length - 3
  uint8_t distance[kDistCodes];
};

// Costs from a block's code lengths; a symbol the block did not use is
// taken to cost a little more than its longest code.
void set_costs(Costs& c, const uint8_t* lit_lengths, const uint8_t* dist_lengths) {
  for (int s = 0; s < 256; ++s) c.literal[s] = lit_lengths[s] ? lit_lengths[s] : 12;
  for (int x = 0; x < 256; ++x) {
    const LengthCode& lc = kLengthCode[x];
    c.length[x] = static_cast<uint8_t>((lit_lengths[lc.code] ? lit_lengths[lc.code] : 10) + lc.extra);
  }
  for (int d = 0; d < kDistCodes; ++d) c.distance[d] = dist_lengths[d] ? dist_lengths[d] : 8;
}

// Before the first block: the literals' costs from the counts of the first
// bytes, lengths at 7 bits and distances at 5, each with its extra bits.
void first_costs(Costs& c, const uint8_t* in, size_t size) {
  uint32_t counts[kLitLenCodes] = {};
  for (size_t i = 0; i < std::min<size_t>(size, 16384); ++i) ++counts[in[i]];
  counts[256] = 1;
  uint8_t lit_lengths[kLitLenCodes], dist_lengths[kDistCodes];
  huffman_lengths(counts, kLitLenCodes, 15, lit_lengths);
  for (int x = 257; x < kLitLenCodes; ++x) lit_lengths[x] = 7;
  std::fill(dist_lengths, dist_lengths + kDistCodes, uint8_t{5});
  set_costs(c, lit_lengths, dist_lengths);
}

// A block's symbols as they are gathered, and what they count.
struct Block {
  uint32_t* symbols;
  size_t count = 0;
  uint32_t lit_len[kLitLenCodes] = {};
  uint32_t dist[kDistCodes] = {};
  uint64_t extra_bits = 0;
  size_t start = 0;         // the input byte the block starts at
  // All its input bytes are still held, which a stored block needs. (A
  // block longer than 32 KiB has matches enough never to be cheaper
  // stored; this keeps that true whatever the input.)
  bool bytes_held = true;
};

inline void add_literal(Block& b, uint8_t byte) {
  b.symbols[b.count++] = byte;
  ++b.lit_len[byte];
}

inline void add_match(Block& b, uint32_t length, uint32_t distance) {
  b.symbols[b.count++] = distance << 9 | (kMatchFlag + length - 3);
  const LengthCode& lc = kLengthCode[length - 3];
  const DistanceCode dc = distance_code(distance);
  ++b.lit_len[lc.code];
  ++b.dist[dc.code];
  b.extra_bits += lc.extra + dc.extra;
}

// The code lengths of a dynamic block, run-length coded (RFC 1951 3.2.7):
// each entry a code length symbol (bits 0-4) and its extra value (bits 8 up).
struct Header {
  uint8_t lengths[kLitLenCodes + kDistCodes];
  int lit_codes = 257, dist_codes = 1, length_codes = 4;
  uint16_t runs[kLitLenCodes + kDistCodes];
  int run_count = 0;
  uint8_t cl_lengths[kLengthCodes] = {};
  uint16_t cl_codes[kLengthCodes] = {};
  uint64_t bits = 0;  // the header's size
};

constexpr uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint8_t kRunExtraBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

void make_header(const uint8_t* lit_lengths, const uint8_t* dist_lengths, Header& h) {
  h.lit_codes = kLitLenCodes;
  while (h.lit_codes > 257 && !lit_lengths[h.lit_codes - 1]) --h.lit_codes;
  h.dist_codes = kDistCodes;
  while (h.dist_codes > 1 && !dist_lengths[h.dist_codes - 1]) --h.dist_codes;
  const int total = h.lit_codes + h.dist_codes;
  std::memcpy(h.lengths, lit_lengths, static_cast<size_t>(h.lit_codes));
  std::memcpy(h.lengths + h.lit_codes, dist_lengths, static_cast<size_t>(h.dist_codes));
  uint32_t counts[kLengthCodes] = {};
  h.run_count = 0;
  auto add = [&](uint32_t symbol, uint32_t extra) {
    h.runs[h.run_count++] = static_cast<uint16_t>(symbol | extra << 8);
    ++counts[symbol];
  };
  for (int i = 0; i < total;) {
    const uint8_t v = h.lengths[i];
    int run = 1;
    while (i + run < total && h.lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138)) add(18, static_cast<uint32_t>(std::min(run, 138) - 11));
      if (run >= 3) {
        add(17, static_cast<uint32_t>(run - 3));
        run = 0;
      }
      for (; run > 0; --run) add(0, 0);
    } else {
      add(v, 0);
      --run;
      for (; run >= 3; run -= std::min(run, 6)) add(16, static_cast<uint32_t>(std::min(run, 6) - 3));
      for (; run > 0; --run) add(v, 0);
    }
  }
  huffman_lengths(counts, kLengthCodes, 7, h.cl_lengths);
  canonical_codes(h.cl_lengths, kLengthCodes, h.cl_codes);
  h.length_codes = kLengthCodes;
  while (h.length_codes > 4 && !h.cl_lengths[kLengthOrder[h.length_codes - 1]]) --h.length_codes;
  h.bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(h.length_codes);
  for (int s = 0; s < kLengthCodes; ++s) h.bits += counts[s] * static_cast<uint64_t>(h.cl_lengths[s] + kRunExtraBits[s]);
}

void put_header(Bits& bits, const Header& h) {
  put(bits, static_cast<uint32_t>(h.lit_codes - 257), 5);
  put(bits, static_cast<uint32_t>(h.dist_codes - 1), 5);
  put_field(bits, static_cast<uint32_t>(h.length_codes - 4), 4);
  for (int k = 0; k < h.length_codes; ++k) put_field(bits, h.cl_lengths[kLengthOrder[k]], 3);
  for (int k = 0; k < h.run_count; ++k) {
    const uint32_t symbol = h.runs[k] & 0x1F, extra = h.runs[k] >> 8;
    put(bits, h.cl_codes[symbol], h.cl_lengths[symbol]);
    put_field(bits, extra, kRunExtraBits[symbol]);
  }
}

// A block's symbols in its codes. Each symbol's code and extra bits make
// one field (a match at most 15 + 5 + 15 + 13 bits).
void put_symbols(Bits& out, const Block& b, const uint8_t* lit_lengths, const uint16_t* lit_codes,
                 const uint8_t* dist_lengths, const uint16_t* dist_codes) {
  Bits bits = out;  // (in registers: the bytes stored could be the caller's)
  uint32_t literal[256], length[256];
  uint8_t literal_bits[256], length_bits[256];
  for (int c = 0; c < 256; ++c) {
    literal[c] = lit_codes[c];
    literal_bits[c] = lit_lengths[c];
    const LengthCode& lc = kLengthCode[c];
    length[c] = lit_codes[lc.code] | static_cast<uint32_t>(c - lc.base) << lit_lengths[lc.code];
    length_bits[c] = static_cast<uint8_t>(lit_lengths[lc.code] + lc.extra);
  }
  // A literal's code is at most 15 bits, so three of them go into the
  // word before it is stored (7 bits waiting + 45); a match's fields (at
  // most 48 bits) go on their own.
  for (size_t k = 0; k < b.count; ++k) {
    const uint32_t s = b.symbols[k];
    if (s < kMatchFlag) {
      put(bits, literal[s], literal_bits[s]);
      for (int more = 0; more < 2 && k + 1 < b.count && b.symbols[k + 1] < kMatchFlag; ++more) {
        ++k;
        put(bits, literal[b.symbols[k]], literal_bits[b.symbols[k]]);
      }
    } else {
      const uint32_t x = (s & 0x1FF) - kMatchFlag;
      const DistanceCode dc = distance_code(s >> 9);
      const uint64_t distance = dist_codes[dc.code] | static_cast<uint64_t>(dc.value) << dist_lengths[dc.code];
      put(bits, length[x] | distance << length_bits[x], length_bits[x] + dist_lengths[dc.code] + static_cast<int>(dc.extra));
    }
    flush(bits);
  }
  put_field(bits, lit_codes[256], lit_lengths[256]);
  out = bits;
}

uint64_t coded_bits(const Block& b, const uint8_t* lit_lengths, const uint8_t* dist_lengths) {
  uint64_t bits = b.extra_bits;
  for (int s = 0; s < kLitLenCodes; ++s) bits += static_cast<uint64_t>(b.lit_len[s]) * lit_lengths[s];
  for (int s = 0; s < kDistCodes; ++s) bits += static_cast<uint64_t>(b.dist[s]) * dist_lengths[s];
  return bits;
}

struct Stream {
  Bits bits;
  DeflateWork& work;
  DeflatePiece piece;
  void* context;
};

// Hands the whole bytes written so far to the caller and starts again at
// the front of the block buffer.
bool hand_over(Stream& s) {
  flush(s.bits);
  const size_t count = static_cast<size_t>(s.bits.at - s.work.out.get());
  s.bits.at = s.work.out.get();
  return count == 0 || s.piece(s.context, s.work.out.get(), count);
}

// The block as the smallest of stored, fixed and dynamic codes.
bool put_block(Stream& s, Block& b, const uint8_t* in, size_t end, bool last, Costs& costs) {
  ++b.lit_len[256];  // end of block
  uint8_t lit_lengths[kLitLenCodes], dist_lengths[kDistCodes];
  huffman_lengths(b.lit_len, kLitLenCodes, 15, lit_lengths);
  huffman_lengths(b.dist, kDistCodes, 15, dist_lengths);
  Header header;
  make_header(lit_lengths, dist_lengths, header);
  const uint64_t dynamic_bits = header.bits + coded_bits(b, lit_lengths, dist_lengths);
  set_costs(costs, lit_lengths, dist_lengths);
  uint8_t fixed_dist[kDistCodes];
  std::fill(fixed_dist, fixed_dist + kDistCodes, 5);
  const uint64_t fixed_bits = 3 + coded_bits(b, kFixedLengths.data(), fixed_dist);
  const size_t bytes = end - b.start;
  const uint64_t stored_bits = 8 * (bytes + 5 * std::max<size_t>(1, (bytes + 65534) / 65535)) + 7;

  if (b.bytes_held && stored_bits < dynamic_bits && stored_bits < fixed_bits) {
    size_t at = b.start;
    do {
      const size_t n = std::min<size_t>(65535, end - at);
      put(s.bits, last && at + n == end ? 1 : 0, 3);  // BFINAL, BTYPE 00
      put_field(s.bits, 0, (8 - s.bits.count % 8) % 8);
      store_u16le(s.bits.at, static_cast<uint16_t>(n));
      store_u16le(s.bits.at + 2, static_cast<uint16_t>(~n));
      std::memcpy(s.bits.at + 4, in + at, n);
      s.bits.at += 4 + n;
      at += n;
      if (!hand_over(s)) return false;
    } while (at < end);
  } else if (fixed_bits <= dynamic_bits) {
    uint16_t lit_codes[288] = {}, dist_codes[kDistCodes] = {};
    canonical_codes(kFixedLengths.data(), 288, lit_codes);
    canonical_codes(fixed_dist, kDistCodes, dist_codes);
    put_field(s.bits, last ? 3 : 2, 3);  // BFINAL, BTYPE 01
    put_symbols(s.bits, b, kFixedLengths.data(), lit_codes, fixed_dist, dist_codes);
    if (!hand_over(s)) return false;
  } else {
    uint16_t lit_codes[kLitLenCodes] = {}, dist_codes[kDistCodes] = {};
    canonical_codes(lit_lengths, kLitLenCodes, lit_codes);
    canonical_codes(dist_lengths, kDistCodes, dist_codes);
    put_field(s.bits, last ? 5 : 4, 3);  // BFINAL, BTYPE 10
    put_header(s.bits, header);
    put_symbols(s.bits, b, lit_lengths, lit_codes, dist_lengths, dist_codes);
    if (!hand_over(s)) return false;
  }
  uint32_t* symbols = b.symbols;
  b = Block{};
  b.symbols = symbols;
  b.start = end;
  return true;
}

struct Match {
  uint32_t length = 0, distance = 0;
  int32_t gain = 0;  // bits saved against literals
};

struct Finder {
  const uint8_t* in;
  size_t size;
  size_t row_bytes;
  uint32_t* head;
  const Costs* costs;
  uint32_t* prev;
};

inline void insert(const Finder& f, size_t i) {
  if (i + 8 > f.size) return;
  const Hashed h = hash_of(load64(f.in + i));
  uint32_t& slot = f.head[h.index];
  f.prev[i & (kWindow - 1)] = slot;
  slot = h.tag | static_cast<uint32_t>(i + 1);
}

// The literals' bits summed from a point on, kept for the bytes a match
// at i can cover: sum[j % 512] holds the bits of the bytes from `from` to
// j, for j up to `to`, which goes only as far as the matches looked at
// (most of the bytes are never in one). Made again from i whenever the
// costs change.
struct LiteralSums {
  uint32_t sum[512];
  size_t to = 0;
};

inline void sums_restart(LiteralSums& l, size_t i) {
  l.sum[i & 511] = 0;
  l.to = i;
}

inline void sums_reach(LiteralSums& l, const Finder& f, size_t end) {
  uint32_t total = l.sum[l.to & 511];
  for (size_t j = l.to; j < end; ++j) {
    total += f.costs->literal[f.in[j]];
    l.sum[(j + 1) & 511] = total;
  }
  l.to = std::max(l.to, end);
}

// What a match at i saves against coding its bytes as literals, in bits.
// Literals can be very cheap (a run of zeros in a smooth picture), so a
// match must pay for its length and distance codes.
inline int32_t match_gain(const Finder& f, const LiteralSums& l, size_t i, uint32_t length, uint32_t distance) {
  const DistanceCode dc = distance_code(distance);
  const int32_t cost = f.costs->length[length - 3] + f.costs->distance[dc.code] + static_cast<int32_t>(dc.extra);
  return static_cast<int32_t>(l.sum[(i + length) & 511] - l.sum[i & 511]) - cost;
}

// Bit k set where a[k] == b[k], k < 8.
inline uint32_t equal_bytes(const uint8_t* a, const uint8_t* b) {
  const uint64_t x = load64(a) ^ load64(b);
  const uint64_t zero = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
  return static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080ull) >> 56);
}

// Bit k set where the eight bytes at i + k equal the eight `distance`
// back, k < 8 (reads 16 bytes from i).
inline uint32_t eight_alike(const uint8_t* in, size_t i, size_t distance) {
  uint32_t m = equal_bytes(in + i, in + i - distance) | equal_bytes(in + i + 8, in + i + 8 - distance) << 8;
  m &= m >> 1;
  m &= m >> 2;
  m &= m >> 4;
  return m & 0xFF;
}

// Whether the hash's last place with the eight bytes at i would pay as a
// match there (which the caller then looks up as usual); if not, i goes
// into the hash. Most eight bytes seen before make matches too short to
// pay for their codes where literals are cheap.
inline bool hash_pays(const Finder& f, size_t i) {
  const uint64_t key = load64(f.in + i);
  const Hashed h = hash_of(key);
  uint32_t& slot = f.head[h.index];
  const uint32_t entry = slot;
  if (entry & kPositionMask) {
    const size_t d = i - ((entry & kPositionMask) - 1);
    if ((entry & ~kPositionMask) == h.tag && d <= kWindow && load64(f.in + i - d) == key) {
      const uint32_t length = match_length(f.in + i, f.in + i - d, static_cast<uint32_t>(std::min(kMaxMatch, f.size - i)));
      int32_t gain = 0;
      for (uint32_t k = 0; k < length; ++k) gain += f.costs->literal[f.in[i + k]];
      const DistanceCode dc = distance_code(static_cast<uint32_t>(d));
      gain -= f.costs->length[length - 3] + f.costs->distance[dc.code] + static_cast<int32_t>(dc.extra);
      if (gain > 0) return true;
    }
  }
  f.prev[i & (kWindow - 1)] = entry;
  slot = h.tag | static_cast<uint32_t>(i + 1);
  return false;
}

// A run (one byte back) or a match with the row above that did not pay
// at i does not pay at the bytes after it either, up to its end: it is not
// looked at again there.
struct Skips {
  size_t run = 0, row = 0;
};

// What walks down the hash's list saved over the run and the row above,
// in bits, and how many there were.
struct WalkTally {
  uint64_t gain = 0;
  uint64_t walks = 0;
};

// The best match at i: a run, the row above, and if `probe`, the hash's
// list, walked if `walk` (what it gives then goes into `tally`, if any);
// if not, i only goes into the hash.
template <const Effort& E>
inline Match find_match(const Finder& f, Skips& skips, LiteralSums& sums, size_t i, bool probe, bool walk,
                        WalkTally* tally) {
  const uint8_t* at = f.in + i;
  const uint64_t word = load64(at);
  const uint32_t limit = static_cast<uint32_t>(std::min(kMaxMatch, f.size - i));
  if (sums.to < i) sums_restart(sums, i);  // (literals were passed over in eights)
  Match best;
  uint32_t longest = 0;  // of the matches looked at, paying or not
  // The length looked at if it did not pay, else 0 (and 0 if the first
  // eight bytes differ).
  auto consider = [&](size_t distance) -> uint32_t {
    if (load64(at - distance) != word) return 0;
    const uint32_t len = match_length(at, at - distance, limit);
    longest = std::max(longest, len);
    sums_reach(sums, f, i + len);
    const int32_t gain = match_gain(f, sums, i, len, static_cast<uint32_t>(distance));
    if (gain > best.gain) best = {len, static_cast<uint32_t>(distance), gain};
    return gain > 0 ? 0 : len;
  };
  if (i >= 1 && i >= skips.run) skips.run = i + consider(1);
  if (f.row_bytes > 1 && f.row_bytes <= kWindow && i >= f.row_bytes && i >= skips.row)
    skips.row = i + consider(f.row_bytes);
  if (!probe || i + 8 > f.size) return best;
  const uint64_t key = word;
  const Hashed h = hash_of(key);
  uint32_t& slot = f.head[h.index];
  uint32_t entry = slot;
  f.prev[i & (kWindow - 1)] = slot;
  slot = h.tag | static_cast<uint32_t>(i + 1);
  if (!walk) return best;
  // Eight bytes alike are a run. The places with the same eight bytes are
  // then mostly the run's own, nearest first, and match as well as the
  // run one byte back. So either the list is not walked, or (run_ends) it
  // is walked for the run's last seven bytes and the byte after it, which
  // finds the runs at least as long that go on the same way: a flat
  // picture's runs of zeros and what follows them, repeated further back
  // than the list reaches in the zeros.
  size_t ahead = 0;  // from i to the eight bytes the list is for
  uint32_t tag = h.tag;
  if (key == (key & 0xFF) * 0x0101010101010101ull) {
    if (!E.run_ends) return best;
    const uint32_t run = 1 + match_length(at + 1, at, limit - 1);
    if (run >= limit || i + run + 1 > f.size) return best;
    ahead = run - 7;
    const Hashed tail = hash_of(load64(at + ahead));
    entry = f.head[tail.index];
    tag = tail.tag;
  }
  const int32_t before = std::max(0, best.gain);
  for (int k = 0; k < E.chain && (entry & kPositionMask); ++k) {
    const size_t seen = (entry & kPositionMask) - 1, d = i + ahead - seen;
    if (d > kWindow || d > i) break;
    // Only a match longer than all before it is looked at: its byte at
    // that length must agree first.
    if ((entry & ~kPositionMask) == tag && d > 1 && d != f.row_bytes && (longest == 0 || (longest < limit && at[longest] == (at - d)[longest]))) {
      consider(d);
      if (E.leave_early && best.gain <= 0) break;
    }
    if (longest >= kMaxMatch) break;
    entry = f.prev[seen & (kWindow - 1)];
  }
  if (tally) {
    ++tally->walks;
    tally->gain += static_cast<uint32_t>(std::max(0, best.gain - before));
  }
  return best;
}

// A hash entry when the held input moves back by 32 KiB: what falls off
// the front is out of reach of every byte still to come.
inline uint32_t moved_back(uint32_t entry) {
  return (entry & kPositionMask) > kWindow ? entry - static_cast<uint32_t>(kWindow) : 0;
}

}  // namespace

void huffman_lengths(const uint32_t* counts, int symbols, int max_bits, uint8_t* lengths) {
  symbols = std::min(symbols, kLitLenCodes);
  struct Leaf {
    uint32_t count, given;  // count as halved below, and as given
    uint16_t symbol;
  };
  Leaf leaves[kLitLenCodes + 2];
  int n = 0;
  std::fill(lengths, lengths + symbols, uint8_t{0});
  for (int s = 0; s < symbols; ++s)
    if (counts[s]) leaves[n++] = {counts[s], counts[s], static_cast<uint16_t>(s)};
  for (int s = 0; n < 2 && s < symbols; ++s)
    if (!counts[s]) leaves[n++] = {1, 0, static_cast<uint16_t>(s)};
  if (n < 2) {  // one symbol in all: a one-bit code
    if (n == 1) lengths[leaves[0].symbol] = 1;
    return;
  }
  // Two queues: the leaves by count, and the inner nodes in the order they
  // are made, which is by weight too. A tree deeper than max_bits is made
  // again from counts halved (none below 1), which flattens it.
  uint64_t weight[2 * (kLitLenCodes + 2)];
  int parent[2 * (kLitLenCodes + 2)];
  int depth[2 * (kLitLenCodes + 2)];
  for (;;) {
    std::sort(leaves, leaves + n, [](const Leaf& a, const Leaf& b) {
      return a.count != b.count ? a.count < b.count : a.given != b.given ? a.given < b.given : a.symbol < b.symbol;
    });
    for (int k = 0; k < n; ++k) weight[k] = leaves[k].count;
    int leaf = 0, inner = n, made = n;
    auto take = [&] { return leaf < n && (inner == made || weight[leaf] <= weight[inner]) ? leaf++ : inner++; };
    for (; made < 2 * n - 1; ++made) {
      const int a = take(), b = take();
      weight[made] = weight[a] + weight[b];
      parent[a] = parent[b] = made;
    }
    depth[2 * n - 2] = 0;
    int deepest = 0;
    for (int k = 2 * n - 3; k >= 0; --k) {
      depth[k] = depth[parent[k]] + 1;
      if (k < n) deepest = std::max(deepest, depth[k]);
    }
    if (deepest <= max_bits) break;
    for (int k = 0; k < n; ++k) leaves[k].count = (leaves[k].count >> 1) | 1;
  }
  for (int k = 0; k < n; ++k) lengths[leaves[k].symbol] = static_cast<uint8_t>(depth[k]);
}

size_t bytes_source(void* context, uint8_t* to, size_t room) {
  BytesSource& s = *static_cast<BytesSource*>(context);
  const size_t n = std::min(s.left, s.step ? std::min(s.step, room) : room);
  if (n) std::memcpy(to, s.at, n);
  s.at += n;
  s.left -= n;
  return n;
}

namespace {

template <const Effort& E>
bool compress_rows(DeflateSource source, void* source_context, size_t row_bytes, DeflateWork& work, DeflatePiece piece,
                   void* context) {
  try {
    work.window.resize(kHeld + 16);  // (what a picture before left in it does not matter)
    work.head.assign(size_t{1} << kHashBits, 0);
    work.prev.assign(kWindow, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Memory a block may need but most do not use: not set, so not touched.
  if (!work.symbols) work.symbols.reset(new (std::nothrow) uint32_t[kBlockSymbols + 2]);
  if (!work.out) work.out.reset(new (std::nothrow) uint8_t[kBlockBytes]);
  if (!work.symbols || !work.out) return false;
  Stream s{Bits{work.out.get()}, work, piece, context};
  put_field(s.bits, 0x78, 8);  // deflate, a 32 KiB window
  put_field(s.bits, 0x5E, 8);  // no dictionary, "fast"; (0x785E % 31 == 0)
  Block block;
  block.symbols = work.symbols.get();
  uint8_t* const in = work.window.data();
  size_t size = 0;  // the input bytes held
  bool ended = false;
  uint32_t adler = 1;  // (Adler-32 of no bytes)
  Costs costs;
  Finder f{in, 0, row_bytes, work.head.data(), &costs, work.prev.data()};

  size_t i = 0;
  Skips skips;
  LiteralSums sums;
  sums_restart(sums, 0);
  Match here;
  bool found = false;  // `here` is the match at i, already looked up
  // Where the literals before i begin (in this block), and how many there
  // are: after a long stretch of them, the hash is looked up at every
  // eighth byte only, and a match found is grown backwards over them.
  size_t literals_from = 0;
  // Whether the hash's list is walked at every place, and at which of the
  // others it is.
  WalkTally tally;
  bool walk_all = true;
  uint32_t places = 0;
  bool hash_found = false;  // the hash's last place pays as a match at i

  // The held input moves back by 32 KiB once i is 64 KiB in, so that every
  // byte a match at i or after can reach stays held; positions kept move
  // with it (by a multiple of 8 and of 512, which the eights and the
  // literal sums rely on).
  auto move_back = [&] {
    std::memmove(in, in + kWindow, size - kWindow);
    size -= kWindow;
    i -= kWindow;
    literals_from -= kWindow;
    if (block.start >= kWindow) {
      block.start -= kWindow;
    } else {
      block.start = 0;
      block.bytes_held = false;
    }
    skips.run = skips.run > kWindow ? skips.run - kWindow : 0;
    skips.row = skips.row > kWindow ? skips.row - kWindow : 0;
    sums.to = sums.to >= kWindow ? sums.to - kWindow : 0;  // (behind i: made again)
    for (uint32_t& e : work.head) e = moved_back(e);
    for (uint32_t& e : work.prev) e = moved_back(e);
  };
  // Input until `want` bytes are held or there is no more.
  auto take_input = [&](size_t want) {
    while (!ended && size < want) {
      if (kHeld - size < kDeflateRoom) {
        move_back();  // (i is past 64 KiB here: size is, and i is within kLookahead of it)
        want -= kWindow;
      }
      const size_t n = std::min(source(source_context, in + size, kHeld - size), kHeld - size);
      if (n == 0) ended = true;
      adler = adler32_update(adler, in + size, n);
      size += n;
    }
    f.size = size;
  };
  // The literals' first costs come from the first 16 KiB.
  take_input(16384 + kLookahead);
  first_costs(costs, in, size);

  for (;;) {
    if (!ended && size - i < kLookahead) take_input(i + kLookahead);
    if (i >= size) break;
    if (block.count >= kBlockSymbols) {
      if (!put_block(s, block, in, i, false, costs)) return false;
      sums_restart(sums, i);
      literals_from = i;
    }
    if (i + 8 > size) {
      add_literal(block, in[i++]);
      continue;
    }
    const bool probe = i - literals_from < kProbeEvery || i % 8 == 0;
    if (tally.walks >= (walk_all ? kWalksWeighed : kWalksWeighedOff)) {
      walk_all = tally.gain >= E.walk_pays * tally.walks;
      tally = WalkTally{};
    }
    // Deep in a stretch of literals, eight bytes at a time: when no run or
    // row match can start in them and the place the hash gives for the
    // first would not pay, all eight are literals.
    if (E.eights && !found && i % 8 == 0 && i - literals_from >= kProbeEvery && i + 24 <= size && i >= row_bytes && row_bytes > 1 &&
        block.count + 8 <= kBlockSymbols) {
      uint32_t starts = eight_alike(in, i, 1) & ~((1u << std::min<size_t>(8, skips.run > i ? skips.run - i : 0)) - 1);
      starts |= eight_alike(in, i, row_bytes) & ~((1u << std::min<size_t>(8, skips.row > i ? skips.row - i : 0)) - 1);
      if (!starts && !hash_pays(f, i)) {
        for (size_t k = 0; k < 8; ++k) add_literal(block, in[i + k]);
        i += 8;
        continue;
      }
      hash_found = !starts;  // (hash_pays was asked, and said yes)
    }
    const bool sampled = walk_all || (probe && ++places % kWalkSample == 0);
    if (!found) here = find_match<E>(f, skips, sums, i, probe, sampled || hash_found, sampled ? &tally : nullptr);
    hash_found = false;
    found = false;
    if (here.gain <= 0) {
      add_literal(block, in[i++]);
      continue;
    }
    if (here.length < E.lazy_below && i + 9 <= size) {
      const bool next_sampled = walk_all || (probe && ++places % kWalkSample == 0);
      const Match next = find_match<E>(f, skips, sums, i + 1, probe, next_sampled, next_sampled ? &tally : nullptr);
      if (next.gain > here.gain) {
        add_literal(block, in[i++]);
        here = next;
        found = true;
        continue;
      }
    }
    while (i > literals_from && i > here.distance && here.length < kMaxMatch && in[i - 1] == in[i - 1 - here.distance]) {
      --i;
      ++here.length;
      --block.count;
      --block.lit_len[in[i]];
    }
    // The match's bytes go into the hash: the first few and the last few
    // (a run's bytes in between are all alike).
    add_match(block, here.length, here.distance);
    const size_t end = i + here.length, head_end = std::min(end, i + E.insert_first);
    for (size_t k = i + 1 + (here.length < E.lazy_below); k < head_end; ++k) insert(f, k);
    for (size_t k = std::max(head_end, end - 3); k < end; ++k) insert(f, k);
    i += here.length;
    literals_from = i;
  }
  if (!put_block(s, block, in, size, true, costs)) return false;
  put_field(s.bits, 0, (8 - s.bits.count % 8) % 8);
  for (int shift = 24; shift >= 0; shift -= 8) put_field(s.bits, adler >> shift & 0xFF, 8);
  return hand_over(s);
}

}  // namespace

bool zlib_compress_rows(DeflateSource source, void* source_context, size_t row_bytes, DeflateWork& work,
                        DeflatePiece piece, void* piece_context, bool smallest) {
  return smallest ? compress_rows<kSmallestEffort>(source, source_context, row_bytes, work, piece, piece_context)
                  : compress_rows<kDefaultEffort>(source, source_context, row_bytes, work, piece, piece_context);
}

}  // namespace moxcv
