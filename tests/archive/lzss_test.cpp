#include "archive/lzss.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/lzss_encoder.h"
#include "archive_fixture.h"
#include "lzss_ring.h"

using moxcv::lzss_decode;

namespace {

std::vector<uint8_t> decode(const std::vector<uint8_t>& in, uint32_t size, bool* complete = nullptr,
                            size_t* consumed = nullptr) {
  // Guard bytes behind the block catch any write past the declared size.
  std::vector<uint8_t> out(size + 64, 0xEE);
  moxcv::LzssResult r = lzss_decode(in.data(), in.size(), out.data(), size);
  for (size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "write past the block at " << i;
  if (complete) *complete = r.complete;
  if (consumed) *consumed = r.consumed;
  out.resize(size);
  return out;
}

// A token list written out with a flag byte in front of every eight tokens.
struct Token {
  bool literal;
  uint32_t a, b;  // the byte, or the window position and the length
};
Token lit(uint32_t byte) { return {true, byte, 0}; }
Token match(uint32_t pos, uint32_t length) { return {false, pos, length}; }

std::vector<uint8_t> stream(const std::vector<Token>& tokens) {
  std::vector<uint8_t> out;
  size_t flag_at = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i % 8 == 0) {
      flag_at = out.size();
      out.push_back(0);
    }
    if (tokens[i].literal) {
      out[flag_at] |= static_cast<uint8_t>(1u << (i % 8));
      out.push_back(static_cast<uint8_t>(tokens[i].a));
    } else {
      uint8_t low, high;
      moxcv::lzss_match_bytes(tokens[i].a, tokens[i].b, low, high);
      out.insert(out.end(), {low, high});
    }
  }
  return out;
}

std::vector<Token> literals(int count, int first = 1) {
  std::vector<Token> t;
  for (int i = 0; i < count; ++i) t.push_back(lit(static_cast<uint32_t>(first + i)));
  return t;
}

std::vector<uint8_t> counting(int count, int first = 1) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

}  // namespace

TEST(Lzss, WorkedExample) {
  bool complete = false;
  size_t consumed = 0;
  EXPECT_EQ(decode({0x03, 0x41, 0x42, 0xDE, 0xE2}, 7, &complete, &consumed),
            (std::vector<uint8_t>{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}));
  EXPECT_TRUE(complete);
  EXPECT_EQ(consumed, 5u);
}

