#include "writers/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_builder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(OutputFile, NothingAppearsUntilCommit) {
  TempDir dir;
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox001.bmp"), moxcv::Failure::none);
  std::vector<uint8_t> big(200000, 7);
  moxcv::sink_put(out.sink, big.data(), big.size());
  EXPECT_FALSE(fs::exists(dir / "mox001.bmp"));
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  std::vector<uint8_t> back;
  ASSERT_TRUE(moxcv_tools::read_file(dir / "mox001.bmp", back));
  EXPECT_EQ(back, big);
  EXPECT_FALSE(fs::exists(dir / "mox001.bmp.tmp"));
}

TEST(OutputFile, DiscardLeavesTheOldFile) {
  TempDir dir;
  moxcv_tools::write_file(dir / "mox002.pic", {1, 2, 3});
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox002.pic"), moxcv::Failure::none);
  moxcv::sink_byte(out.sink, 9);
  moxcv::output_discard(out);
  std::vector<uint8_t> back;
  moxcv_tools::read_file(dir / "mox002.pic", back);
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(OutputFile, ALinkAtTheTemporaryNameIsNotFollowed) {
  TempDir dir;
  moxcv_tools::write_file(dir / "victim", {'v'});
  fs::create_symlink(dir / "victim", dir / "mox003.bmp.tmp");
  moxcv::OutputFile out;
  ASSERT_EQ(moxcv::output_create(out, dir / "mox003.bmp"), moxcv::Failure::none);
  moxcv::sink_byte(out.sink, 'x');
  ASSERT_EQ(moxcv::output_commit(out), moxcv::Failure::none);
  std::vector<uint8_t> back;
  moxcv_tools::read_file(dir / "victim", back);
  EXPECT_EQ(back, (std::vector<uint8_t>{'v'}));
}
