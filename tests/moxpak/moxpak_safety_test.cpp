// moxpak never damages an archive: every I/O call and allocation of each
// command failed in turn, a hard-linked OUTPUT, a full disk, and the
// refusals that keep other entries as they were.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "archive_fixture.h"
#include "file_io.h"
#include "run_command.h"
#include "sample_pictures.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A few sample pictures; the other slots share entry 0 or entry 10, as
// their kind says.
Bytes small_archive() {
  std::vector<moxcv::BuildEntry> entries(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) entries[n].same_as = moxcv::is_full_screen(n) ? 0 : 10;
  for (int n : {0, 1, 10, 42}) {
    entries[n].same_as = -1;
    entries[n].decoded = moxcv_tools::sample_picture(n).entry;
  }
  return moxcv_testing::build_archive(entries);
}

Bytes read(const std::string& path) {
  Bytes b;
  EXPECT_TRUE(moxcv_testing::read_file(path, b)) << path;
  return b;
}

CommandResult run(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                  const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions o;
  o.cwd = cwd;
  o.env = env;
  return run_command(argv, o);
}

// moxcv's b0 file of entry n, with pixel (x, y) painted: an edit to put
// back.
Bytes edited_bitmap(const std::string& pak, int n, const std::string& work, int x = 100, int y = 20) {
  fs::create_directories(work + "/drive/mox");
  fs::copy_file(pak, work + "/drive/mox/pic.pak", fs::copy_options::overwrite_existing);
  CommandResult r = run_moxcv({"-o", work, "d", std::to_string(n)}, work, work + "/drive");
  EXPECT_EQ(r.status, 0) << r.err;
  char name[16];
  std::snprintf(name, sizeof name, "/mox%03d.bmp", n);
  Bytes bmp = read(work + name);
  const int height = bmp[22] | bmp[23] << 8;
  for (int i = 0; i < 3; ++i) bmp[54 + 1536 * static_cast<size_t>(height - 1 - y) + 3 * static_cast<size_t>(x) + i] ^= 0x80;
  fs::remove_all(work + "/drive");
  fs::remove(work + name);
  return bmp;
}

}  // namespace

