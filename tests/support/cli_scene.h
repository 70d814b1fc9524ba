// The command run as users run it, in scenes of its own: a drive holding
// a small archive of sample pictures, a working directory, and checks of
// what the files left there show.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_fixture.h"
#include "compose/compose.h"
#include "file_io.h"
#include "image_check.h"
#include "run_command.h"
#include "sample_pictures.h"
#include "temp_dir.h"

namespace cli_scene {

namespace fs = std::filesystem;
using moxcv::BuildEntry;

inline const std::string kCompleted = "\ncompleted.\n";

// Sample pictures for a few entries; every other slot shares entry 0 (below
// 10) or entry 10, so each slot composes the way its number says.
inline std::vector<BuildEntry> small_archive() {
  std::vector<BuildEntry> entries(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) entries[n].same_as = moxcv::is_full_screen(n) ? 0 : 10;
  for (int n : {0, 1, 7, 9, 10, 11, 42, 434}) {
    entries[n].same_as = -1;
    entries[n].decoded = moxcv_tools::sample_picture(n).entry;
  }
  entries[42].fill = 3;
  return entries;
}

inline const std::vector<uint8_t>& small_archive_bytes() {
  static const std::vector<uint8_t> bytes = moxcv_testing::build_archive(small_archive());
  return bytes;
}

struct Scene {
  TempDir dir;
  std::string drive, work;
  explicit Scene(const std::vector<uint8_t>& archive = small_archive_bytes()) {
    drive = dir / "drive";
    work = dir / "work";
    fs::create_directories(drive + "/mox");
    fs::create_directories(work);
    EXPECT_TRUE(moxcv_testing::write_file(drive + "/mox/pic.pak", archive));
  }
  // An empty working directory, for the next run.
  void clear() const {
    fs::remove_all(work);
    fs::create_directories(work);
  }
  // How run() runs the command, for a test that sets more.
  CommandOptions options() const {
    CommandOptions o;
    o.cwd = work;
    o.env = {"MOXCV_DRIVE_D=" + drive};
    return o;
  }
  CommandResult run(const std::vector<std::string>& args, long limit = -1) {
    return run_moxcv(args, work, drive, limit);
  }
  // run() with -j JOBS in front of the arguments.
  CommandResult run_jobs(const char* jobs, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-j", jobs};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint8_t> read(const std::string& name) const {
    std::vector<uint8_t> b;
    EXPECT_TRUE(moxcv_testing::read_file(work + "/" + name, b)) << name;
    return b;
  }
};

// What the sample maker drew for slot n of small_archive(): its own
// picture, or that of the entry it shares.
inline const moxcv_tools::SamplePicture& drawn(int n) {
  static std::map<int, moxcv_tools::SamplePicture> pictures;
  static const std::set<int> own = {0, 1, 7, 9, 10, 11, 42, 434};
  int source = own.count(n) ? n : moxcv::is_full_screen(n) ? 0 : 10;
  if (!pictures.count(source)) pictures[source] = moxcv_tools::sample_picture(source);
  return pictures[source];
}

// Empty if the file shows slot n's picture, read by the tests' own BMP
// reader or PIC decoder; else what is wrong.
inline std::string shows_entry(const std::vector<uint8_t>& file, int n, bool pic, bool half) {
  const moxcv_tools::SamplePicture& p = drawn(n);
  return check_shows(file, pic, half, p.expected, p.height);
}

inline std::string countdown(int from) {
  std::string s;
  char buf[16];
  for (int i = from; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%3d\r", i);
    s += buf;
  }
  return s;
}


using Files = std::vector<std::string>;


}  // namespace cli_scene
