#include "writers/png_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

struct Stream {
  Bytes bytes;
  int pieces = 0;
  int stop_after = -1;  // say stop at this piece
};

bool gather(void* context, const uint8_t* bytes, size_t count) {
  Stream& s = *static_cast<Stream*>(context);
  if (s.pieces++ == s.stop_after) return false;
  s.bytes.insert(s.bytes.end(), bytes, bytes + count);
  return true;
}

// A source that hands `in` over `step` bytes at a time (0: all there is
// room for), and writes `scribble` over the rest of the room it is given,
// which the encoder must not take for input.
struct Scribbling {
  moxcv::BytesSource bytes;
  int scribble = -1;  // -1: none
};

size_t scribbling(void* context, uint8_t* to, size_t room) {
  Scribbling& s = *static_cast<Scribbling*>(context);
  if (s.scribble >= 0) std::fill(to, to + room, static_cast<uint8_t>(s.scribble));
  return moxcv::bytes_source(&s.bytes, to, room);
}

// The zlib stream of `in`, its bytes handed over `step` at a time.
Stream compress(const Bytes& in, size_t row_bytes, size_t step = 0, int scribble = -1, moxcv::DeflateWork* reused = nullptr,
                bool smallest = false) {
  Scribbling source{{in.data(), in.size(), step}, scribble};
  Stream s;
  moxcv::DeflateWork work;
  EXPECT_TRUE(moxcv::zlib_compress_rows(scribbling, &source, row_bytes, reused ? *reused : work, gather, &s, smallest));
  return s;
}

// zlib's inflate of the whole stream, which checks the Adler-32 too; "" if
// it takes the stream and gives `want` back.
std::string inflates_to(const Bytes& stream, const Bytes& want) {
  Bytes out(want.size() + 16);
  uLongf size = out.size();
  int r = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  if (r != Z_OK) return "zlib says " + std::to_string(r);
  out.resize(size);
  if (out != want) return "inflates to other bytes";
  return "";
}

// The kinds of bytes filtered rows hold: noise, runs, rows that repeat the
// row above, short periods, and all of them in one.
Bytes made(int kind, size_t size, size_t row, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    switch (kind) {
      case 0: b[i] = static_cast<uint8_t>(rng()); break;              // noise: stored
      case 1: b[i] = 0; break;                                        // one long run
      case 2: b[i] = i < row ? static_cast<uint8_t>(rng() & 0xF8) : b[i - row]; break;  // rows alike
      case 3: b[i] = static_cast<uint8_t>((i % 3) * 40 + (i / 5000)); break;   // a pixel repeated
      case 4: b[i] = static_cast<uint8_t>(rng() % 5 * 8); break;      // few values, no repeats
      default: {
        const size_t part = i / 4096 % 4;
        b[i] = part == 0 ? static_cast<uint8_t>(rng()) : part == 1 ? 0 : part == 2 && i >= row ? b[i - row] : static_cast<uint8_t>(i % 7 * 8);
      }
    }
  }
  return b;
}

}  // namespace

// Every kind of input at sizes around the edges the encoder has (the eight
// bytes a match needs, a block's symbols, the 32 KiB window, a stored
// block's 65,535 bytes): zlib inflates each stream back to the input, at
// the default effort and the smallest.
TEST(PngDeflate, ZlibInflatesEveryStreamBack) {
  const size_t sizes[] = {0, 1, 7, 8, 9, 24, 1537, 40000, 65535, 70000, 150001, 405768};
  for (bool smallest : {false, true})
    for (int kind = 0; kind < 6; ++kind)
      for (size_t size : sizes) {
        const Bytes in = made(kind, size, 1537, static_cast<uint32_t>(kind * 1000 + size));
        const Stream s = compress(in, 1537, 0, -1, nullptr, smallest);
        ASSERT_EQ(inflates_to(s.bytes, in), "") << "kind " << kind << ", " << size << " bytes"
                                                << (smallest ? " (smallest)" : "");
      }
}

// Literals of the longest codes (15 bits) one after another, with bits
// still waiting before them: byte values of Fibonacci counts (1, 1, 2, 3,
// 5 ... 4,181) make a code deeper than deflate allows, so the rarest get
// 15 bits, and those rarest come in one stretch in each part of the input.
// zlib inflates them back at both efforts.
TEST(PngDeflate, LiteralsOfTheLongestCodesInflateBack) {
  std::mt19937 rng(5);
  Bytes in;
  for (int part = 0; part < 30; ++part) {
    Bytes common, rare;
    uint32_t a = 1, b = 1;
    for (int v = 0; v < 19; ++v) {
      (v < 6 ? rare : common).insert((v < 6 ? rare : common).end(), a, static_cast<uint8_t>(v * 8 + 3));
      const uint32_t next = a + b;
      a = b;
      b = next;
    }
    std::shuffle(common.begin(), common.end(), rng);
    std::shuffle(rare.begin(), rare.end(), rng);
    in.insert(in.end(), common.begin(), common.begin() + static_cast<ptrdiff_t>(common.size() / 2));
    in.insert(in.end(), rare.begin(), rare.end());
    in.insert(in.end(), common.begin() + static_cast<ptrdiff_t>(common.size() / 2), common.end());
  }
  for (bool smallest : {false, true}) {
    const Stream s = compress(in, 1537, 0, -1, nullptr, smallest);
    EXPECT_EQ(inflates_to(s.bytes, in), "") << (smallest ? "smallest" : "default");
    EXPECT_LT(s.bytes.size(), in.size() * 3 / 4) << "coded, not stored";
  }
}

