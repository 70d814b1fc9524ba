/*
 * Checks how bit fields and run-length codes are packed into 32-bit words, most significant bit
 * and byte first. Bits and WideBits each tie a writer to its own sink and block, so a test puts
 * fields and then compares the sink's bytes. Bits that do not fill a word stay out of the sink;
 * for the word writer the tests read their number from pending.
 */
#include "writers/bit_writer.h"

#include <gtest/gtest.h>

using moxcv::BitWriter;
using moxcv::ByteSink;

namespace {

using Bytes = std::vector<uint8_t>;

// The writer's complete words, flushed to the sink as they are asked for.
struct Bits {
  ByteSink sink;
  uint8_t block[moxcv::kBitBlock];
  BitWriter writer{&sink, block};
  // Can be called in mid-stream: the flush hands over complete words only, and later fields
  // continue after the pending bits.
  const Bytes& bytes() {
    bits_flush(writer);
    return sink.bytes;
  }
};

}  // namespace

TEST(BitWriter, FieldsThatFitFillAndOverflow) {
  Bits b;
  put_bits(b.writer, 16, 0x1234);
  put_bits(b.writer, 8, 0x85);
  EXPECT_TRUE(b.bytes().empty());
  // 24 bits are waiting, so 0xAB completes the word and the nibble 0xC stays pending.
  put_bits(b.writer, 12, 0xABC);
  EXPECT_EQ(b.bytes(), (Bytes{0x12, 0x34, 0x85, 0xAB}));
  EXPECT_EQ(b.writer.pending, 4);
  // 4 + 31 = 35 bits: 0xC and 28 zeros make the second word, and 3 zeros stay.
  put_bits(b.writer, 31, 0);
  EXPECT_EQ(b.bytes(), (Bytes{0x12, 0x34, 0x85, 0xAB, 0xC0, 0x00, 0x00, 0x00}));
  EXPECT_EQ(b.writer.pending, 3);
}

