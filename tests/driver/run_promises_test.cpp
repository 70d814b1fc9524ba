// What the README promises of every run, whatever the number of jobs: an
// interrupt ends it as the signal would, a failure (a full disk) ends it
// as it ends one thread, pictures are never readable by more people than
// the final file allows, an old file keeps its owner, a file rewritten in
// place is never torn by a second run, standard descriptors that were
// closed never receive a picture, memory that fails from the start is a
// message, and hostile archives cost what the README says.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <tuple>

#include "cli_scene.h"
#include "damaged_archives.h"

using namespace cli_scene;
using Files = std::vector<std::string>;

namespace {

// The busy sample archive (photograph-like pictures): slow enough to
// interrupt while many entries are in flight. Drawn once.
const std::string& busy_drive() {
  static TempDir dir;
  static const std::string drive = [] {
    CommandOptions o;
    CommandResult r = run_command({MOXCV_MAKE_SAMPLE, dir.path, "--busy"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir.path;
  }();
  return drive;
}

std::string name_of(int n, const std::string& ext) {
  char name[16];
  std::snprintf(name, sizeof name, "mox%03d.%s", n, ext.c_str());
  return name;
}

// A BMP, PIC or PNG file that ends where its format says it does.
bool looks_whole(const std::vector<uint8_t>& b, const std::string& ext) {
  if (ext == "bmp") return b.size() >= 54 && static_cast<size_t>(b[2] | b[3] << 8 | b[4] << 16) == b.size();
  if (ext == "png") {
    static const uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return b.size() > 20 && std::equal(std::end(kEnd) - 12, std::end(kEnd), b.end() - 12);
  }
  return b.size() >= 13 && b[0] == 'P' && b[1] == 'I' && b[2] == 'C';
}

// Everything a run left in a directory: names and bytes.
std::map<std::string, std::vector<uint8_t>> contents(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      std::vector<uint8_t> b;
      moxcv_testing::read_file(e.path().string(), b);
      files[fs::relative(e.path(), dir).string()] = b;
    }
  return files;
}

// A tmpfs of `kib` KiB mounted on `dir` for the test's life (root only).
struct SmallDisk {
  std::string dir;
  bool mounted = false;
  SmallDisk(const std::string& at, int kib) : dir(at) {
    fs::create_directories(dir);
    std::string options = "size=" + std::to_string(kib) + "k";
    mounted = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) umount(dir.c_str());
  }
  void clear() const {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  }
};

}  // namespace

// Sent while entries are in flight, at every job count and with every
// writer, an interrupt ends the run: killed by that signal (a shell says
// 130, 143 or 129), the files named so far complete and in order, and no
// temporary file left.
TEST(RunPromises, AnInterruptEndsTheRunAtEveryJobCount) {
  const std::string& drive = busy_drive();
  TempDir dir;
  const std::string work = dir / "work";
  struct Format {
    std::vector<std::string> args;
    std::string ext;
  } formats[] = {{{"d", "*", "b0"}, "bmp"}, {{"d", "*", "p0"}, "pic"}, {{"-f", "png", "d", "*", "b1"}, "png"}};
  int stopped = 0, runs = 0;
  for (const char* jobs : {"1", "2", "8", "64"})
    for (const Format& format : formats)
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove_all(work);
        fs::create_directories(work);
        CommandOptions o;
        o.cwd = work;
        o.env = {"MOXCV_DRIVE_D=" + drive};
        o.kill_when_exists = work + "/" + name_of(3, format.ext);
        o.kill_signal = signal;
        std::vector<std::string> argv = {MOXCV_BINARY, "-j", jobs};
        argv.insert(argv.end(), format.args.begin(), format.args.end());
        CommandResult r = run_command(argv, o);
        const std::string what = std::string("-j ") + jobs + " " + format.ext + " signal " + std::to_string(signal);
        ++runs;
        EXPECT_EQ(r.status, 128 + signal) << what << ": the run did not stop; " << r.out.substr(r.out.size() - 20);
        stopped += r.status == 128 + signal;
        EXPECT_EQ(r.out.find("completed."), std::string::npos) << what;
        int expect = 0;
        for (const auto& [name, bytes] : contents(work)) {
          ASSERT_EQ(name, name_of(expect, format.ext)) << what << ": left out of order or a temporary file";
          ASSERT_TRUE(looks_whole(bytes, format.ext)) << what << ": " << name << " is cut short";
          ++expect;
        }
        EXPECT_GE(expect, 3) << what;
        EXPECT_LT(expect, 435) << what;
      }
  EXPECT_EQ(stopped, runs);
}

