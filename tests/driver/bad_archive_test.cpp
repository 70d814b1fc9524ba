// Hostile and damaged archives through the real command: the exact output,
// the exit status, the files left behind and a bounded peak memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "damaged_archives.h"
#include "file_io.h"
#include "run_command.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(BadArchives, EachEndsAsItShouldWithNothingLost) {
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives()) {    TempDir dir;
    fs::create_directories(dir / "drive/mox");
    fs::create_directories(dir / "work");
    ASSERT_TRUE(moxcv_testing::write_file(dir / "drive/mox/pic.pak", c.archive));
    CommandResult r = run_moxcv(c.args, dir / "work", dir / "drive");
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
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
