// The options that shape a run, through the real binary: -e picks entries,
// -k keeps going past a failing one, -q drops the countdown, -v says what
// was written. Exact standard output, status, files and the key words of
// standard error, at one job and at several.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_scene.h"
#include "failure.h"
#include "tile_table.h"

using namespace cli_scene;
using Files = std::vector<std::string>;

namespace {

std::string name_of(int n, const char* ext) {
  char name[16];
  std::snprintf(name, sizeof name, "mox%03d.%s", n, ext);
  return name;
}

// The small archive with two entries that cannot be converted: slot 1
// points past the end of the archive, and entry 11 is a tiled picture of
// no records (no rows, which a PNG file cannot hold).
std::vector<uint8_t> archive_with_two_bad_entries() {
  std::vector<BuildEntry> entries = small_archive();
  std::vector<uint8_t> empty(moxcv_tools::kEntryBytes, 0);
  moxcv_testing::put_tile_table(empty, 2, {});
  entries[11].decoded = empty;
  std::vector<uint8_t> archive = moxcv_testing::build_archive(entries);
  moxcv_testing::put_u32le_at(archive, 4, static_cast<uint32_t>(archive.size()) + 100);
  return archive;
}

}  // namespace

TEST(RunOptions, EntriesPickedWithE) {
  Scene s;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<int> files;
    const char* ext;
  } cases[] = {
      {{"-e", "42,0-2,7,1", "d", "b1"}, countdown(4) + kCompleted, {0, 1, 2, 7, 42}, "bmp"},
      {{"--entries=434,10", "d", "p0"}, countdown(1) + kCompleted, {10, 434}, "pic"},
      {{"--entries", "9", "d"}, countdown(0) + kCompleted, {9}, "bmp"},
      {{"-e400-434", "-q", "d", "p1"}, "completed.\n", {}, "pic"},
  };
  for (int n = 400; n <= 434; ++n) cases[3].files.push_back(n);
  for (const Case& c : cases)
    for (const char* jobs : {"1", "4"}) {
      s.clear();
      CommandResult r = s.run_jobs(jobs, c.args);
      EXPECT_EQ(r.out, c.out) << c.args[0] << " -j " << jobs;
      EXPECT_EQ(r.status, 0) << r.err;
      Files expected;
      for (int n : c.files) expected.push_back(name_of(n, c.ext));
      ASSERT_EQ(s.files(), expected) << c.args[0];
      for (int n : c.files)
        EXPECT_EQ(shows_entry(s.read(name_of(n, c.ext)), n, c.ext[1] == 'i', c.args.back() == "b1" || c.args.back() == "p1"), "")
            << name_of(n, c.ext);
    }
}

TEST(RunOptions, AMalformedEntryListIsAUsageFailure) {
  Scene s;
  for (const char* list : {"", "1,,2", "9-0", "435", "-3", "+4", "1-", "a", "0x10", "1 2", "3-500"}) {
    CommandResult r = s.run({"-e", list, "d"});
    EXPECT_EQ(r.status, 1) << list;
    EXPECT_TRUE(r.out.starts_with("moxcv [drive] [no] [flag]")) << list << ": " << r.out;
    EXPECT_NE(r.err.find("invalid entry list"), std::string::npos) << list << ": " << r.err;
    EXPECT_TRUE(s.files().empty());
  }
  CommandResult r = s.run({"-e", "1-3"});  // no DRIVE
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("moxcv [drive] [no] [flag]"));
}