// A full disk ends a run of many jobs exactly as it ends one thread: the
// files written ahead give their room back and the entry due gets it.
TEST(RunPromises, AFullDiskEndsEveryJobCountAlike) {
  TempDir dir;
  SmallDisk disk(dir / "disk", 1024);
  if (!disk.mounted) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  Scene s;
  const std::vector<std::vector<std::string>> calls = {
      {"d", "*", "b0"}, {"d", "*", "p0"}, {"-f", "png", "d", "*", "b1"}, {"-o", "deep/er", "d", "*", "p1"}};
  for (const std::vector<std::string>& call : calls) {
    std::tuple<std::string, int, std::map<std::string, std::vector<uint8_t>>> one;
    for (const char* jobs : {"1", "2", "8"}) {
      disk.clear();
      std::vector<std::string> argv = {MOXCV_BINARY, "-j", jobs};
      argv.insert(argv.end(), call.begin(), call.end());
      CommandOptions o;
      o.cwd = disk.dir;
      o.env = {"MOXCV_DRIVE_D=" + s.drive};
      CommandResult r = run_command(argv, o);
      auto outcome = std::make_tuple(r.out, r.status, contents(disk.dir));
      if (jobs == std::string("1")) {
        one = outcome;
        EXPECT_EQ(r.status, 1) << call[2] << ": the disk was meant to fill";
        EXPECT_GT(std::get<2>(one).size(), 1u) << call[2];
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(std::get<0>(outcome), std::get<0>(one)) << call[2] << " -j " << jobs;
        EXPECT_EQ(std::get<1>(outcome), std::get<1>(one)) << call[2] << " -j " << jobs;
        EXPECT_TRUE(std::get<2>(outcome) == std::get<2>(one))
            << call[2] << " -j " << jobs << ": " << std::get<2>(outcome).size() << " files, not "
            << std::get<2>(one).size();
      }
    }
  }
}

// A slot that shares the stored entry of the slot before but is of the
// other kind (slot 10, tiled, after slot 9, full-screen), or reaches it
// through other fill bytes, shows what it shows converted alone, at every
// job count and with every writer (PIC uses its picture up, and keeps a
// copy for a run of sharing slots).
TEST(RunPromises, SlotsSharingAnEntryShowWhatTheyShowAlone) {
  std::vector<BuildEntry> entries = small_archive();
  for (int n : {10, 11, 12}) entries[n].same_as = 9;  // tiled slots on a full-screen entry
  entries[8].same_as = 42;                             // a full-screen slot on a tiled entry
  std::vector<uint8_t> archive = moxcv_testing::build_archive(entries);
  // Slot 43 starts inside entry 42's fill bytes: the same stored entry.
  moxcv_testing::put_u32le_at(archive, 4 * 43, moxcv_testing::slot_offset(archive, 42) + 1);
  Scene s(archive);
  for (const char* flag : {"b0", "p0", "p1"}) {
    std::map<int, std::vector<uint8_t>> alone;
    const std::string ext = flag[0] == 'p' ? "pic" : "bmp";
    for (int n : {8, 9, 10, 11, 12, 42, 43, 44}) {
      s.clear();
      ASSERT_EQ(s.run({"-j", "1", "d", std::to_string(n), flag}).status, 0);
      alone[n] = s.read(name_of(n, ext));
    }
    EXPECT_EQ(alone[43], alone[42]) << flag;
    EXPECT_EQ(shows_entry(alone[10], 10, ext == "pic", flag[1] == '1').empty(), false) << "slot 10 shows entry 9 tiled";
    for (const char* jobs : {"1", "3", "8"}) {
      s.clear();
      CommandResult r = s.run({"-j", jobs, "d", "*", flag});
      ASSERT_EQ(r.status, 0) << r.err;
      for (const auto& [n, bytes] : alone) EXPECT_TRUE(s.read(name_of(n, ext)) == bytes) << flag << " -j " << jobs << " slot " << n;
    }
  }
}

