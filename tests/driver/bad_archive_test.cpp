// Hostile and damaged archives through the real command: the exact output,
// the exit status, the files left behind and a bounded peak memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "damaged_archives.h"
#include "file_io.h"
#include "run_command.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(BadArchives, EachEndsAsItShouldWithNothingLost) {
  const std::map<std::string, std::string> reasons = moxcv_testing::damaged_reasons();
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives()) {    TempDir dir;
    fs::create_directories(dir / "drive/mox");
    fs::create_directories(dir / "work");
    ASSERT_TRUE(moxcv_testing::write_file(dir / "drive/mox/pic.pak", c.archive));
    CommandResult r = run_moxcv(c.args, dir / "work", dir / "drive");
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    // One reason line for a failure, which says what is wrong and where;
    // nothing for a run that completes.
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      ASSERT_TRUE(reasons.count(c.what)) << c.what << ": no reason in the table for " << r.err;
      EXPECT_NE(r.err.find(reasons.at(c.what)), std::string::npos) << c.what << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    std::map<std::string, size_t> files;
    for (const auto& e : fs::directory_iterator(dir / "work")) files[e.path().filename().string()] = e.file_size();
    if (c.what == "source rectangle past its page") {
      // A PIC file's size depends on its content: just one whole file.
      ASSERT_EQ(files.size(), 1u) << c.what;
      EXPECT_EQ(files.begin()->first, "mox010.pic");
      EXPECT_EQ((files.begin()->second - 13) % 4, 0u);
    } else {
      EXPECT_EQ(files, c.files) << c.what;
    }
    // No allocation beyond what the archive could fill: a few MiB at most
    // (the command needs about 4 MiB; sanitizer builds need more).
    EXPECT_GT(r.max_rss_kb, 0) << c.what;
    EXPECT_LT(r.max_rss_kb, 64 * 1024) << c.what;
  }
}

// The README's figures for memory: a one-thread run needs less than 2.5 MiB
// above what printing the usage text needs, on any input, damaged and
// costly archives included, with every writer; each further job adds at
// most 2 MiB.
TEST(BadArchives, MemoryStaysWithinTheReadmeFigures) {
#if defined(MOXCV_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory is not the command's";
#endif
  TempDir dir;
  fs::create_directories(dir / "drive/mox");
  fs::create_directories(dir / "work");
  CommandResult usage = run_moxcv({}, dir / "work", dir / "drive");
  ASSERT_EQ(usage.status, 1);
  ASSERT_GT(usage.max_rss_kb, 0);
  struct Case {
    std::string what;
    std::vector<uint8_t> archive;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives()) cases.push_back({c.what, c.archive, c.args});
  for (const moxcv_testing::CostlyArchive& c : moxcv_testing::costly_archives(false))
    for (const char* flag : {"b0", "p0"}) cases.push_back({c.what + " " + flag, c.archive, {"d", "*", flag}});
  for (const moxcv_testing::CostlyArchive& c : moxcv_testing::costly_archives(false))
    for (const char* flag : {"b0", "b1"})  // (the peak comes early)
      cases.push_back({c.what + " png " + flag, c.archive, {"-f", "png", "-e", "0-24,430-434", "d", flag}});
  for (const Case& c : cases) {
    ASSERT_TRUE(moxcv_testing::write_file(dir / "drive/mox/pic.pak", c.archive));
    for (const char* jobs : {"1", "4"}) {
      fs::remove_all(dir / "work");
      fs::create_directories(dir / "work");
      std::vector<std::string> args = {"-j", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      CommandResult r = run_moxcv(args, dir / "work", dir / "drive");
      ASSERT_GT(r.max_rss_kb, 0) << c.what;
      const long bound = 2560 + (jobs[0] - '1') * 2048;
      EXPECT_LT(r.max_rss_kb - usage.max_rss_kb, bound) << c.what << " -j " << jobs;
    }
  }
}