// Each moxpak command that writes, with every I/O call and allocation
// failed in turn, over an old file with a second hard link and without:
// the command ends with status 0 or 1, never by a signal; the file holds
// its old bytes or exactly the new ones, the other link always the old
// ones, and no temporary file is left.
TEST(MoxpakSafety, EveryInjectedFaultLeavesTheOldFileOrTheNewOne) {
  if (std::string(MOXPAK_FAULTY).empty()) GTEST_SKIP() << "no fault-injecting build (sanitizers replace malloc)";
  TempDir dir;
  const Bytes archive = small_archive();
  const std::string work = dir / "work", store = dir / "store";
  fs::create_directories(store);
  ASSERT_TRUE(moxcv_testing::write_file(store + "/pic.pak", archive));
  ASSERT_TRUE(moxcv_testing::write_file(store + "/edit.bmp", edited_bitmap(store + "/pic.pak", 42, dir / "convert")));
  ASSERT_TRUE(moxcv_testing::write_file(store + "/entry.bin", Bytes(moxcv_tools::sample_picture(1).entry)));
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    std::string what;
    std::vector<std::string> args;  // in `work`
    std::string output;             // the file written, in `work`
    bool output_is_archive;         // OUTPUT starts as the archive itself
    bool writes = true;             // (list writes nothing: it must only end cleanly)
  } cases[] = {
      {"replace in place", {"replace", "pic.pak", "42", store + "/edit.bmp", "pic.pak"}, "pic.pak", true},
      {"replace", {"replace", "pic.pak", "42", store + "/edit.bmp", "out.pak"}, "out.pak", false},
      {"extract", {"extract", "pic.pak", "1", "."}, "mox001.bin", false},
      {"build", {}, "built.pak", false},
      {"list", {"list", "pic.pak"}, "pic.pak", true, false},
      {"gallery", {"gallery", "pic.pak", "."}, "index.html", false},
  };
  cases[3].args = {"build", "built.pak"};
  for (int n = 0; n < 435; ++n) cases[3].args.push_back(store + "/entry.bin");
  for (const Case& c : cases)
    for (bool linked : {false, true}) {
      auto go = [&](const std::string& fault) {
        fs::remove_all(work);
        fs::create_directories(work);
        moxcv_testing::write_file(work + "/pic.pak", archive);
        if (!c.output_is_archive) moxcv_testing::write_file(work + "/" + c.output, old);
        if (linked) fs::create_hard_link(work + "/" + c.output, work + "/other-link");
        return run(MOXPAK_FAULTY, c.args, work, {"MOXCV_FAULT_REPORT=1", "MOXCV_FAULT=" + fault});
      };
      const Bytes& before = c.output_is_archive ? archive : old;
      CommandResult clean = go("none");
      ASSERT_EQ(clean.status, 0) << c.what << " " << clean.err;
      const Bytes after = read(work + "/" + c.output);
      ASSERT_EQ(after != before, c.writes) << c.what;
      if (linked && c.writes) {
        EXPECT_EQ(read(work + "/other-link"), before) << c.what;
        EXPECT_NE(clean.err.find("other hard links"), std::string::npos) << c.what << " " << clean.err;
      }
      long allocs = 0, ios = 0;
      ASSERT_EQ(std::sscanf(clean.err.substr(clean.err.find("faults:")).c_str(), "faults: alloc=%ld io=%ld", &allocs, &ios), 2);
      std::vector<std::string> faults;
      // Every call of the commands that write; of list, which reads every
      // slot, every call of the first 60 and then a sample.
      const long stride = c.what == "gallery" ? 97 : c.writes ? 1 : 23;
      for (long n = 1; n <= ios; n += n < 60 ? 1 : stride) faults.push_back("io:" + std::to_string(n));
      for (long n = 1; n <= allocs; n += allocs > 2000 ? 97 : allocs > 200 ? 7 : 1) faults.push_back("alloc:" + std::to_string(n));
      for (const std::string& fault : faults) {
        CommandResult r = go(fault);
        const std::string what = c.what + (linked ? " (linked) " : " ") + fault + ": " + r.err;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << what << " status " << r.status;
        const Bytes now = read(work + "/" + c.output);
        // (A gallery shows a slot whose read failed as damaged, with the
        // reason: a whole page, but not the clean run's.)
        const std::string tail = "</html>\n";
        const bool whole_page = c.what == "gallery" && r.status == 0 && now.size() > tail.size() &&
                                std::equal(tail.begin(), tail.end(), now.end() - static_cast<ptrdiff_t>(tail.size()));
        ASSERT_TRUE(now == before || now == after || whole_page) << what << ": the file is neither old nor new";
        ASSERT_EQ(r.err.find(".tmp"), std::string::npos) << what << ": a reason names a hidden temporary file";
        if (r.status == 1) {
          ASSERT_TRUE(now == before) << what << ": a failure changed the file";
          ASSERT_NE(r.err.find("moxpak: "), std::string::npos) << what;
        }
        if (linked) {
          ASSERT_EQ(read(work + "/other-link"), before) << what;
        }
        for (const auto& e : fs::directory_iterator(work))
          ASSERT_NE(e.path().filename().string()[0], '.') << what << ": left " << e.path();
      }
    }
}

// On a disk too full for the new archive, replace fails and leaves the
// archive, and its other link, exactly as they were.
TEST(MoxpakSafety, AFullDiskLeavesTheArchiveAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small tmpfs";
  TempDir dir;
  const Bytes archive = small_archive();
  const std::string disk = dir / "disk";
  fs::create_directories(disk);
  const std::string size = "size=" + std::to_string(archive.size() / 1024 + 64) + "k";
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{disk};
  ASSERT_TRUE(moxcv_testing::write_file(disk + "/pic.pak", archive));
  fs::create_hard_link(disk + "/pic.pak", disk + "/other-link");
  ASSERT_TRUE(moxcv_testing::write_file(dir / "store.pak", archive));
  ASSERT_TRUE(moxcv_testing::write_file(dir / "edit.bmp", edited_bitmap(dir / "store.pak", 42, dir / "convert")));
  for (const std::string& output : {std::string("pic.pak"), std::string("new.pak")}) {
    CommandResult r = run(MOXPAK_BINARY, {"replace", "pic.pak", "42", dir / "edit.bmp", output}, disk);
    EXPECT_EQ(r.status, 1) << output << " " << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(read(disk + "/pic.pak"), archive);
    EXPECT_EQ(read(disk + "/other-link"), archive);
    EXPECT_FALSE(fs::exists(disk + "/new.pak"));
  }
  int files = 0;
  for (const auto& e : fs::directory_iterator(disk)) files += !e.path().empty();
  EXPECT_EQ(files, 2);  // no temporary file left
}