// Without -k the first failure ends the run, as always; with it, each
// failing entry is said with its reason, every other file is written, and
// the run ends with status 1 and a line naming what failed, the same at
// every job count.
TEST(RunOptions, KeepGoingPastEntriesThatFail) {
  Scene s(archive_with_two_bad_entries());
  CommandResult stop = s.run({"-f", "png", "d", "*"});
  EXPECT_EQ(stop.out, "434\r433\rfile read error.[d:\\mox\\pic.pak]\n");
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(s.files(), Files{"mox000.png"});
  std::string first_err;
  for (const char* jobs : {"1", "3", "8"}) {
    s.clear();
    CommandResult r = s.run({"-j", jobs, "-k", "-f", "png", "d", "*", "b1"});
    EXPECT_EQ(r.out, countdown(434) + "\n") << jobs;
    EXPECT_EQ(r.status, 1) << jobs;
    Files files = s.files();
    ASSERT_EQ(files.size(), 433u) << jobs;
    EXPECT_EQ(std::count(files.begin(), files.end(), "mox001.png"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), "mox011.png"), 0);
    for (int n : {0, 2, 10, 12, 42, 434}) {
      const moxcv_tools::SamplePicture& p = drawn(n);
      EXPECT_EQ(check_png_shows(s.read(name_of(n, "png")), true, p.expected, p.height), "") << n;
    }
    EXPECT_NE(r.err.find("moxcv: entry 1: file read error.[d:\\mox\\pic.pak]: entry 1: its offset"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("moxcv: entry 11: file create errror.[mox011.png]: mox011.png: a picture of no rows"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("moxcv: 2 of 435 entries failed: 1, 11\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    if (first_err.empty()) first_err = r.err;
    EXPECT_EQ(r.err, first_err) << jobs;
  }
  // Nothing failing: as without -k.
  s.clear();
  CommandResult r = s.run({"-k", "-e", "2-9,12", "d"});
  EXPECT_EQ(r.out, countdown(8) + kCompleted);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(RunOptions, QuietAndVerbose) {
  Scene s;
  CommandResult r = s.run({"-q", "d", "42"});
  EXPECT_EQ(r.out, "completed.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.files(), Files{"mox042.bmp"});
  for (const char* jobs : {"1", "4"}) {
    s.clear();
    r = s.run({"-j", jobs, "-v", "-o", "out", "-e", "0,1,10", "d", "b1"});
    EXPECT_EQ(r.out, countdown(2) + kCompleted);
    EXPECT_EQ(r.status, 0);
    const std::string bmp10 = std::to_string(54 + 768 * drawn(10).height);
    EXPECT_NE(r.err.find("moxcv: wrote out/mox000.bmp (196,662 bytes)\n"
                         "moxcv: wrote out/mox001.bmp (196,662 bytes)\n"
                         "moxcv: wrote out/mox010.bmp ("),
              std::string::npos)
        << r.err;
    uint64_t total = 2 * 196662 + 54 + 768 * static_cast<uint64_t>(drawn(10).height);
    char commas[32];
    EXPECT_NE(r.err.find(std::string("moxcv: 3 files, ") + moxcv::with_commas(total, commas) + " bytes, into out, in "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
  }
}

// --png-smallest: PNG files that show the same pictures (read back by
// libpng), smaller in all than without it, the same at every job count;
// with --full-range too; BMP files as without it.
TEST(RunOptions, SmallestPng) {
  Scene s;
  const std::vector<std::string> entries = {"-e", "0,1,10,42,200,434", "d"};
  for (const char* flag : {"b0", "b1"}) {
    std::vector<std::string> plain = {"-f", "png"}, smallest = {"--png-smallest", "-f", "png"};
    plain.insert(plain.end(), entries.begin(), entries.end());
    smallest.insert(smallest.end(), entries.begin(), entries.end());
    plain.push_back(flag);
    smallest.push_back(flag);
    s.clear();
    ASSERT_EQ(s.run(plain).status, 0);
    size_t plain_bytes = 0;
    for (int n : {0, 1, 10, 42, 200, 434}) plain_bytes += s.read(name_of(n, "png")).size();
    std::vector<std::vector<uint8_t>> first;
    for (const char* jobs : {"1", "3"}) {
      s.clear();
      CommandResult r = s.run_jobs(jobs, smallest);
      ASSERT_EQ(r.out, countdown(5) + kCompleted) << r.err;
      size_t bytes = 0;
      std::vector<std::vector<uint8_t>> files;
      for (int n : {0, 1, 10, 42, 200, 434}) {
        const moxcv_tools::SamplePicture& p = drawn(n);
        files.push_back(s.read(name_of(n, "png")));
        bytes += files.back().size();
        EXPECT_EQ(check_png_shows(files.back(), flag[1] == '1', p.expected, p.height), "") << n << " " << flag;
      }
      EXPECT_LT(bytes, plain_bytes) << flag;
      if (first.empty()) first = files;
      EXPECT_TRUE(files == first) << flag << " -j " << jobs;
    }
  }
  s.clear();
  ASSERT_EQ(s.run({"--png-smallest", "--full-range", "-f", "png", "d", "42"}).status, 0);
  EXPECT_EQ(check_png_shows(s.read("mox042.png"), false, drawn(42).expected, drawn(42).height, true), "");
  ASSERT_EQ(s.run({"--png-smallest", "d", "42"}).status, 0);
  const std::vector<uint8_t> bmp = s.read("mox042.bmp");
  ASSERT_EQ(s.run({"d", "42"}).status, 0);
  EXPECT_EQ(bmp, s.read("mox042.bmp"));
}

// --full-range: BMP and PNG bytes 8c + c / 4 (white 255), the half-width
// average taken of those bytes; PIC files as without it; every job count
// alike. Read back by the tests' own BMP reader, libpng and PIC decoder.
TEST(RunOptions, FullRangeColour) {
  Scene s;
  struct Case {
    std::vector<std::string> args;
    const char* ext;
    bool half;
  } cases[] = {
      {{"--full-range", "-e", "0,1,10,42,434", "d", "b0"}, "bmp", false},
      {{"--full-range", "-e", "0,1,10,42,434", "d", "b1"}, "bmp", true},
      {{"--full-range", "-f", "png", "-e", "0,1,10,42,434", "d", "b0"}, "png", false},
      {{"--full-range", "-f", "png", "-e", "0,1,10,42,434", "d", "b1"}, "png", true},
  };
  for (const Case& c : cases)
    for (const char* jobs : {"1", "3"}) {
      s.clear();
      CommandResult r = s.run_jobs(jobs, c.args);
      ASSERT_EQ(r.out, countdown(4) + kCompleted) << r.err;
      for (int n : {0, 1, 10, 42, 434}) {
        const moxcv_tools::SamplePicture& p = drawn(n);
        const std::vector<uint8_t> file = s.read(name_of(n, c.ext));
        if (c.ext[1] == 'n')
          EXPECT_EQ(check_png_shows(file, c.half, p.expected, p.height, true), "") << n << " " << c.args.back();
        else
          EXPECT_EQ(check_shows(file, false, c.half, p.expected, p.height, true), "") << n << " " << c.args.back();
      }
    }
  // White is 255, not 248.
  std::vector<BuildEntry> white(1);
  white[0].decoded.assign(moxcv_tools::kEntryBytes, 0xFF);
  Scene w(moxcv_testing::build_archive(white));
  ASSERT_EQ(w.run({"--full-range", "d", "0"}).status, 0);
  const std::vector<uint8_t> bmp = w.read("mox000.bmp");
  EXPECT_EQ(bmp[54], 255);
  EXPECT_EQ(bmp[54 + 1], 255);
  // PIC is the same file either way.
  for (const char* flag : {"p0", "p1"}) {
    s.clear();
    ASSERT_EQ(s.run({"--full-range", "d", "42", flag}).status, 0);
    const std::vector<uint8_t> full = s.read("mox042.pic");
    ASSERT_EQ(s.run({"d", "42", flag}).status, 0);
    EXPECT_EQ(full, s.read("mox042.pic")) << flag;
  }
}