TEST(Lzss, MatchAsFirstTokenReadsZeros) {
  EXPECT_EQ(decode({0x00, 0x00, 0x00}, 3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Lzss, MatchTokenBytesMatchTheFormula) {
  // position = (high & 0xE0) << 3 | low, length = (high & 0x1F) + 3
  EXPECT_EQ(stream({match(0x7DE, 5)}), (std::vector<uint8_t>{0x00, 0xDE, 0xE2}));
  EXPECT_EQ(stream({match(0x123, 34)}), (std::vector<uint8_t>{0x00, 0x23, 0x3F}));
}

TEST(Lzss, FirstBytesFillTheWindowFrom2014AndWrapAt2048) {
  // 35 literals land at window positions 2014..2047 and then 0; a match at
  // position 0 repeats the 35th, one at 2047 the 34th and then the 35th.
  std::vector<Token> tokens = literals(35);
  tokens.push_back(match(0, 3));
  tokens.push_back(match(2047, 3));
  std::vector<uint8_t> expect = counting(35);
  expect.insert(expect.end(), {35, 35, 35, 34, 35, 35});
  EXPECT_EQ(decode(stream(tokens), 41), expect);
}

TEST(Lzss, MatchReadsAcrossTheWindowEnd) {
  // Literals 1..36 fill 2014..2047, 0 and 1; a match at 2046 of length 5
  // reads 2046, 2047, 0, 1 and then 2, which it has just written itself.
  std::vector<Token> tokens = literals(36);
  tokens.push_back(match(2046, 5));
  std::vector<uint8_t> expect = counting(36);
  expect.insert(expect.end(), {33, 34, 35, 36, 33});
  EXPECT_EQ(decode(stream(tokens), 41), expect);
}

TEST(Lzss, MatchAtTheWritePositionCopiesFrom2048Back) {
  // Nothing written there yet in this entry: zeros.
  EXPECT_EQ(decode(stream({lit(7), match(2015, 4)}), 5), (std::vector<uint8_t>{7, 0, 0, 0, 0}));
  // 2048 bytes on, the write position is 2014 again and holds byte 0.
  std::vector<uint8_t> data(2048 + 10);
  std::vector<Token> tokens;
  for (size_t i = 0; i < 2048; ++i) {
    data[i] = static_cast<uint8_t>(i * 7 + i / 256);
    tokens.push_back(lit(data[i]));
  }
  tokens.push_back(match(2014, 10));
  for (size_t i = 2048; i < data.size(); ++i) data[i] = data[i - 2048];
  EXPECT_EQ(decode(stream(tokens), static_cast<uint32_t>(data.size())), data);
}

TEST(Lzss, OverlappingMatchRepeatsWhatItWrites) {
  // One behind the write position repeats the last byte, two behind the
  // last two.
  EXPECT_EQ(decode(stream({lit(0x5A), match(2014, 34)}), 35), std::vector<uint8_t>(35, 0x5A));
  EXPECT_EQ(decode(stream({lit(1), lit(2), match(2014, 5)}), 7), (std::vector<uint8_t>{1, 2, 1, 2, 1, 2, 1}));
}

TEST(Lzss, FlagBytesAreReadOnlyWhenANinthTokenIsNeeded) {
  size_t consumed = 0;
  bool complete = false;
  // Exactly eight tokens: the flag byte that follows is not read, and a
  // stream that stops right there is complete.
  std::vector<uint8_t> eight = stream(literals(8));
  std::vector<uint8_t> more = eight;
  more.push_back(0xFF);
  EXPECT_EQ(decode(more, 8, &complete, &consumed), counting(8));
  EXPECT_EQ(consumed, 9u);
  decode(eight, 8, &complete, &consumed);
  EXPECT_TRUE(complete);
  // A size reached inside a group leaves the other flag bits without effect.
  EXPECT_EQ(decode({0x00, 0x00, 0x00, 0x77}, 3, &complete, &consumed), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(consumed, 3u);
  // 0xFF announces eight literals, 0x00 eight matches.
  std::vector<Token> tokens(8, match(0, 3));
  tokens.push_back(lit(9));
  std::vector<uint8_t> expect(25, 0);
  expect[24] = 9;
  std::vector<uint8_t> in = stream(tokens);
  EXPECT_EQ(in[0], 0x00);
  EXPECT_EQ(decode(in, 25), expect);
}

TEST(Lzss, FinalMatchPastTheDeclaredSizeStopsAtTheBlock) {
  // A 34-byte match with 2 bytes left: 2 bytes are stored, none beyond
  // (decode() checks the guard bytes behind the block).
  bool complete = false;
  EXPECT_EQ(decode(stream({lit(0x33), match(2014, 34)}), 3, &complete), (std::vector<uint8_t>{0x33, 0x33, 0x33}));
  EXPECT_TRUE(complete);
}

TEST(Lzss, InputThatEndsEarlyIsIncomplete) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    uint32_t size;
  } cases[] = {
      {"empty", {}, 1},
      {"before a flag byte", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
      {"before a literal", {0x01}, 1},
      {"inside a match", {0x00, 0xDE}, 5},
      {"before a match", {0x00}, 5},
  };
  for (const Case& c : cases) {
    bool complete = true;
    decode(c.in, c.size, &complete);
    EXPECT_FALSE(complete) << c.what;
  }
}

TEST(Lzss, DecodingIsTheSameEveryTime) {
  std::vector<uint8_t> in = {0x00, 0x10, 0x1F, 0x01, 0x00};
  EXPECT_EQ(decode(in, 40), decode(in, 40));
}

TEST(LzssEncoder, RoundTripsAndCompresses) {
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back({});
  inputs.push_back({42});
  inputs.push_back(std::vector<uint8_t>(5000, 0));  // all from the zeroed window
  std::vector<uint8_t> noise(20000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  inputs.push_back(noise);
  std::vector<uint8_t> text;
  for (int i = 0; i < 30000; ++i) text.push_back(static_cast<uint8_t>("pixel words "[i % 12] + (i / 997) % 3));
  inputs.push_back(text);
  for (const auto& data : inputs) {
    std::vector<uint8_t> stream = moxcv_testing::lzss_encode(data.data(), data.size());
    if (data.empty()) {
      EXPECT_TRUE(stream.empty());
      continue;
    }
    bool complete = false;
    size_t consumed = 0;
    EXPECT_EQ(decode(stream, static_cast<uint32_t>(data.size()), &complete, &consumed), data);
    EXPECT_TRUE(complete);
    EXPECT_EQ(consumed, stream.size());
    EXPECT_LE(stream.size(), moxcv::lzss_max_input(static_cast<uint32_t>(data.size())));
  }
  EXPECT_LT(moxcv_testing::lzss_encode(text.data(), text.size()).size(), text.size() / 10);
}

// The decoder never builds the window; it must equal one that does, on the
// streams where that is least obvious: wraps, overlaps, copies from the
// cleared window, final overruns and cut-off input.
TEST(Lzss, EqualsTheRingDecoderOnAwkwardStreams) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 3000; ++round) {
    std::vector<Token> tokens;
    int count = 1 + static_cast<int>(rng() % (round % 10 == 0 ? 400 : 40));
    for (int i = 0; i < count; ++i) {
      if (rng() % 3 == 0) {
        tokens.push_back(lit(rng() & 0xFF));
      } else {
        // Positions near the write position make overlaps; others read old
        // or never-written parts of the window.
        uint32_t pos = rng() % 2 ? (2014 + rng() % 64) & 2047 : rng() & 2047;
        tokens.push_back(match(pos, 3 + rng() % 32));
      }
    }
    std::vector<uint8_t> in = stream(tokens);
    if (round % 7 == 0 && !in.empty()) in.resize(rng() % in.size());  // cut short
    uint32_t size = 1 + rng() % (count * 34);
    std::vector<uint8_t> fast(size + 40, 0xEE), ring(size + 40, 0xEE);
    moxcv::LzssResult a = lzss_decode(in.data(), in.size(), fast.data(), size);
    moxcv::LzssResult b = moxcv_testing::lzss_decode_ring(in.data(), in.size(), ring.data(), size);
    ASSERT_EQ(a.complete, b.complete) << "round " << round;
    if (!a.complete) continue;
    ASSERT_EQ(a.consumed, b.consumed) << "round " << round;
    ASSERT_EQ(fast, ring) << "round " << round;
  }
}

// Matches a short way behind the write position, where copies overlap what
// they write: every distance from 1 to 40 (the periods the decoder repeats
// as patterns, 1, 2, 4, 8 and 16, and all between) at every length, deep
// inside a long stream where the unchecked path decodes them, between runs
// of literals and whole groups of eight.
TEST(Lzss, EqualsTheRingDecoderOnShortDistances) {
  std::mt19937 rng(77);
  for (uint32_t distance = 1; distance <= 40; ++distance) {
    std::vector<Token> tokens = literals(64);
    uint32_t count = 64;
    for (int i = 0; i < 600; ++i) {
      if (rng() % 4 == 0) {
        int run = rng() % 3 == 0 ? 8 : 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < run; ++k, ++count) tokens.push_back(lit(rng() & 0xFF));
        continue;
      }
      uint32_t length = 3 + (i % 32);
      tokens.push_back(match((2014 + count - distance) & 2047, length));
      count += length;
    }
    std::vector<uint8_t> in = stream(tokens);
    std::vector<uint8_t> fast(count + 40, 0xEE), ring(count + 40, 0xEE);
    moxcv::LzssResult a = lzss_decode(in.data(), in.size(), fast.data(), count);
    moxcv::LzssResult b = moxcv_testing::lzss_decode_ring(in.data(), in.size(), ring.data(), count);
    ASSERT_TRUE(a.complete && b.complete) << "distance " << distance;
    ASSERT_EQ(a.consumed, in.size()) << "distance " << distance;
    ASSERT_EQ(fast, ring) << "distance " << distance;
  }
}

