/*
 * Compresses a buffer in one pass. The input is copied behind a zeroed window, and hash chains
 * link the positions whose next three bytes hash alike. At each position the chain yields the
 * longest match found, or else a literal goes out, and TokenWriter sets that token's flag bit.
 * Positions join the chains as the pass moves over them.
 */
#include "archive/lzss_encoder.h"

#include <cstring>

namespace moxcv {

namespace {

constexpr size_t kWindow = 2048;
constexpr size_t kStart = 2014;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 34;
constexpr int kChainDepth = 256;
constexpr int kHashBits = 15;

uint32_t hash3(const uint8_t* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Groups tokens behind their flag byte.
struct TokenWriter {
  std::vector<uint8_t>& out;
  size_t flag_at = 0;
  // 8 means no group is open, so the first token starts one and empty input writes nothing.
  int used = 8;

  // Call before pushing the token's own bytes, since the flag byte must precede them.
  void begin_token(bool literal) {
    if (used == 8) {
      flag_at = out.size();
      out.push_back(0);
      used = 0;
    }
    if (literal) out[flag_at] |= static_cast<uint8_t>(1u << used);
    ++used;
  }
};

}  // namespace

bool lzss_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& stream) try {
  // The data behind 2048 zeros: the zeros stand for window positions that
  // nothing has written yet, which a match may copy from like any others.
  std::vector<uint8_t> ext(kWindow + size + kMaxMatch, 0);
  if (size) std::memcpy(ext.data() + kWindow, data, size);
  size_t end = kWindow + size;

  std::vector<int32_t> head(size_t{1} << kHashBits, -1);
  std::vector<int32_t> prev(end, -1);
  auto insert = [&](size_t at) {
    if (at + kMinMatch > end) return;
    uint32_t h = hash3(&ext[at]);
    prev[at] = head[h];
    head[h] = static_cast<int32_t>(at);
  };
  // Must follow the copy of the data: the last two zero positions hash its first bytes too.
  for (size_t at = 0; at < kWindow; ++at) insert(at);

  std::vector<uint8_t>& out = stream;
  out.clear();
  out.reserve(size + size / 8 + 16);
  TokenWriter tokens{out};

  size_t at = kWindow;
  while (at < end) {
    size_t best_len = 0, best_from = 0;
    size_t limit = end - at < kMaxMatch ? end - at : kMaxMatch;
    if (limit >= kMinMatch) {
      int depth = kChainDepth;
      for (int32_t cand = head[hash3(&ext[at])]; cand >= 0 && depth-- > 0; cand = prev[cand]) {
        size_t from = static_cast<size_t>(cand);
        // Chains run from newest to oldest, so all further candidates are farther still.
        if (at - from > kWindow) break;
        size_t len = 0;
        while (len < limit && ext[from + len] == ext[at + len]) ++len;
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
      // With nothing produced, distance 1 gives 2013; distance 2048 wraps round to 2014.
      uint32_t pos = static_cast<uint32_t>((kStart + produced - distance) & (kWindow - 1));
      uint8_t low, high;
      lzss_match_bytes(pos, static_cast<uint32_t>(best_len), low, high);
      tokens.begin_token(false);
      out.push_back(low);
      out.push_back(high);
      // Positions inside the match are inserted too, so later matches can start there.
      for (size_t k = 0; k < best_len; ++k) insert(at + k);
      at += best_len;
    } else {
      tokens.begin_token(true);
      out.push_back(ext[at]);
      insert(at);
      ++at;
    }
  }
  return true;
} catch (...) {
  return false;
}

}  // namespace moxcv
