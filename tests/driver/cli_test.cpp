// The command as users run it: the real binary, in a scratch directory, on
// archives built for each case. Checks standard output byte for byte, the
// exit status and exactly which files are left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "archive_fixture.h"
#include "file_io.h"
#include "compose/compose.h"
#include "damaged_archives.h"
#include "image_check.h"
#include "run_command.h"
#include "sample_pictures.h"
#include "temp_dir.h"
#include "cli_scene.h"

using namespace cli_scene;
using moxcv::BuildEntry;
namespace fs = std::filesystem;


TEST(Cli, UsageWithFewerThanTwoArguments) {
  Scene s;
  // Standard error says first what is missing, then where the help is.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "moxcv: missing DRIVE and NO: moxcv DRIVE NO [FLAG], as in moxcv d 42\nmoxcv: see 'moxcv --help'\n"},
      {{"d"}, "moxcv: missing NO after DRIVE: an entry number, 0 to 434, or '*' for all\nmoxcv: see 'moxcv --help'\n"},
      {{"-e", "1-3"}, "moxcv: missing DRIVE: moxcv -e LIST DRIVE [FLAG]\nmoxcv: see 'moxcv --help'\n"},
  };
  for (const Case& c : cases) {
    CommandResult r = s.run(c.args);
    EXPECT_EQ(r.out, "moxcv [drive] [no] [flag]\n  no:0-434  flag:b0|b1|p0|p1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(s.files().empty());
}

TEST(Cli, OneEntryWithEachFlag) {
  Scene s;
  struct Case {
    std::vector<std::string> args;
    std::string file;
    bool pic;
    int half;
  } cases[] = {
      {{"d", "42"}, "mox042.bmp", false, 0},         {{"d", "42", "b0"}, "mox042.bmp", false, 0},
      {{"d", "042", "b1"}, "mox042.bmp", false, 1},  {{"d:\\x", "7", "p0"}, "mox007.pic", true, 0},
      {{"d", "+7", "p1"}, "mox007.pic", true, 1},    {{"d", "0x1F", "p"}, "mox000.pic", true, 0},
      {{"d", "434", "x1"}, "mox434.bmp", false, 1},  {{"D", "9abc", "P1"}, "mox009.bmp", false, 1},
      {{"d", "10", ""}, "mox010.bmp", false, 0},     {{"d", "11", "p1", "b0"}, "mox011.pic", true, 1},
  };
  for (const Case& c : cases) {
    fs::remove_all(s.work);
    fs::create_directories(s.work);
    CommandResult r = s.run(c.args);
    EXPECT_EQ(r.out, "  0\r" + kCompleted) << c.file;
    EXPECT_EQ(r.status, 0) << c.file;
    ASSERT_EQ(s.files(), Files{c.file});
    int n = std::stoi(c.file.substr(3, 3));
    EXPECT_EQ(shows_entry(s.read(c.file), n, c.pic, c.half), "") << c.file;
  }
}

TEST(Cli, AllEntriesCountDownAndWriteEveryFile) {
  Scene s;
  CommandResult r = s.run({"d", "*x", "p1"});
  EXPECT_EQ(r.out, countdown(434) + kCompleted);
  EXPECT_EQ(r.status, 0);
  Files files = s.files();
  ASSERT_EQ(files.size(), 435u);
  EXPECT_EQ(files.front(), "mox000.pic");
  EXPECT_EQ(files.back(), "mox434.pic");
  for (int n : {0, 9, 10, 123, 434}) {
    char name[16];
    std::snprintf(name, sizeof name, "mox%03d.pic", n);
    EXPECT_EQ(shows_entry(s.read(name), n, true, true), "") << name;
  }
}

TEST(Cli, RefusalsComeInTheirOrder) {
  Scene s;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"q", "435"}, "not exist.\n"},  // the range test comes before the drive
      {{"q", "-1"}, "not exist.\n"},
      {{"q", "abc"}, "not exist.\n"},
      {{"q", "99999999999"}, "not exist.\n"},
      {{"q", "1"}, "file open error.[q:\\mox\\pic.pak]\n"},
      {{"", "1"}, "file open error.[]\n"},
      {{"?", "1"}, "file open error.[?:\\mox\\pic.pak]\n"},
  };
  for (const Case& c : cases) {
    CommandResult r = s.run(c.args);
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_TRUE(s.files().empty());
}