TEST(BitWriter, ThirtyTwoSingleBitsMakeOneWord) {
  Bits b;
  for (int i = 0; i < 31; ++i) put_bits(b.writer, 1, 1);
  EXPECT_TRUE(b.bytes().empty());
  put_bits(b.writer, 1, 1);
  EXPECT_EQ(b.bytes(), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(b.writer.pending, 0);
}

TEST(BitWriter, ThirtyOneZerosThenAOne) {
  Bits b;
  put_bits(b.writer, 31, 0);
  EXPECT_TRUE(b.bytes().empty());
  put_bits(b.writer, 1, 1);
  EXPECT_EQ(b.bytes(), (Bytes{0, 0, 0, 1}));
}

TEST(BitWriter, NegativeValuesGiveTheirLowBits) {
  Bits b;
  put_bits(b.writer, 1, -2);  // 0
  put_bits(b.writer, 4, -2);  // 1110
  put_bits(b.writer, 27, 0);
  // 0, 1110 and 27 zeros start with the byte 0111 0000, which is 0x70.
  EXPECT_EQ(b.bytes(), (Bytes{0x70, 0, 0, 0}));
}

// Lengths from 2^n - 1 to 2^(n+1) - 2 share a size of 2n bits: n = 2 covers 3 to 6 with 4 bits.
// The cases are the first and last lengths of the groups.
TEST(RunLength, CodeLengthsAtTheGroupEdges) {
  struct Case {
    int32_t length;
    int bits;
  } cases[] = {{1, 2}, {2, 2}, {3, 4}, {6, 4}, {7, 6}, {14, 6}, {15, 8}, {30, 8}, {31, 10}};
  for (const Case& c : cases) {
    Bits b;
    put_run_length(b.writer, c.length);
    EXPECT_EQ(b.writer.pending, c.bits) << c.length;
  }
}

// A code is n - 1 ones, a zero, then the distance from the group's first length in n bits. For 100
// the group starts at 63, so five ones and a zero are followed by 37 as 100101.
TEST(RunLength, CodesOfTheWorkedExamples) {
  // Appended after 32 - n zero bits so each code ends exactly on a word.
  struct Case {
    int32_t length;
    uint32_t code;
    int bits;
  } cases[] = {{1, 0b00, 2}, {2, 0b01, 2}, {3, 0b1000, 4}, {6, 0b1011, 4}, {7, 0b110000, 6}, {100, 0b111110100101, 12}};
  for (const Case& c : cases) {
    Bits b;
    put_bits(b.writer, 32 - c.bits, 0);
    put_run_length(b.writer, c.length);
    ASSERT_EQ(b.bytes().size(), 4u) << c.length;
    uint32_t word = b.bytes()[2] << 8 | b.bytes()[3];
    EXPECT_EQ(word, c.code) << c.length;
  }
}

TEST(RunLength, CompletesAWordWithItsFirstTwoBits) {
  Bits b;
  put_bits(b.writer, 30, 0);
  // The code is 1000: its 10 fills the word's last two places and 00 stays pending.
  put_run_length(b.writer, 3);
  EXPECT_EQ(b.bytes(), (Bytes{0, 0, 0, 2}));
  EXPECT_EQ(b.writer.pending, 2);
}

TEST(RunLength, LongestLengthOfAFullPicture) {
  Bits b;
  // 135169 is 512 x 264 + 1. Its group starts at 131071, so the code is 16 ones, a zero and 4098
  // in 17 bits: 34 bits, two more than a word.
  put_run_length(b.writer, 135169);
  EXPECT_EQ(b.bytes(), (Bytes{0xFF, 0xFF, 0x04, 0x00}));
  EXPECT_EQ(b.writer.pending, 2);
  put_bits(b.writer, 31, 0);
  EXPECT_EQ(b.bytes(), (Bytes{0xFF, 0xFF, 0x04, 0x00, 0x80, 0x00, 0x00, 0x00}));
}

TEST(RunLength, HundredThenTheEndBits) {
  Bits b;
  put_run_length(b.writer, 100);
  put_bits(b.writer, 8, 0);
  // 12 + 8 + 31 = 51 bits, one word and 19 pending.
  put_bits(b.writer, 31, 0);
  EXPECT_EQ(b.bytes(), (Bytes{0xFA, 0x50, 0x00, 0x00}));
  EXPECT_EQ(b.writer.pending, 19);
}

namespace {

struct WideBits {
  ByteSink sink;
  uint8_t block[moxcv::kWideBlock];
  moxcv::WideBitWriter writer{&sink, block};
  const Bytes& finish() {
    wide_finish(writer);
    return sink.bytes;
  }
};

}  // namespace

TEST(WideBitWriter, OnlyCompleteWordsReachTheSink) {
  WideBits b;
  put_wide(b.writer, 16, 0x1234);
  put_wide(b.writer, 8, 0x85);
  put_wide(b.writer, 12, 0xABC);
  EXPECT_EQ(b.finish(), (Bytes{0x12, 0x34, 0x85, 0xAB}));
  WideBits c;
  put_wide(c.writer, 57, 0x1FEDCBA98765432u);  // the widest field
  // 57 + 39 = 96 bits, exactly three words, so nothing is held back.
  put_wide(c.writer, 39, 0);
  EXPECT_EQ(c.finish(), (Bytes{0xFF, 0x6E, 0x5D, 0x4C, 0x3B, 0x2A, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00}));
  WideBits empty;
  put_wide(empty.writer, 31, 0x7FFFFFFF);
  EXPECT_TRUE(empty.finish().empty());
}

// The same fields through both writers, fields wider than 32 bits split in
// two for the word writer: the same bytes, through many block flushes and
// ending at every bit position of a word.
TEST(WideBitWriter, WritesTheWordWritersStream) {
  uint32_t s = 77;
  auto next = [&] { return s = s * 1664525 + 1013904223; };
  for (int fields : {0, 1, 2, 3, 5, 8, 13, 40, 100, 1000, 20000}) {
    Bits words;
    WideBits wide;
    for (int i = 0; i < fields; ++i) {
      int count = static_cast<int>(next() % 57) + 1;
      if (i % 7 == 0) count = static_cast<int>(next() % 4) + 1;  // runs of short fields, as chains are
      // count is 1 to 57, so the mask's shift stays between 7 and 63, never the undefined 64.
      uint64_t value = (uint64_t{next()} << 32 | next()) & (~uint64_t{0} >> (64 - count));
      put_wide(wide.writer, count, value);
      // The high part goes first to keep the bit order: a 40-bit field becomes 8 bits, then 32.
      if (count > 32) put_bits(words.writer, count - 32, static_cast<int32_t>(value >> 32));
      put_bits(words.writer, std::min(count, 32), static_cast<int32_t>(static_cast<uint32_t>(value)));
    }
    ASSERT_EQ(wide.finish(), words.bytes()) << fields << " fields";
  }
}