// The bounds on a stream, against the densest streams there are. For `size`
// bytes: every byte a literal, but a last match started one byte before the
// end, which needs two bytes for one. For `input` bytes: nothing but 34-byte
// matches, eight to a flag byte.
TEST(LzssBounds, ExactOnTheDensestStreams) {
  struct Case {
    uint32_t size;
    uint64_t max_input;
  } cases[] = {{1, 3},  {2, 4},  {3, 5},  {4, 6},  {5, 7},  {6, 8},  {7, 9},  {8, 10}, {9, 12},
               {15, 18}, {16, 19}, {17, 21}, {270328, 304120}, {270329, 304122}, {720895, 811008}};
  for (const Case& c : cases) {
    EXPECT_EQ(moxcv::lzss_max_input(c.size), c.max_input) << c.size;
    std::vector<Token> tokens = literals(static_cast<int>(c.size) - 1);
    tokens.push_back(match(2014, 5));
    std::vector<uint8_t> in = stream(tokens);
    ASSERT_EQ(in.size(), c.max_input) << c.size;
    bool complete = false;
    size_t consumed = 0;
    std::vector<uint8_t> out = decode(in, c.size, &complete, &consumed);
    EXPECT_TRUE(complete) << c.size;
    EXPECT_EQ(consumed, in.size()) << c.size;
    std::vector<uint8_t> ring(c.size + 64);
    moxcv_testing::lzss_decode_ring(in.data(), in.size(), ring.data(), c.size);
    ring.resize(c.size);
    EXPECT_EQ(out, ring) << c.size;
  }
  struct Out {
    uint64_t input, max_output;
  } outs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 34}, {4, 35}, {5, 68}, {16, 239}, {17, 272}, {18, 272}, {19, 273}, {34, 544}, {45067, 721072}};
  for (const Out& o : outs) {
    EXPECT_EQ(moxcv::lzss_max_output(o.input), o.max_output) << o.input;
    // That many bytes of matches (and a literal for an odd byte left) make
    // exactly that much.
    std::vector<Token> tokens;
    uint64_t bytes = 0;
    for (size_t i = 0;; ++i) {
      uint64_t cost = (i % 8 == 0 ? 1 : 0);
      if (bytes + cost + 2 <= o.input) tokens.push_back(match(100, 34)), bytes += cost + 2;
      else if (bytes + cost + 1 <= o.input) tokens.push_back(lit(7)), bytes += cost + 1;
      else break;
    }
    std::vector<uint8_t> in = stream(tokens);
    in.resize(o.input, 0);  // a flag byte with no room for a token after it makes nothing
    ASSERT_EQ(in.size(), o.input) << o.input;
    uint32_t size = static_cast<uint32_t>(o.max_output);
    if (size == 0) continue;
    bool complete = false;
    decode(in, size, &complete);
    EXPECT_TRUE(complete) << o.input;
    decode(in, size + 1, &complete);
    EXPECT_FALSE(complete) << o.input;
  }
}

