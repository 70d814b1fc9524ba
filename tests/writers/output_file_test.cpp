#include "writers/output_file.h"
#include "writers/unfinished_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archive_fixture.h"
#include "file_io.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(OutputFile, NothingAppearsUntilCommit) {
  TempDir dir;
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox001.bmp"), moxcv::Failure::none);
  std::vector<uint8_t> big(200000, 7);
  moxcv::sink_put(out.sink, big.data(), big.size());
  // The data has been handed to the sink, yet the final name must not exist before the commit.
  EXPECT_FALSE(fs::exists(dir / "mox001.bmp"));
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  std::vector<uint8_t> back;
  ASSERT_TRUE(moxcv_testing::read_file(dir / "mox001.bmp", back));
  EXPECT_EQ(back, big);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);  // no temporary file left
}

// A table known only at the end goes over the placeholder written first,
// in a file (with bytes still buffered and bytes written past the buffer)
// and in memory; the rest goes on at the end.
TEST(OutputFile, TheFrontIsWrittenOverItsPlaceholder) {
  TempDir dir;
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "front.pak"), moxcv::Failure::none);
  std::vector<uint8_t> expected(300000);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::vector<uint8_t> zeros(1740, 0);
  moxcv::sink_put(out.sink, zeros.data(), zeros.size());
  moxcv::sink_put(out.sink, expected.data() + 1740, 100000);           // straight to the file
  moxcv::sink_put(out.sink, expected.data() + 101740, 10);             // buffered
  moxcv::sink_put_front(out.sink, expected.data(), 1740);
  moxcv::sink_put(out.sink, expected.data() + 101750, expected.size() - 101750);
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  std::vector<uint8_t> back;
  ASSERT_TRUE(moxcv_testing::read_file(dir / "front.pak", back));
  EXPECT_TRUE(back == expected);

  moxcv::ByteSink memory;
  moxcv::sink_put(memory, zeros.data(), 4);
  moxcv::sink_byte(memory, 5);
  const uint8_t front[4] = {1, 2, 3, 4};
  moxcv::sink_put_front(memory, front, 4);
  EXPECT_EQ(memory.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(memory.failed);
  // More than was written is a failure, not a write past the end.
  moxcv::sink_put_front(memory, expected.data(), 6);
  EXPECT_TRUE(memory.failed);
  EXPECT_EQ(memory.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(OutputFile, DiscardLeavesTheOldFile) {
  TempDir dir;
  moxcv_testing::write_file(dir / "mox002.pic", {1, 2, 3});
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox002.pic"), moxcv::Failure::none);
  // This byte must never show: if discarding replaced the file, the old 1, 2, 3 would be gone.
  moxcv::sink_byte(out.sink, 9);
  moxcv::output_discard(out);
  std::vector<uint8_t> back;
  moxcv_testing::read_file(dir / "mox002.pic", back);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// One OutputFile writes file after file with one buffer: bytes left in it
// by a file discarded before they went out, or by a reader the buffer was
// lent to between files, never reach the next file.
TEST(OutputFile, TheNextFileHoldsOnlyItsOwnBytes) {
  TempDir dir;
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox003.png"), moxcv::Failure::none);
  const std::vector<uint8_t> left(5000, 0xEE);
  moxcv::sink_put(out.sink, left.data(), left.size());  // buffered, never written
  moxcv::output_discard(out);
  const std::vector<uint8_t> own = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(moxcv::output_create(out, dir / "mox004.png"), moxcv::Failure::none);
  moxcv::sink_put(out.sink, own.data(), own.size());
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  std::vector<uint8_t> back;
  ASSERT_TRUE(moxcv_testing::read_file(dir / "mox004.png", back));
  EXPECT_EQ(back, own);
  EXPECT_FALSE(fs::exists(dir / "mox003.png"));

  // Lent out and filled, as an entry's compressed bytes fill it, then back.
  std::vector<uint8_t> reader;
  reader.swap(out.sink.bytes);
  ASSERT_TRUE(moxcv::file_buffer_make(reader));
  std::fill(reader.begin(), reader.end(), uint8_t{0xAB});
  reader.swap(out.sink.bytes);
  ASSERT_EQ(moxcv::output_create(out, dir / "mox005.png"), moxcv::Failure::none);
  moxcv::sink_put(out.sink, own.data(), 3);
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  ASSERT_TRUE(moxcv_testing::read_file(dir / "mox005.png", back));
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(OutputFile, ALinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  moxcv_testing::write_file(dir / "victim", {'v'});
  // Both links use a fixed name that a temporary file could plausibly have, one visible and one
  // hidden. Writing through either would turn the 'v' in victim into 'x'.
  fs::create_symlink(dir / "victim", dir / "mox003.bmp.tmp");
  fs::create_symlink(dir / "victim", dir / ".mox003.bmp.tmp");
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox003.bmp"), moxcv::Failure::none);
  moxcv::sink_byte(out.sink, 'x');
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  std::vector<uint8_t> back;
  moxcv_testing::read_file(dir / "victim", back);
  EXPECT_EQ(back, (std::vector<uint8_t>{'v'}));
}

// The way Windows' Ctrl+C ends a run (its handler, on a thread of its own,
// only asks): the writer stops at its next block, removes its own file and
// leaves the old one. Wine cannot deliver the console event, so the path is
// driven here directly.
TEST(OutputFile, AStopRequestRemovesTheUnfinishedFile) {
  TempDir dir;
  moxcv_testing::write_file(dir / "mox004.bmp", {'o', 'l', 'd'});
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox004.bmp"), moxcv::Failure::none);
  std::vector<uint8_t> block(100000, 5);
  moxcv::sink_put(out.sink, block.data(), block.size());
  moxcv::unfinished_request_stop();
  // The first block was written before the request; this one meets it and marks the sink as
  // failed.
  moxcv::sink_put(out.sink, block.data(), block.size());
  EXPECT_TRUE(out.sink.failed);
  // There is no output_discard here, so the temporary file must be gone once the commit has
  // failed, as the entry count below confirms.
  EXPECT_EQ(moxcv::output_commit(out), moxcv::Failure::interrupted);
  // Withdraws the request, which would otherwise still stand for later writers in this process.
  moxcv::unfinished_request_stop(false);
  std::vector<uint8_t> back;
  moxcv_testing::read_file(dir / "mox004.bmp", back);
  EXPECT_EQ(back, (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

// Temporary names are hidden, unique to the run and the moment, and beside
// the final name.
TEST(OutputFile, TemporaryNamesAreHiddenAndUnique) {
  TempDir dir;
  moxcv::OutputFile a, b;
  ASSERT_EQ(moxcv::output_create(a, dir / "mox005.pic"), moxcv::Failure::none);
  // Both files are open at once for the same final name, so a name derived from that alone would
  // collide.
  ASSERT_EQ(moxcv::output_create(b, dir / "mox005.pic"), moxcv::Failure::none);
  EXPECT_NE(a.temp_name, b.temp_name);
  for (const std::string& t : {a.temp_name, b.temp_name}) {
    EXPECT_TRUE(t.starts_with(dir / ".mox005.pic.")) << t;
    EXPECT_TRUE(t.ends_with(".tmp")) << t;
    EXPECT_TRUE(fs::exists(t)) << t;
  }
  moxcv::sink_byte(a.sink, 'a');
  moxcv::sink_byte(b.sink, 'b');
  ASSERT_EQ(moxcv::output_commit(a), moxcv::Failure::none);
  // The later commit replaces the earlier result, so the file holds 'b' and one entry remains.
  ASSERT_EQ(moxcv::output_commit(b), moxcv::Failure::none);
  std::vector<uint8_t> back;
  moxcv_testing::read_file(dir / "mox005.pic", back);
  EXPECT_EQ(back, (std::vector<uint8_t>{'b'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}