// The smallest effort looks harder: on input where the default passes
// over matches (short repeats far back among few values, rows alike with
// changes), it writes fewer bytes, and on the other kinds at most a few
// more: on noise of few values, the chance matches that its walks find
// pay by the estimate but not quite in the end, where the default, whose
// walks did not pay there, has stopped walking.
TEST(PngDeflate, TheSmallestEffortWritesLess) {
  const size_t size = 200000, row = 1537;
  size_t fewer = 0;
  for (int kind = 0; kind < 6; ++kind) {
    const Bytes in = made(kind, size, row, 77);
    const size_t plain = compress(in, row).bytes.size(), smallest = compress(in, row, 0, -1, nullptr, true).bytes.size();
    EXPECT_LE(smallest, plain + 8 + plain / 2000) << "kind " << kind;
    fewer += smallest < plain;
  }
  EXPECT_GE(fewer, 1u);
}

// Runs of zeros with a few bytes between them, as in a flat picture's
// filtered rows, repeated further back than the hash's list reaches in the
// zeros. A match that ends in a run is followed by one that starts in it:
// the list for eight zeros holds the run's own places, the nearest first,
// whose matches end where the zeros do. The smallest effort walks the list
// for the run's end instead, and goes on with the whole repeat.
TEST(PngDeflate, TheSmallestEffortFollowsARunToWhatComesAfterIt) {
  std::mt19937 random(5);
  auto noise = [&](size_t n) {
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(8 * (1 + random() % 31));  // (never 0)
    return b;
  };
  Bytes repeat;
  while (repeat.size() < 20000) {
    repeat.insert(repeat.end(), 20 + random() % 200, 0);
    const Bytes between = noise(2);
    repeat.insert(repeat.end(), between.begin(), between.end());
  }
  Bytes once = noise(3000);
  once.insert(once.end(), repeat.begin(), repeat.end());
  const Bytes between = noise(3000);
  once.insert(once.end(), between.begin(), between.end());
  Bytes twice = once;
  twice.insert(twice.end(), repeat.begin(), repeat.end());
  for (const Bytes* in : {&once, &twice}) ASSERT_EQ(inflates_to(compress(*in, 1537, 0, -1, nullptr, true).bytes, *in), "");
  const size_t cost = compress(twice, 1537, 0, -1, nullptr, true).bytes.size() - compress(once, 1537, 0, -1, nullptr, true).bytes.size();
  // At least 78 matches of 258 bytes: 241 bytes in all with the runs
  // followed, 298 without, 787 for the default.
  EXPECT_LE(cost, 270u);
}

// Where the hash's list stops paying (noise of few values, whose chance
// matches are too short to pay), the default stops walking it at every
// place, but it still looks now and then and walks it again once it pays:
// after such noise, a block of bytes repeated at a distance that is
// neither a run nor a row, whose matches only the hash finds, costs at
// most 1.8 times what it costs alone. (Walked everywhere: 1.1 times; the
// list walked again only where its last place pays: 2.1 times; not even
// there: 4.4 times.)
TEST(PngDeflate, TheHashIsWalkedAgainOnceItPays) {
  const size_t row = 1537, period = 3000;
  std::mt19937 rng(5);
  Bytes noise(150000), repeats(150000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng() % 5 * 8);
  for (size_t i = 0; i < repeats.size(); ++i) repeats[i] = i < period ? static_cast<uint8_t>(rng() & 0xF8) : repeats[i - period];
  Bytes both = noise;
  both.insert(both.end(), repeats.begin(), repeats.end());
  const Stream first = compress(noise, row), after = compress(both, row), alone = compress(repeats, row);
  EXPECT_EQ(inflates_to(after.bytes, both), "");
  EXPECT_LE(after.bytes.size() - first.bytes.size(), 9 * alone.bytes.size() / 5);
}

// What the bytes are worth: noise costs little more than itself (a stored
// block of 5 bytes' header for each block of 16,384 symbols), a run and
// rows alike almost nothing.
TEST(PngDeflate, SizesAreWhatTheBytesAreWorth) {
  const size_t size = 200000, row = 1537;
  const Stream noise = compress(made(0, size, row, 1), row);
  EXPECT_LE(noise.bytes.size(), size + 5 * (size / 16384 + 1) + 6);
  EXPECT_LT(compress(made(1, size, row, 1), row).bytes.size(), 1000u);
  EXPECT_LT(compress(made(2, size, row, 1), row).bytes.size(), 3000u);  // one row, and matches
}