TEST(Cli, DriveMappingFindsTheArchiveInAnyCase) {
  TempDir dir;
  fs::create_directories(dir / "cd/MOX");
  fs::create_directories(dir / "work");
  moxcv_testing::write_file(dir / "cd/MOX/PIC.PAK", small_archive_bytes());
  CommandResult r = run_moxcv({"d", "1"}, dir / "work", dir / "cd");
  EXPECT_EQ(r.out, "  0\r" + kCompleted);

  // Without MOXCV_DRIVE_D, Wine's dosdevices name the drive.
  fs::create_directories(dir / "prefix/dosdevices");
  fs::create_symlink(dir / "cd", dir / "prefix/dosdevices/e:");
  CommandOptions o;
  o.cwd = dir / "work";
  o.env = {"WINEPREFIX=" + (dir / "prefix")};
  r = run_command({MOXCV_BINARY, "E", "1"}, o);
  EXPECT_EQ(r.out, "  0\r" + kCompleted);
  r = run_command({MOXCV_BINARY, "f", "1"}, o);
  EXPECT_EQ(r.out, "file open error.[f:\\mox\\pic.pak]\n");
  EXPECT_NE(r.err.find("dosdevices/f:"), std::string::npos) << r.err;  // one line naming what was tried
}

TEST(Cli, DamagedArchivesStopWithAReadErrorAndKeepEarlierFiles) {
  const std::vector<uint8_t> good = small_archive_bytes();
  const uint32_t entry1 = moxcv_testing::slot_offset(good, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  auto with = [&](auto change) {
    std::vector<uint8_t> v = good;
    change(v);
    return v;
  };
  const std::string read_error = "file read error.[d:\\mox\\pic.pak]\n";
  std::vector<Case> cases = {
      {"slot 1 past the end", with([&](auto& v) { moxcv_testing::put_u32le_at(v, 4, static_cast<uint32_t>(v.size()) + 1); }), read_error},
      {"slot 1 at the last byte", with([&](auto& v) { moxcv_testing::put_u32le_at(v, 4, static_cast<uint32_t>(v.size()) - 1); }), read_error},
      {"entry 1 all fill", with([&](auto& v) { v.resize(entry1); v.resize(entry1 + 40, 0xFF); }), read_error},
      {"entry 1 cut early", with([&](auto& v) { v.resize(entry1 + 4 + 1000); }), read_error},
      // Entries are stored in slot order: entry 7's offset ends entry 1's stream.
      {"entry 1 cut near its end", with([&](auto& v) { v.resize(moxcv_testing::slot_offset(good, 7) - 3); }), read_error},
      {"entry 1 too large", with([&](auto& v) { moxcv_testing::put_u32le_at(v, entry1, 0x7FFFFFF0); }), read_error},
      {"entry 1 of size 0", with([&](auto& v) { moxcv_testing::put_u32le_at(v, entry1, 0); }), "insufficient memory!\n"},
  };
  for (const Case& c : cases) {
    Scene s(c.bytes);
    // An earlier file of the failing entry's name survives.
    moxcv_testing::write_file(s.work + "/mox001.bmp", {'o', 'l', 'd'});
    CommandResult r = s.run({"d", "*"});
    EXPECT_EQ(r.out, "434\r433\r" + c.message) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(s.files(), (Files{"mox000.bmp", "mox001.bmp"})) << c.what;
    EXPECT_EQ(shows_entry(s.read("mox000.bmp"), 0, false, false), "") << c.what;
    EXPECT_EQ(s.read("mox001.bmp"), (std::vector<uint8_t>{'o', 'l', 'd'})) << c.what;
  }
  Scene empty(std::vector<uint8_t>{});
  CommandResult r = empty.run({"d", "5"});
  EXPECT_EQ(r.out, "  0\r" + read_error);
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, AFullDiskIsAWriteErrorAndLeavesNoPartialFile) {
  Scene s;
  moxcv_testing::write_file(s.work + "/mox000.bmp", {'o', 'l', 'd'});
  // Room for a few PIC files but not for a 393,270-byte bitmap.
  CommandResult r = s.run({"d", "0"}, 100000);
  EXPECT_EQ(r.out, "  0\rfile write error.[mox000.bmp]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s.files(), Files{"mox000.bmp"});
  EXPECT_EQ(s.read("mox000.bmp"), (std::vector<uint8_t>{'o', 'l', 'd'}));

  // The limit is per file: an all-black entry 0 (a 21-byte PIC file) fits,
  // entry 1 does not, and entry 0's file stays complete.
  std::vector<BuildEntry> entries = small_archive();
  entries[0].decoded.assign(moxcv_tools::kEntryBytes, 0);
  const std::vector<uint8_t> archive = moxcv_testing::build_archive(entries);
  Scene t(archive);
  r = t.run({"d", "*", "p0"}, 1000);
  EXPECT_EQ(r.out, "434\r433\rfile write error.[mox001.pic]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(t.files(), Files{"mox000.pic"});
  EXPECT_EQ(check_shows(t.read("mox000.pic"), true, false, std::vector<uint16_t>(512 * 256, 0), 256), "");
}

TEST(Cli, OutputNamesThatCannotBeCreated) {
  Scene s;
  fs::create_directory(s.work + "/mox042.bmp");
  CommandResult r = s.run({"d", "42"});
  EXPECT_EQ(r.out, "  0\rfile create errror.[mox042.bmp]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_directory(s.work + "/mox042.bmp"));
  EXPECT_EQ(s.files(), Files{"mox042.bmp"});
}

TEST(Cli, ReadOnlyFilesAndDirectoriesCannotBeWritten) {
  // Runs as nobody when the tests run as root, for whom nothing is read-only.
  Scene s;
  for (const std::string& d : {s.dir.path, s.drive, s.drive + "/mox", s.work}) chmod(d.c_str(), 0777);
  chmod((s.drive + "/mox/pic.pak").c_str(), 0644);
  moxcv_testing::write_file(s.work + "/mox007.pic", {'r', 'o'});
  chmod((s.work + "/mox007.pic").c_str(), 0444);
  CommandResult r = run_moxcv({"d", "7", "p0"}, s.work, s.drive, -1, true);
  EXPECT_EQ(r.out, "  0\rfile create errror.[mox007.pic]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s.read("mox007.pic"), (std::vector<uint8_t>{'r', 'o'}));

  chmod(s.work.c_str(), 0555);
  r = run_moxcv({"d", "42"}, s.work, s.drive, -1, true);
  EXPECT_EQ(r.out, "  0\rfile create errror.[mox042.bmp]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(s.files(), Files{"mox007.pic"});
}

TEST(Cli, ExistingFilesAndLinksAreReplacedNotWrittenThrough) {
  Scene s;
  moxcv_testing::write_file(s.work + "/mox007.bmp", {'o', 'l', 'd'});
  moxcv_testing::write_file(s.dir / "target", {'k', 'e', 'e', 'p'});
  fs::create_symlink(s.dir / "target", s.work + "/mox009.bmp");
  // Files that look like temporary ones are someone else's: left alone.
  moxcv_testing::write_file(s.work + "/mox010.bmp.tmp", {'m', 'i', 'n', 'e'});
  moxcv_testing::write_file(s.work + "/.mox010.bmp.abc123.tmp", {'o', 't', 'h', 'e', 'r'});
  for (const char* n : {"7", "7", "9", "10"}) {
    CommandResult r = s.run({"d", n});
    EXPECT_EQ(r.out, "  0\r" + kCompleted);
  }
  EXPECT_EQ(s.files(), (Files{".mox010.bmp.abc123.tmp", "mox007.bmp", "mox009.bmp", "mox010.bmp", "mox010.bmp.tmp"}));
  EXPECT_EQ(s.read("mox010.bmp.tmp"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(s.read(".mox010.bmp.abc123.tmp"), (std::vector<uint8_t>{'o', 't', 'h', 'e', 'r'}));
  EXPECT_EQ(shows_entry(s.read("mox007.bmp"), 7, false, false), "");
  EXPECT_FALSE(fs::is_symlink(s.work + "/mox009.bmp"));
  std::vector<uint8_t> target;
  moxcv_testing::read_file(s.dir / "target", target);
  EXPECT_EQ(target, (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

// Also at several jobs: files appear strictly in order, so what is left is
// always mox000 up to some entry, each whole.
TEST(Cli, AnInterruptedRunLeavesOnlyCompleteFiles) {
  Scene s;
  for (const char* jobs : {"1", "2", "4"})
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    for (int ms : {5, 30, 80, 150}) {
      fs::remove_all(s.work);
      fs::create_directories(s.work);
      CommandOptions o;
      o.cwd = s.work;
      o.env = {"MOXCV_DRIVE_D=" + s.drive};
      o.kill_after_ms = ms;
      o.kill_signal = signal;
      CommandResult r = run_command({MOXCV_BINARY, "-j", jobs, "d", "*"}, o);
      int expect = 0;
      for (const std::string& name : s.files()) {
        // Only SIGKILL, which nothing can catch, may leave this run's own
        // hidden temporary file.
        if (signal == SIGKILL && name.starts_with(".mox") && name.ends_with(".tmp")) continue;
        ASSERT_EQ(name.size(), 10u) << name << " left after signal " << signal;
        std::vector<uint8_t> b = s.read(name);
        ASSERT_GE(b.size(), 54u) << name;
        ASSERT_EQ(b[2] | b[3] << 8 | b[4] << 16, static_cast<int>(b.size())) << name << " is cut short";
        ASSERT_EQ(shows_entry(b, std::stoi(name.substr(3, 3)), false, false), "") << name;
        ASSERT_EQ(std::stoi(name.substr(3, 3)), expect++) << name << ": a file out of order, -j " << jobs;
      }
    }
  }
  fs::remove_all(s.work);
  fs::create_directories(s.work);
  CommandResult r = s.run({"d", "*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(s.files().size(), 435u);  // and no temporary file left over
}

// Several jobs give exactly what one thread gives: standard output, status
// and every file, on a sound archive with every writer and on every
// damaged one (a failing entry keeps every earlier file, and no later one
// is made).
TEST(Cli, ParallelRunsGiveWhatOneThreadGives) {
  auto outcome = [](Scene& s, std::vector<std::string> args) {
    fs::remove_all(s.work);
    fs::create_directories(s.work);
    CommandResult r = s.run(args);
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::string& name : s.files()) files[name] = s.read(name);
    return std::make_tuple(r.out, r.status, files);
  };
  Scene s;
  for (std::vector<std::string> call : {std::vector<std::string>{"d", "*"}, {"d", "*", "p1"}, {"-f", "png", "d", "*", "b1"},
                                        {"d", "5", "p0"}}) {
    std::vector<std::string> one = {"-j", "1"}, many = {"-j", "5"};
    one.insert(one.end(), call.begin(), call.end());
    many.insert(many.end(), call.begin(), call.end());
    auto a = outcome(s, one), b = outcome(s, many);
    EXPECT_EQ(std::get<1>(a), 0) << call[1];
    EXPECT_TRUE(a == b) << call.back();
  }
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives()) {
    Scene d(c.archive);
    std::vector<std::string> one = {"-j", "1"}, many = {"-j", "4"};
    one.insert(one.end(), c.args.begin(), c.args.end());
    many.insert(many.end(), c.args.begin(), c.args.end());
    auto a = outcome(d, one), b = outcome(d, many);
    EXPECT_EQ(std::get<0>(a), c.out) << c.what;
    EXPECT_TRUE(a == b) << c.what;
  }
}

// Where files cannot be written ahead they wait in memory, a few at most:
// into a directory the run makes itself (nothing can be written ahead of
// the first entry), and over old files with a second link, which are
// rewritten in place at their turn (every entry). Either way a run of many
// jobs leaves what a one-thread run leaves, the other links included.
TEST(Cli, ParallelRunsHoldingFilesInMemoryGiveWhatOneThreadGives) {
  Scene s;
  auto outcome = [&](const std::string& jobs, const std::vector<std::string>& call, bool linked) {
    fs::remove_all(s.work);
    fs::create_directories(s.work + "/links");
    if (linked)
      for (int n = 0; n < 435; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "mox%03d.bmp", n);
        moxcv_testing::write_file(s.work + "/" + name, {'o', 'l', 'd'});
        fs::create_hard_link(s.work + "/" + name, s.work + "/links/" + name);
      }
    std::vector<std::string> args = {"-j", jobs};
    args.insert(args.end(), call.begin(), call.end());
    CommandResult r = s.run(args);
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(s.work))
      if (e.is_regular_file()) {
        std::string name = fs::relative(e.path(), s.work).string();
        files[name] = s.read(name);
      }
    return std::make_tuple(r.out, r.status, files);
  };
  struct Case {
    std::vector<std::string> call;
    bool linked;
    size_t files;
  } cases[] = {
      {{"-o", "new/dir", "d", "*", "b1"}, false, 435},
      {{"d", "*"}, true, 870},
  };
  for (const Case& c : cases) {
    auto one = outcome("1", c.call, c.linked);
    EXPECT_EQ(std::get<1>(one), 0) << c.call[1];
    EXPECT_EQ(std::get<2>(one).size(), c.files) << c.call[1];
    if (c.linked) {
      EXPECT_EQ(std::get<2>(one)["links/mox042.bmp"], std::get<2>(one)["mox042.bmp"]);
    }
    for (const char* jobs : {"2", "4", "8"}) {
      EXPECT_TRUE(outcome(jobs, c.call, c.linked) == one) << c.call[1] << " -j " << jobs;
    }
  }
}

// Messages that cannot reach standard output are a failure, said on
// standard error.
TEST(Cli, LostStandardOutputIsAFailure) {
  Scene s;
  for (std::string to : {"/dev/full", "-"}) {
    CommandOptions o;
    o.cwd = s.work;
    o.env = {"MOXCV_DRIVE_D=" + s.drive};
    o.stdout_path = to;
    CommandResult r = run_command({MOXCV_BINARY, "d", "42"}, o);
    EXPECT_EQ(r.status, 1) << to;
    EXPECT_NE(r.err.find("moxcv: write error on standard output"), std::string::npos) << to << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The countdown shows before its entry is worked on: killed as soon as the
// first file is there, the run has already said so.
TEST(Cli, TheCountdownIsFlushedBeforeEachEntry) {
  Scene s;
  CommandOptions o;
  o.cwd = s.work;
  o.env = {"MOXCV_DRIVE_D=" + s.drive};
  o.kill_when_exists = s.work + "/mox000.bmp";
  o.kill_signal = SIGKILL;
  CommandResult r = run_command({MOXCV_BINARY, "d", "*"}, o);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  ASSERT_TRUE(r.out.starts_with("434\r")) << r.out;
  EXPECT_TRUE(countdown(434).starts_with(r.out)) << r.out;
}

// A signal ignored when the run started (nohup) does not stop it.
TEST(Cli, AnIgnoredHangupStaysIgnored) {
  Scene s;
  CommandOptions o;
  o.cwd = s.work;
  o.env = {"MOXCV_DRIVE_D=" + s.drive};
  o.ignored_signals = {SIGHUP};
  o.kill_when_exists = s.work + "/mox000.bmp";
  o.kill_signal = SIGHUP;
  CommandResult r = run_command({MOXCV_BINARY, "d", "*"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, countdown(434) + kCompleted);
}

// Replacing a file keeps what opening it with "wb" keeps: its mode, its
// owner, its other hard links; a dangling link is replaced, never followed.
TEST(Cli, ReplacedFilesKeepWhatWbKeeps) {
  Scene s;
  const std::string bmp = s.work + "/mox042.bmp";
  moxcv_testing::write_file(bmp, {'o', 'l', 'd'});
  chmod(bmp.c_str(), 0640);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(bmp.c_str(), 65534, 65534), 0);
  }
  moxcv_testing::write_file(s.work + "/mox007.bmp", {'o', 'l', 'd'});
  ASSERT_EQ(link((s.work + "/mox007.bmp").c_str(), (s.dir / "other-name").c_str()), 0);
  fs::create_symlink(s.dir / "nowhere", s.work + "/mox009.bmp");
  for (const char* n : {"42", "7", "9"}) EXPECT_EQ(s.run({"d", n}).out, "  0\r" + kCompleted);

  struct stat st;
  ASSERT_EQ(stat(bmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  EXPECT_EQ(shows_entry(s.read("mox042.bmp"), 42, false, false), "");

  std::vector<uint8_t> other;
  ASSERT_TRUE(moxcv_testing::read_file(s.dir / "other-name", other));
  EXPECT_EQ(shows_entry(other, 7, false, false), "");  // the other link sees the new picture
  EXPECT_EQ(other, s.read("mox007.bmp"));

  EXPECT_FALSE(fs::is_symlink(s.work + "/mox009.bmp"));
  EXPECT_FALSE(fs::exists(s.dir / "nowhere"));
  EXPECT_EQ(shows_entry(s.read("mox009.bmp"), 9, false, false), "");
  EXPECT_EQ(s.files(), (Files{"mox007.bmp", "mox009.bmp", "mox042.bmp"}));
}

// Where no new file may be made but the old one may be written, it is
// rewritten in place, as "wb" would: an unwritable directory, and a sticky
// one that belongs to someone else, holding someone else's file.
TEST(Cli, WritableFilesInClosedDirectoriesAreRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up files of another user";
  for (mode_t dir_mode : {0555, 01777}) {
    Scene s;
    for (const std::string& d : {s.dir.path, s.drive, s.drive + "/mox"}) chmod(d.c_str(), 0755);
    chmod((s.drive + "/mox/pic.pak").c_str(), 0644);
    moxcv_testing::write_file(s.work + "/mox042.pic", {'o', 'l', 'd'});
    chmod((s.work + "/mox042.pic").c_str(), 0666);
    chmod(s.work.c_str(), dir_mode);
    CommandResult r = run_moxcv({"d", "42", "p0"}, s.work, s.drive, -1, true);
    EXPECT_EQ(r.out, "  0\r" + kCompleted) << std::oct << dir_mode;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(shows_entry(s.read("mox042.pic"), 42, true, false), "") << std::oct << dir_mode;
    struct stat st;
    ASSERT_EQ(stat((s.work + "/mox042.pic").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // still root's file
    EXPECT_EQ(s.files(), Files{"mox042.pic"});
    chmod(s.work.c_str(), 0755);
  }
}

// Two runs converting into one directory at once never disturb each other.
TEST(Cli, ConcurrentRunsInOneDirectoryBothFinishWhole) {
  Scene s;
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(s.work);
    fs::create_directories(s.work);
    CommandResult a, b;
    std::thread other([&] { b = s.run({"d", "*"}); });
    a = s.run({"d", "*"});
    other.join();
    ASSERT_EQ(a.status, 0) << round << a.out;
    ASSERT_EQ(b.status, 0) << round << b.out;
    Files files = s.files();
    ASSERT_EQ(files.size(), 435u) << round;
    for (int n : {0, 9, 10, 42, 433, 434}) {
      char name[16];
      std::snprintf(name, sizeof name, "mox%03d.bmp", n);
      ASSERT_EQ(shows_entry(s.read(name), n, false, false), "") << round << " " << name;
    }
    for (const std::string& name : files) {
      std::vector<uint8_t> b = s.read(name);
      ASSERT_GE(b.size(), 54u) << name;
      ASSERT_EQ(b[2] | b[3] << 8 | b[4] << 16, static_cast<int>(b.size())) << round << " " << name << " is cut short";
    }
  }
}

// A drive variable that is set is the only place looked at for its letter.
TEST(Cli, ASetDriveVariableIsTheOnlyPlaceLookedAt) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "cd/mox");
  fs::create_directories(dir / "work");
  moxcv_testing::write_file(dir / "cd/mox/pic.pak", small_archive_bytes());
  fs::create_directories(dir / "prefix/dosdevices");
  fs::create_symlink(dir / "cd", dir / "prefix/dosdevices/d:");
  CommandOptions o;
  o.cwd = dir / "work";
  o.env = {"WINEPREFIX=" + (dir / "prefix"), "MOXCV_DRIVE_D=" + (dir / "empty")};
  CommandResult r = run_command({MOXCV_BINARY, "d", "1"}, o);
  EXPECT_EQ(r.out, "file open error.[d:\\mox\\pic.pak]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir / "empty"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("dosdevices"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}
