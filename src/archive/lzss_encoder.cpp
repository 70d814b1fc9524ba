#include "archive/lzss_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "little_endian.h"

namespace moxcv {

namespace {

constexpr size_t kWindow = 2048;
constexpr size_t kStart = 2014;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 34;
constexpr int kChainDepth = 256;
constexpr int kHashBits = 15;
constexpr size_t kChainSlots = 2 * kWindow;

// The three bytes at p, from one load of four (the window's padding holds
// the fourth past the data's end).
uint32_t hash3(const uint8_t* p) {
  const uint32_t v = load_u32le(p) & 0xFFFFFF;
  return (v * 2654435761u) >> (32 - kHashBits);
}

// How many bytes at a and b agree, at most limit: eight at a time, reading
// up to 8 bytes past b + limit (the window's padding has them).
size_t match_length(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t len = 0;
  while (len < limit) {
    // (The first byte that differs is the lowest that differs in the
    // little-endian words.)
    if (const uint64_t x = load_u64le(a + len) ^ load_u64le(b + len))
      return std::min(limit, len + static_cast<size_t>(std::countr_zero(x) >> 3));
    len += 8;
  }
  return limit;
}

// Groups tokens behind their flag byte.
struct TokenWriter {
  uint8_t* at;              // where the next byte goes
  uint8_t* flag = nullptr;  // the flag byte of the tokens being written
  int used = 8;             // of its bits
};

inline void begin_token(TokenWriter& t, bool literal) {
  if (t.used == 8) {
    t.flag = t.at++;
    *t.flag = 0;
    t.used = 0;
  }
  if (literal) *t.flag |= static_cast<uint8_t>(1u << t.used);
  ++t.used;
}

}  // namespace

bool lzss_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& stream) {
  LzssWork work;
  return lzss_encode(data, size, stream, work);
}

bool lzss_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& stream, LzssWork& work) try {
  // The data behind 2048 zeros: the zeros stand for window positions that
  // nothing has written yet, which a match may copy from like any others.
  std::vector<uint8_t>& ext = work.ext;
  ext.resize(kWindow + size + kMaxMatch);
  std::memset(ext.data(), 0, kWindow);
  if (size) std::memcpy(ext.data() + kWindow, data, size);
  std::memset(ext.data() + kWindow + size, 0, kMaxMatch);
  size_t end = kWindow + size;

  // Each position's place in its chain is kept for twice the window: a
  // chain is left at the first place more than the window back, before
  // its slot is used again.
  work.head.assign(size_t{1} << kHashBits, -1);
  work.prev.assign(kChainSlots, -1);
  // (Plain pointers: the tokens' byte stores could otherwise be taken to
  // change the vectors' own pointers.)
  int32_t* const head = work.head.data();
  int32_t* const prev = work.prev.data();
  const uint8_t* const in = ext.data();
  auto insert = [head, prev, in, end](size_t at) {
    if (at + kMinMatch > end) return;
    uint32_t h = hash3(in + at);
    prev[at & (kChainSlots - 1)] = head[h];
    head[h] = static_cast<int32_t>(at);
  };
  for (size_t at = 0; at < kWindow; ++at) insert(at);

  // At most a flag byte for every 8 literals; the stream gets only what
  // is written.
  work.tokens.resize(size + size / 8 + 16);
  TokenWriter tokens{work.tokens.data()};

  size_t at = kWindow;
  while (at < end) {
    size_t best_len = 0, best_from = 0;
    size_t limit = end - at < kMaxMatch ? end - at : kMaxMatch;
    if (limit >= kMinMatch) {
      int depth = kChainDepth;
      for (int32_t cand = head[hash3(in + at)]; cand >= 0 && depth-- > 0; cand = prev[static_cast<size_t>(cand) & (kChainSlots - 1)]) {
        size_t from = static_cast<size_t>(cand);
        if (at - from > kWindow) break;
        // Only a longer match than the best is taken: its byte at the
        // best's length must agree first.
        if (best_len && in[from + best_len] != in[at + best_len]) continue;
        const size_t len = match_length(in + from, in + at, limit);
        if (len > best_len) {
          best_len = len;
          best_from = from;
          if (len == limit) break;
        }
      }
    }
    if (best_len >= kMinMatch) {
      size_t produced = at - kWindow;
      size_t distance = at - best_from;
      uint32_t pos = static_cast<uint32_t>((kStart + produced - distance) & (kWindow - 1));
      uint8_t low, high;
      lzss_match_bytes(pos, static_cast<uint32_t>(best_len), low, high);
      begin_token(tokens, false);
      *tokens.at++ = low;
      *tokens.at++ = high;
      for (size_t k = 0; k < best_len; ++k) insert(at + k);
      at += best_len;
    } else {
      begin_token(tokens, true);
      *tokens.at++ = in[at];
      insert(at);
      ++at;
    }
  }
  stream.assign(work.tokens.data(), tokens.at);
  return true;
} catch (...) {
  return false;
}

}  // namespace moxcv