// replace refuses what would change another entry or the index: an entry
// offset inside the index table, and an edit whose new stream another
// slot's stream runs into.
TEST(MoxpakSafety, ReplaceRefusesWhatWouldChangeAnotherEntry) {
  TempDir dir;
  const Bytes good = small_archive();
  ASSERT_TRUE(moxcv_testing::write_file(dir / "good.pak", good));
  const Bytes edit42 = edited_bitmap(dir / "good.pak", 42, dir / "convert");
  const Bytes edit1 = edited_bitmap(dir / "good.pak", 1, dir / "convert", 0, 0);
  ASSERT_TRUE(moxcv_testing::write_file(dir / "edit42.bmp", edit42));
  ASSERT_TRUE(moxcv_testing::write_file(dir / "edit1.bmp", edit1));

  Bytes inside = good;  // slot 42 points into the index table
  moxcv_testing::put_u32le_at(inside, 4 * 42, 100);
  // Entry 0 declares 4,096 bytes more than its own stream holds: decoding it
  // runs on into the start of entry 1, stored right after it, where the
  // edit of entry 1's first pixel changes the stream.
  Bytes runs_on = good;
  const uint32_t entry0 = moxcv_testing::slot_offset(good, 0);
  ASSERT_LT(entry0, moxcv_testing::slot_offset(good, 1));
  const uint32_t declared = good[entry0] | good[entry0 + 1] << 8 | good[entry0 + 2] << 16 | good[entry0 + 3] << 24;
  moxcv_testing::put_u32le_at(runs_on, entry0, declared + 4096);
  struct Case {
    std::string what;
    Bytes archive;
    std::string entry, picture, says;
  } cases[] = {
      {"offset inside the index", inside, "42", dir / "edit42.bmp", "inside the index table"},
      {"a stream runs into the entry", runs_on, "1", dir / "edit1.bmp", "entry 0's stream runs into the bytes of entry 1"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(moxcv_testing::write_file(dir / "case.pak", c.archive));
    CommandResult r = run(MOXPAK_BINARY, {"replace", dir / "case.pak", c.entry, c.picture, dir / "out.pak"}, dir.path);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.pak")) << c.what;
    EXPECT_EQ(read(dir / "case.pak"), c.archive);
  }
}

// extract makes its folder with its parents, as moxcv -o does, and goes on
// past slots it cannot decode: each is named with its reason, every other
// one is written, and the status is 1.
TEST(MoxpakSafety, ExtractMakesItsFolderAndGoesOnPastDamage) {
  TempDir dir;
  Bytes archive = small_archive();
  ASSERT_TRUE(moxcv_testing::write_file(dir / "good.pak", archive));
  CommandResult r = run(MOXPAK_BINARY, {"extract", dir / "good.pak", "42", dir / "new/deeper"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 entry extracted into " + (dir / "new/deeper") + "\n");
  EXPECT_EQ(read(dir / "new/deeper/mox042.bin"), Bytes(moxcv_tools::sample_picture(42).entry));

  moxcv_testing::put_u32le_at(archive, 4 * 5, static_cast<uint32_t>(archive.size()) + 10);  // past the end
  moxcv_testing::put_u32le_at(archive, 4 * 77, static_cast<uint32_t>(archive.size()) + 20);
  ASSERT_TRUE(moxcv_testing::write_file(dir / "bad.pak", archive));
  r = run(MOXPAK_BINARY, {"extract", dir / "bad.pak", "*", dir / "all"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "433 entries extracted into " + (dir / "all") + "\n");
  EXPECT_NE(r.err.find("entry 5: its offset"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("entry 77: its offset"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 slots could not be decoded"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "all/mox005.bin"));
  EXPECT_TRUE(fs::exists(dir / "all/mox006.bin"));
  EXPECT_EQ(read(dir / "all/mox434.bin"), Bytes(moxcv_tools::sample_picture(10).entry));  // slot 434 shares entry 10
}

// moxpak takes the archive as moxcv does: the file, a folder holding
// pic.pak, or one holding mox/pic.pak, in any case.
TEST(MoxpakSafety, TheArchiveIsFoundAsMoxcvFindsIt) {
  TempDir dir;
  const Bytes archive = small_archive();
  fs::create_directories(dir / "disc/MOX");
  fs::create_directories(dir / "flat");
  fs::create_directories(dir / "empty");
  ASSERT_TRUE(moxcv_testing::write_file(dir / "disc/MOX/PIC.PAK", archive));
  ASSERT_TRUE(moxcv_testing::write_file(dir / "flat/pic.pak", archive));
  const CommandResult by_file = run(MOXPAK_BINARY, {"list", dir / "disc/MOX/PIC.PAK"}, dir.path);
  ASSERT_EQ(by_file.status, 0);
  for (const std::string& place : {dir / "disc", dir / "flat", dir / "disc/MOX"}) {
    CommandResult r = run(MOXPAK_BINARY, {"list", place}, dir.path);
    EXPECT_EQ(r.status, 0) << place << " " << r.err;
    EXPECT_EQ(r.out, by_file.out) << place;
  }
  CommandResult r = run(MOXPAK_BINARY, {"list", dir / "empty"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "moxpak: no archive at " + (dir / "empty/mox/pic.pak") + ", " + (dir / "empty/pic.pak") + "\n");
  // replace reads it there too.
  ASSERT_TRUE(moxcv_testing::write_file(dir / "edit.bmp", edited_bitmap(dir / "flat/pic.pak", 42, dir / "convert")));
  r = run(MOXPAK_BINARY, {"replace", dir / "disc", "42", dir / "edit.bmp", dir / "new.pak"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("entry 42: 1 pixels changed"), std::string::npos) << r.out;
}

// Where no new file can be made beside OUTPUT (a folder the user may not
// write), moxpak refuses and changes nothing: it never rewrites an archive
// in place, even one the user may write.
TEST(MoxpakSafety, AnArchiveInAClosedFolderIsNeverRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  TempDir dir;
  const Bytes archive = small_archive();
  fs::create_directories(dir / "closed");
  ASSERT_TRUE(moxcv_testing::write_file(dir / "closed/pic.pak", archive));
  ASSERT_TRUE(moxcv_testing::write_file(dir / "edit.bmp", edited_bitmap(dir / "closed/pic.pak", 42, dir / "convert")));
  chmod(dir.path.c_str(), 0755);
  chmod((dir / "closed").c_str(), 0755);              // root's folder
  chmod((dir / "closed/pic.pak").c_str(), 0666);      // a file anyone may write
  chmod((dir / "edit.bmp").c_str(), 0644);
  std::vector<std::string> argv = {MOXPAK_BINARY, "replace", dir / "closed/pic.pak", "42", dir / "edit.bmp",
                                   dir / "closed/pic.pak"};
  CommandOptions o;
  o.cwd = dir.path;
  o.unprivileged = true;
  CommandResult r = run_command(argv, o);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("cannot make a new file beside " + (dir / "closed/pic.pak")), std::string::npos) << r.err;
  EXPECT_EQ(read(dir / "closed/pic.pak"), archive);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir / "closed")) files += !e.path().empty();
  EXPECT_EQ(files, 1);
}

// replace reads the archive where it lies, never whole: on a sparse
// archive of 256 MiB whose 435 slots each declare what their 617 KB of
// zeros decode to, putting back one picture costs what that entry costs
// (under the README's 16 MiB above moxpak's own), and the result converts
// to the edit.
TEST(MoxpakSafety, ReplaceOnALargeSparseArchiveStaysSmall) {
#if defined(MOXCV_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory is not the command's";
#endif
  TempDir dir;
  const std::string pak = dir / "sparse.pak";
  const uint64_t size = uint64_t{256} << 20, each = (size - 4 * 435) / 435;
  {
    Bytes index(4 * 435);
    for (int n = 0; n < 435; ++n) moxcv_testing::put_u32le_at(index, 4 * n, static_cast<uint32_t>(4 * 435 + n * each));
    ASSERT_TRUE(moxcv_testing::write_file(pak, index));
    fs::resize_file(pak, size);  // a hole: zeros, a stream of matches that each repeat three zeros
    std::FILE* f = std::fopen(pak.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (int n = 0; n < 435; ++n) {
      const uint32_t declared = static_cast<uint32_t>(each * 24 / 17 - 4096);
      uint8_t bytes[4] = {static_cast<uint8_t>(declared), static_cast<uint8_t>(declared >> 8),
                          static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 24)};
      std::fseek(f, static_cast<long>(4 * 435 + n * each), SEEK_SET);
      std::fwrite(bytes, 1, 4, f);
    }
    std::fclose(f);
  }
  const Bytes edited = edited_bitmap(pak, 5, dir / "convert", 7, 7);
  ASSERT_TRUE(moxcv_testing::write_file(dir / "edit.bmp", edited));
  CommandResult help = run(MOXPAK_BINARY, {"--help"}, dir.path);
  CommandResult r = run(MOXPAK_BINARY, {"replace", pak, "5", dir / "edit.bmp", dir / "new.pak"}, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("entry 5: 1 pixels changed"), std::string::npos) << r.out;
  EXPECT_LT(r.max_rss_kb - help.max_rss_kb, 16 * 1024);
  // (edited_bitmap paints a pixel of moxcv's picture: the new archive's
  // picture with (100, 20) painted is the edit with (100, 20) painted.)
  Bytes want = edited;
  const int height = want[22] | want[23] << 8;
  for (int i = 0; i < 3; ++i) want[54 + 1536 * static_cast<size_t>(height - 1 - 20) + 3 * 100 + i] ^= 0x80;
  EXPECT_TRUE(edited_bitmap(dir / "new.pak", 5, dir / "convert") == want);
  EXPECT_TRUE(edited_bitmap(dir / "new.pak", 6, dir / "convert") == edited_bitmap(pak, 6, dir / "convert"));
}