// Decoding in pieces, the way a stream is read from a file: cut at every
// point of a stream with literal runs, matches and whole groups of eight,
// the first piece stops at a group with fewer than 17 bytes of it left
// over, and the second, from there on, ends where the whole stream ends,
// with the bytes the ring decoder makes.
TEST(Lzss, PiecesDecodeAsTheWholeStream) {
  std::mt19937 rng(11);
  std::vector<Token> tokens;
  for (int i = 0; i < 304; ++i)  // 38 groups
    tokens.push_back(rng() % 3 ? lit(rng() & 0xFF) : match((2014 + i * 5 + rng() % 40) & 2047, 3 + rng() % 32));
  for (int i = 0; i < 16; ++i) tokens.push_back(lit(i));  // two groups of literals
  for (int i = 0; i < 8; ++i) tokens.push_back(match(i * 200, 3 + i));  // a group of 17 bytes
  tokens.push_back(match(100, 34));                        // final match, cut at the size
  std::vector<uint8_t> in = stream(tokens);
  uint32_t size = 0;
  for (const Token& t : tokens) size += t.literal ? 1 : t.b;
  size -= 10;  // the final match runs past the entry
  std::vector<uint8_t> ring(size + 40, 0xEE);
  moxcv::LzssResult whole = moxcv_testing::lzss_decode_ring(in.data(), in.size(), ring.data(), size);
  ASSERT_TRUE(whole.complete);
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    std::vector<uint8_t> out(size + 40, 0xEE);
    moxcv::LzssResult first = moxcv::lzss_decode_part(in.data(), cut, out.data(), size, 0, false);
    if (!first.complete) {
      ASSERT_LE(first.consumed, cut) << cut;
      ASSERT_LT(cut - first.consumed, 17u) << cut;
    }
    moxcv::LzssResult second = first;
    if (!first.complete)
      second = moxcv::lzss_decode_part(in.data() + first.consumed, in.size() - first.consumed, out.data(), size,
                                       first.produced, true);
    ASSERT_TRUE(second.complete) << cut;
    ASSERT_EQ(first.complete ? first.consumed : first.consumed + second.consumed, whole.consumed) << cut;
    ASSERT_EQ(out, ring) << cut;
  }
}
