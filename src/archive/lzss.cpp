#include "archive/lzss.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "little_endian.h"

namespace moxcv {

// The window is never built. Output byte j was stored at window position
// (2014 + j) & 2047, so with i bytes produced, position p holds the byte
// d = ((2014 + i - p - 1) & 2047) + 1 back (1..2048), or 0 if that lies
// before the start of the entry, where the window was still clear. A match
// is then an ordinary copy from d bytes back in the output itself.
static void copy_match(uint8_t* out, uint32_t at, uint32_t distance, uint32_t n) {
  if (distance > at) {
    uint32_t zeros = std::min(n, distance - at);
    std::memset(out + at, 0, zeros);
    at += zeros;
    n -= zeros;
  }
  const uint8_t* src = out + at - distance;
  if (distance >= n) {
    std::memcpy(out + at, src, n);
  } else {
    // Overlapping: the copy reads bytes it has just written, so it must go
    // one byte at a time (distance 1 repeats the last byte).
    for (uint32_t k = 0; k < n; ++k) out[at + k] = src[k];
  }
}

// A whole group far from both ends: eight tokens need at most 16 input
// bytes and make at most 8 x 34 output bytes, so nothing is checked, and
// literals and matches may be copied in 8- or 16-byte steps that run up to
// 15 bytes past their end, on either side (the next tokens overwrite those
// output bytes before anything reads them).
constexpr size_t kGroupInput = 16 + 8;
constexpr uint32_t kGroupOutput = 8 * kLzssMaxMatch + 16;

// A period of 1, 2 or 4 bytes repeated across 8 bytes, byte i of it at
// bits 8i: doubled d, 2d, 4d, ... up to 8.
static uint64_t short_period(const uint8_t* period, uint32_t distance) {
  uint64_t word = 0;
  for (uint32_t i = 0; i < distance; ++i) word |= uint64_t{period[i]} << (8 * i);
  for (uint32_t width = distance; width < 8; width *= 2) word |= word << (8 * width);
  return word;
}

// Sixteen bytes as one value (a GNU vector type), kept in a vector register:
// held in two general registers, each 16 bytes went out as two 8-byte
// stores, and the store rate is what bounds a run of these matches.
typedef uint64_t Pattern __attribute__((vector_size(16)));

[[gnu::always_inline]] static inline void copy_match_wide(uint8_t* out, uint32_t at, uint32_t distance, uint32_t n) {
  uint8_t* dst = out + at;
  if (distance <= 16 && (distance & (distance - 1)) == 0) {
    // Periods 1, 2, 4, 8 and 16: the match is its last period repeated, so
    // one 16-byte pattern is stored as often as needed. Nothing is read
    // back from what the stores have just written.
    Pattern pattern;
    if (distance == 16) {
      std::memcpy(&pattern, dst - 16, 16);
    } else {
      uint8_t period[8];
      if (distance == 8)
        std::memcpy(period, dst - 8, 8);
      else
        store_u64le(period, short_period(dst - distance, distance));
      uint64_t word;
      std::memcpy(&word, period, 8);
      pattern = Pattern{word, word};
    }
    for (uint32_t k = 0; k < n; k += 16) std::memcpy(dst + k, &pattern, 16);
    return;
  }
  if (distance > 16) {
    // Each 16-byte step reads only bytes written before it. A 34-byte match
    // (the longest) is three steps.
    const uint8_t* src = dst - distance;
    for (uint32_t k = 0; k < n; k += 16) std::memcpy(dst + k, src + k, 16);
    return;
  }
  uint32_t k = 0;
  if (distance < 8) {
    // The match repeats with period d, so it also repeats with any multiple
    // of d. Once the first (m - 1) x d bytes are in place, where m x d is
    // the first multiple of d from 8 on, every later byte can be read from
    // m x d back, far enough for 8-byte steps.
    uint32_t wide = distance * ((8 + distance - 1) / distance);
    const uint8_t* src = dst - distance;
    for (; k < wide - distance && k < n; ++k) dst[k] = src[k];
    distance = wide;
  }
  // Each 8-byte step reads only bytes written before it.
  const uint8_t* src = dst - distance;
  for (; k < n; k += 8) std::memcpy(dst + k, src + k, 8);
}

// A match token: its length, and how far back in the output it reads.
struct Match {
  uint32_t distance;  // 1..2048
  uint32_t length;    // 3..34
};

static Match read_match(const uint8_t* token, uint32_t count) {
  uint32_t low = token[0], high = token[1];
  uint32_t pos = ((high & 0xE0) << 3) | low;
  return {((kLzssWindowStart + count - pos - 1) & (kLzssWindowSize - 1)) + 1, (high & 0x1F) + 3};
}

// Where decoding stands: the next input byte and the bytes produced so far.
// The group decoder takes and returns it by value, so that both stay in
// registers: through a reference, the count went to memory and back on
// every group, a store-to-load delay on the loop's one long chain.
struct Cursor {
  size_t ip;
  uint32_t count;
};

static Cursor decode_group_fast(const uint8_t* in, uint8_t* out, Cursor at, uint32_t flags) {
  size_t ip = at.ip;
  uint32_t count = at.count;
  for (int token = 0; token < 8;) {
    if (flags & 1) {
      // A run of literals: one 8-byte copy, then step over the run.
      int run = std::min(std::countr_one(flags), 8 - token);
      std::memcpy(out + count, in + ip, 8);
      count += run;
      ip += run;
      token += run;
      flags >>= run;
      continue;
    }
    ++token;
    flags >>= 1;
    Match m = read_match(in + ip, count);
    ip += 2;
    if (m.distance > count) [[unlikely]] {
      copy_match(out, count, m.distance, m.length);  // reaches back into the cleared window
      count += m.length;
      continue;
    }
    // Matches of period 8 or 16 store their pattern from a register, but
    // the next one's pattern would be loaded back from bytes the last one
    // stored, across two of its stores, where the processor has to wait
    // for them to reach the cache. Matches that follow at the same
    // distance only go on repeating the same period, so they are one copy.
    uint32_t n = m.length;
    if (m.distance == 8 || m.distance == 16) {
      while (token < 8 && !(flags & 1)) {
        Match next = read_match(in + ip, count + n);
        if (next.distance != m.distance) break;
        n += next.length;
        ip += 2;
        ++token;
        flags >>= 1;
      }
    }
    copy_match_wide(out, count, m.distance, n);
    count += n;
  }
  return {ip, count};
}

// The longest group: its flag byte and eight matches.
constexpr size_t kLongestGroup = 17;

LzssResult lzss_decode_part(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size, uint32_t count,
                            bool last) {
  // Far from both ends, whole groups go unchecked: while a flag byte and
  // kGroupInput bytes after it are left to read, and kGroupOutput bytes to
  // write.
  Cursor at{0, count};
  const size_t fast_in = in_size > kGroupInput ? in_size - kGroupInput : 0;
  const uint32_t fast_out = size >= kGroupOutput ? size - kGroupOutput + 1 : 0;
  while (at.ip < fast_in && at.count < fast_out) {
    uint32_t flags = in[at.ip++];
    if (flags == 0xFF) {
      // Eight literals, most groups of a busy picture: one 8-byte copy.
      std::memcpy(out + at.count, in + at.ip, 8);
      at.ip += 8;
      at.count += 8;
    } else if (uint32_t match_bit = ~flags & 0xFF; (match_bit & (match_bit - 1)) == 0) {
      // Seven literals and one match, most of the other groups: the
      // literals before the match and those after it are one 8-byte copy
      // each, wherever the match sits.
      uint32_t before = std::countr_zero(match_bit);
      std::memcpy(out + at.count, in + at.ip, 8);
      uint32_t count = at.count + before;
      Match m = read_match(in + at.ip + before, count);
      if (m.distance > count) [[unlikely]]
        copy_match(out, count, m.distance, m.length);
      else
        copy_match_wide(out, count, m.distance, m.length);
      count += m.length;
      std::memcpy(out + count, in + at.ip + before + 2, 8);
      at.ip += 9;
      at.count = count + 7 - before;
    } else {
      at = decode_group_fast(in, out, at, flags);
    }
  }
  // The rest, at most a few groups, token by token. A flag byte is read
  // only when a token is still needed, and its eight bits are used from
  // bit 0 up until the entry is complete.
  size_t ip = at.ip;
  count = at.count;
  while (count < size) {
    if (!last && in_size - ip < kLongestGroup) return {false, ip, count};
    if (ip >= in_size) return {false, ip, count};
    uint32_t flags = in[ip++];
    // Near either end: every token checked.
    for (int token = 0; token < 8 && count < size; ++token, flags >>= 1) {
      if (flags & 1) {
        if (ip >= in_size) return {false, ip, count};
        out[count++] = in[ip++];
        continue;
      }
      if (in_size - ip < 2) return {false, in_size, count};
      Match m = read_match(in + ip, count);
      ip += 2;
      // A last match may run past the entry: the rest would only have gone
      // to the window, which nothing reads again.
      uint32_t n = std::min(m.length, size - count);
      copy_match(out, count, m.distance, n);
      count += n;
    }
  }
  return {true, ip, count};
}

LzssResult lzss_decode(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size) {
  return lzss_decode_part(in, in_size, out, size, 0, true);
}

}  // namespace moxcv