// Started with standard input and output (and error) closed, the run
// opens them on the null device first: no picture receives a byte meant
// for standard output, and the lost output is still a failure.
TEST(RunPromises, ClosedStandardDescriptorsNeverReceiveAPicture) {
  Scene s;
  for (std::vector<int> closed : {std::vector<int>{0, 1}, {0, 1, 2}, {0}}) {
    s.clear();
    CommandOptions o = s.options();
    o.closed_descriptors = closed;
    CommandResult r = run_command({MOXCV_BINARY, "-j", "8", "d", "*", "b1"}, o);
    const bool lost = closed.size() > 1;
    EXPECT_EQ(r.status, lost ? 1 : 0) << closed.size();
    if (closed.size() == 2) {
      EXPECT_NE(r.err.find("moxcv: write error on standard output"), std::string::npos) << r.err;
    }
    Files files = s.files();
    ASSERT_EQ(files.size(), 435u) << closed.size();
    for (int n = 0; n < 435; ++n) ASSERT_EQ(shows_entry(s.read(name_of(n, "bmp")), n, false, true), "") << n;
  }
}

// Memory that fails from the process's very first allocation on (before
// the C++ runtime could set any aside for its exceptions) ends every
// command with its message and status 1, never an abort.
TEST(RunPromises, MemoryFailingFromTheStartIsAMessage) {
  if (std::string(MOXCV_NO_MEMORY).empty()) GTEST_SKIP() << "no preload build (the sanitizers replace malloc)";
  Scene s;
  struct Case {
    std::vector<std::string> argv;
    std::string out;
  } cases[] = {
      {{MOXCV_BINARY, "d", "42"}, "insufficient memory!\n"},
      {{MOXCV_BINARY, "-j", "8", "d", "*", "p0"}, "insufficient memory!\n"},
      {{MOXCV_BINARY}, "insufficient memory!\n"},
      {{MOXPAK_BINARY, "list", s.drive + "/mox/pic.pak"}, ""},
  };
  for (const Case& c : cases) {
    CommandOptions o;
    o.cwd = s.work;
    o.env = {"MOXCV_DRIVE_D=" + s.drive, std::string("LD_PRELOAD=") + MOXCV_NO_MEMORY};
    o.kill_when_exists = "/nonexistent";  // run directly, not under the memory meter
    CommandResult r = run_command(c.argv, o);
    EXPECT_EQ(r.status, 1) << c.argv.back() << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.argv.back();
    EXPECT_NE(r.err.find("memory ran out"), std::string::npos) << r.err;
    EXPECT_TRUE(s.files().empty());
  }
}