// The stream does not depend on how the source cuts the input (a byte at
// a time, a row, all the room), nor on what lies in the room past the
// bytes it gave; the encoder holds only the last of the input, moving it
// back as it goes, and pictures are larger than what it holds.
TEST(PngDeflate, TheStreamDoesNotDependOnHowTheInputComes) {
  for (int kind = 0; kind < 6; ++kind)
    for (size_t size : {size_t{5003}, size_t{150001}}) {
      const Bytes in = made(kind, size, 769, 77);
      const Bytes whole = compress(in, 769).bytes;
      EXPECT_EQ(inflates_to(whole, in), "") << "kind " << kind;
      for (size_t step : {1, 769, 4096})
        for (int scribble : {-1, 0x00, 0xFF}) {
          if (size > 10000 && step == 1 && scribble != 0xFF) continue;  // (slow; once is enough)
          EXPECT_EQ(compress(in, 769, step, scribble).bytes, whole) << "kind " << kind << ", " << size << " bytes, step " << step << ", scribble " << scribble;
        }
      const Bytes smallest = compress(in, 769, 0, -1, nullptr, true).bytes;
      EXPECT_EQ(inflates_to(smallest, in), "") << "kind " << kind << " (smallest)";
      EXPECT_EQ(compress(in, 769, 1537, 0xFF, nullptr, true).bytes, smallest) << "kind " << kind << " (smallest)";
    }
}

// The stream goes out in pieces (one for each block, or less), and the
// caller can stop it: the encoder says so.
TEST(PngDeflate, PiecesAndAStop) {
  const Bytes in = made(5, 300000, 1537, 3);
  const Stream whole = compress(in, 1537);
  EXPECT_GT(whole.pieces, 2);
  moxcv::BytesSource source{in.data(), in.size()};
  Stream stopped;
  stopped.stop_after = 1;
  moxcv::DeflateWork work;
  EXPECT_FALSE(moxcv::zlib_compress_rows(moxcv::bytes_source, &source, 1537, work, gather, &stopped));
  EXPECT_EQ(stopped.pieces, 2);
}

// The same work area, used again, gives the same stream: nothing of the
// last picture is left to be matched.
TEST(PngDeflate, AWorkAreaUsedAgainGivesTheSameStream) {
  const Bytes first = made(2, 150000, 1537, 5), second = made(5, 50000, 1537, 6);
  moxcv::DeflateWork work;
  compress(first, 1537, 0, -1, &work);
  EXPECT_EQ(compress(second, 1537, 0, -1, &work).bytes, compress(second, 1537).bytes);
}

// Code lengths: a complete code (Kraft sum exactly 1), none longer than
// asked even for counts that would make a deep tree (Fibonacci numbers), a
// more frequent symbol never longer than a rarer one, and at least two
// symbols with a length.
TEST(PngDeflate, HuffmanLengthsMakeACompleteLimitedCode) {
  struct Case {
    std::vector<uint32_t> counts;
    int max_bits;
  };
  std::vector<Case> cases;
  std::vector<uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t k = 2; k < fibonacci.size(); ++k) fibonacci[k] = fibonacci[k - 1] + fibonacci[k - 2];
  cases.push_back({fibonacci, 15});
  cases.push_back({fibonacci, 7});
  cases.push_back({std::vector<uint32_t>(286, 1), 15});
  cases.push_back({std::vector<uint32_t>(19, 1000), 7});
  std::vector<uint32_t> one(286, 0);
  one[65] = 500;
  cases.push_back({one, 15});
  cases.push_back({std::vector<uint32_t>(30, 0), 15});
  std::mt19937 rng(11);
  for (int k = 0; k < 20; ++k) {
    std::vector<uint32_t> c(286);
    for (uint32_t& v : c) v = rng() % 3 == 0 ? 0 : rng() % (1u << (rng() % 20));
    cases.push_back({c, 15});
  }
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    std::vector<uint8_t> lengths(c.counts.size());
    moxcv::huffman_lengths(c.counts.data(), static_cast<int>(c.counts.size()), c.max_bits, lengths.data());
    double kraft = 0;
    int coded = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
      ASSERT_LE(lengths[s], c.max_bits) << "case " << n;
      if (c.counts[s]) {
        ASSERT_GT(lengths[s], 0) << "case " << n << " symbol " << s;
      }
      if (lengths[s]) kraft += std::ldexp(1.0, -lengths[s]), ++coded;
      for (size_t t = 0; t < lengths.size(); ++t)
        if (c.counts[s] > c.counts[t] && c.counts[t] && lengths[s] > lengths[t]) {
          ADD_FAILURE() << "case " << n << ": symbol " << s << " is more frequent but longer";
          return;
        }
    }
    EXPECT_GE(coded, 2) << "case " << n;
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "case " << n;
  }
}