// A picture being written is never readable by more people than the final
// file: over private old files the temporary files are private too, and a
// new file gets what "wb" gives it (0666 less the umask).
TEST(RunPromises, PrivatePicturesStayPrivateWhileTheyAreWritten) {
  const std::string& drive = busy_drive();
  TempDir dir;
  const std::string work = dir / "work";
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all(work);
    fs::create_directories(work);
    for (int n = 0; n < 435; ++n) {
      moxcv_testing::write_file(work + "/" + name_of(n, "png"), {'o', 'l', 'd'});
      chmod((work + "/" + name_of(n, "png")).c_str(), 0600);
    }
    CommandOptions o;
    o.cwd = work;
    o.env = {"MOXCV_DRIVE_D=" + drive};
    o.umask = 022;
    CommandResult r;
    std::atomic<bool> done{false};
    std::thread run([&] {
      r = run_command({MOXCV_BINARY, "-j", jobs, "-f", "png", "d", "*", "b1"}, o);
      done = true;
    });
    int seen = 0, open_to_others = 0;
    while (!done) {
      for (const auto& e : fs::directory_iterator(work, fs::directory_options::skip_permission_denied)) {
        const std::string name = e.path().filename().string();
        struct stat st;
        if (name[0] != '.' || stat(e.path().c_str(), &st) != 0) continue;
        ++seen;
        if (st.st_mode & 077) ++open_to_others;
      }
    }
    run.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(seen, 0) << "-j " << jobs << ": no temporary file was seen";
    EXPECT_EQ(open_to_others, 0) << "-j " << jobs << " of " << seen;
    for (int n : {0, 42, 434}) {
      struct stat st;
      ASSERT_EQ(stat((work + "/" + name_of(n, "png")).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << n;
    }
  }
  // New files: what the umask leaves of 0666.
  Scene s;
  for (int mask : {022, 077, 0}) {
    s.clear();
    CommandOptions o = s.options();
    o.umask = mask;
    ASSERT_EQ(run_command({MOXCV_BINARY, "d", "42"}, o).status, 0);
    struct stat st;
    ASSERT_EQ(stat((s.work + "/mox042.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~static_cast<unsigned>(mask)) << std::oct << mask;
  }
}

// A writable file of another user in one's own folder keeps its owner, as
// with "wb": a new file could not be given it, so the old one is rewritten
// in place.
TEST(RunPromises, AnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up files of another user";
  Scene s;
  for (const std::string& d : {s.dir.path, s.drive, s.drive + "/mox"}) chmod(d.c_str(), 0755);
  chmod((s.drive + "/mox/pic.pak").c_str(), 0644);
  ASSERT_EQ(chown(s.work.c_str(), 65534, 65534), 0);  // nobody's folder
  const std::string file = s.work + "/mox042.bmp";
  moxcv_testing::write_file(file, {'o', 'l', 'd'});
  chmod(file.c_str(), 0666);  // root's file, which anyone may write
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  for (const char* jobs : {"1", "4"}) {
    CommandResult r = run_moxcv({"-j", jobs, "d", "*"}, s.work, s.drive, -1, true);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0u) << "-j " << jobs;
    EXPECT_EQ(after.st_ino, before.st_ino) << "-j " << jobs;
    EXPECT_EQ(shows_entry(s.read("mox042.bmp"), 42, false, false), "");
    struct stat other;
    ASSERT_EQ(stat((s.work + "/mox041.bmp").c_str(), &other), 0);
    EXPECT_EQ(other.st_uid, 65534u);  // the runner's own new files
  }
}

// Two runs rewriting one hard-linked picture at once (the file is written
// in place, so that every link shows it) take turns: the file ends as one
// of them wrote it, never torn.
TEST(RunPromises, TwoRunsNeverTearAHardLinkedFile) {
  Scene s;
  const std::string file = s.work + "/mox042.bmp";
  moxcv_testing::write_file(file, {'o', 'l', 'd'});
  ASSERT_EQ(link(file.c_str(), (s.dir / "other-name").c_str()), 0);
  std::vector<uint8_t> full, half;
  ASSERT_EQ(s.run({"d", "42", "b0"}).status, 0);
  full = s.read("mox042.bmp");
  ASSERT_EQ(s.run({"d", "42", "b1"}).status, 0);
  half = s.read("mox042.bmp");
  int torn = 0;
  for (int round = 0; round < 40; ++round) {
    CommandResult a, b;
    std::thread other([&] { b = s.run({"d", "42", "b1"}); });
    a = s.run({"d", "42", "b0"});
    other.join();
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    std::vector<uint8_t> now = s.read("mox042.bmp");
    torn += now != full && now != half;
  }
  EXPECT_EQ(torn, 0);
  std::vector<uint8_t> linked;
  moxcv_testing::read_file(s.dir / "other-name", linked);
  EXPECT_EQ(linked, s.read("mox042.bmp"));
}

// A read of the archive that fails (a bad sector: EIO) is said in the
// system's words with the byte where it failed, never taken for damage,
// wherever in the run it comes.
TEST(RunPromises, AFailedReadIsSaidAsSuch) {
  if (std::string(MOXCV_FAULTY).empty()) GTEST_SKIP() << "no fault-injecting build (sanitizers replace malloc)";
  Scene s;
  for (const char* entry : {"0", "42", "10"}) {
    auto go = [&](const std::string& fault) {
      s.clear();
      CommandOptions o = s.options();
      o.env.insert(o.env.end(), {"MOXCV_FAULT_REPORT=1", "MOXCV_FAULT=" + fault});
      return run_command({MOXCV_FAULTY, "d", entry}, o);
    };
    CommandResult clean = go("none");
    long allocs = 0, ios = 0;
    ASSERT_EQ(std::sscanf(clean.err.substr(clean.err.find("faults:")).c_str(), "faults: alloc=%ld io=%ld", &allocs, &ios), 2);
    int reads = 0;
    for (long n = 1; n <= ios; ++n) {
      CommandResult r = go("io:" + std::to_string(n));
      if (r.err.find("failed=pread") == std::string::npos) continue;
      ++reads;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "  0\rfile read error.[d:\\mox\\pic.pak]\n") << entry << " io:" << n;
      EXPECT_NE(r.err.find("failed: Input/output error"), std::string::npos) << entry << " io:" << n << " " << r.err;
      EXPECT_NE(r.err.find("at byte"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("cut off"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("ended"), std::string::npos) << r.err;
      EXPECT_TRUE(s.files().empty());
    }
    EXPECT_GE(reads, 3) << entry;  // the slot, the declared size (with fill), the stream
  }
}

// Many slots starting inside one long run of fill bytes (16 MiB, a slot
// every 4 KiB) read the fill once, not once for each slot: counted in read
// calls, which a run without that would make a hundred thousand of.
TEST(RunPromises, FillBytesAreReadOnce) {
  if (std::string(MOXCV_FAULTY).empty()) GTEST_SKIP() << "no fault-injecting build (sanitizers replace malloc)";
  const std::vector<uint8_t> good = small_archive_bytes();
  const uint32_t entry0 = moxcv_testing::slot_offset(good, 0), fill = 16u << 20;
  std::vector<uint8_t> archive(good.begin(), good.begin() + 4 * 435);
  archive.resize(4 * 435 + fill, 0xFF);
  archive.insert(archive.end(), good.begin() + entry0, good.begin() + moxcv_testing::slot_offset(good, 1));
  for (int n = 0; n < 435; ++n) moxcv_testing::put_u32le_at(archive, 4 * n, 4 * 435 + 4096 * n);
  Scene s(archive);
  for (const char* jobs : {"1", "4"}) {
    for (const char* flag : {"b1", "p0"}) {
      CommandOptions o;
      o.cwd = s.work;
      o.env = {"MOXCV_DRIVE_D=" + s.drive, "MOXCV_FAULT_REPORT=1", "MOXCV_FAULT=none"};
      CommandResult r = run_command({MOXCV_FAULTY, "-j", jobs, "d", "*", flag}, o);
      ASSERT_EQ(r.status, 0) << r.err;
      long allocs = 0, ios = 0;
      ASSERT_EQ(std::sscanf(r.err.substr(r.err.find("faults:")).c_str(), "faults: alloc=%ld io=%ld", &allocs, &ios), 2);
      // The fill is 256 reads of 64 KiB for each thread; each slot reads
      // its offset and declared size, and its file takes a few calls.
      EXPECT_LT(ios, 5 * 256 + 435 * 12) << jobs << " " << flag;
      EXPECT_EQ(s.read(name_of(0, flag[0] == 'p' ? "pic" : "bmp")), s.read(name_of(9, flag[0] == 'p' ? "pic" : "bmp")));
    }
  }
  // moxpak list too.
  CommandOptions o;
  o.env = {"MOXCV_FAULT_REPORT=1", "MOXCV_FAULT=none"};
  CommandResult r = run_command({MOXPAK_FAULTY, "list", s.drive + "/mox/pic.pak"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  long allocs = 0, ios = 0;
  ASSERT_EQ(std::sscanf(r.err.substr(r.err.find("faults:")).c_str(), "faults: alloc=%ld io=%ld", &allocs, &ios), 2);
  EXPECT_LT(ios, 256 + 435 * 8);
}

// On every damaged archive, with every writer and into a folder the run
// makes itself, a run of many jobs ends where one thread ends: the same
// output, status, folders and files (a failure ahead is not reported
// before the folder of the entry due is made).
TEST(RunPromises, EveryFailureEndsAsOneThreadEndsIt) {
  auto tree = [](const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> t;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string name = fs::relative(e.path(), dir).string();
      std::vector<uint8_t> b;
      if (e.is_regular_file()) moxcv_testing::read_file(e.path().string(), b);
      else name += "/";
      t[name] = b;
    }
    return t;
  };
  const std::vector<std::vector<std::string>> ways = {{}, {"-f", "png"}, {"-o", "new/dir"}, {"-o", "new/dir", "-f", "png"}};
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives()) {
    Scene s(c.archive);
    for (const std::vector<std::string>& way : ways) {
      std::tuple<std::string, int, std::map<std::string, std::vector<uint8_t>>> one;
      for (const char* jobs : {"1", "3", "8"}) {
        fs::remove_all(s.work);
        fs::create_directories(s.work);
        std::vector<std::string> args = {"-j", jobs};
        args.insert(args.end(), way.begin(), way.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        CommandResult r = s.run(args);
        auto outcome = std::make_tuple(r.out, r.status, tree(s.work));
        if (jobs == std::string("1"))
          one = outcome;
        else
          EXPECT_TRUE(outcome == one) << c.what << " " << (way.empty() ? "" : way.back()) << " -j " << jobs << ": "
                                      << std::get<0>(outcome) << " / " << std::get<0>(one);
      }
    }
  }
}
