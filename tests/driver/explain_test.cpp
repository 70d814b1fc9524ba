// The command explaining itself: reasons and hints on standard error, the
// archive named by a path, and the options. Standard output of every call
// the original command answers stays as it was (cli_test proves that);
// here each new form is run through the real binary with its exact
// standard output, status and files, and the key words of its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "archive_fixture.h"
#include "file_io.h"
#include "compose/compose.h"
#include "run_command.h"
#include "sample_pictures.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// What a call for a single picture prints on success: the entry's position in three columns, a
// carriage return, then the closing message. The failure texts further down share the "  0\r"
// start when the call got as far as the entry, and lack it when the archive never opened. With -q
// just "completed.\n" is left.
const std::string kDone = "  0\r\ncompleted.\n";

// Builds the sample archive once per process, on the first call, and hands out a copy, so a test
// may patch or cut its bytes without spoiling them for the next.
std::vector<uint8_t> archive() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<moxcv::BuildEntry> e(moxcv::kEntryCount);
    // Two pictures stand in for the whole table: full-screen entries point at entry 0 and the
    // others at entry 10. Any number can then be extracted from a small archive, as with 42 in
    // many cases.
    for (int n = 0; n < moxcv::kEntryCount; ++n) e[n].same_as = moxcv::is_full_screen(n) ? 0 : 10;
    // Has to follow the loop, which gave these two a same_as as well. With -1 an entry carries its
    // own decoded data instead of sharing another's.
    e[0].same_as = e[10].same_as = -1;
    e[0].decoded = moxcv_tools::sample_picture(0).entry;
    e[10].decoded = moxcv_tools::sample_picture(10).entry;
    return moxcv_testing::build_archive(e);
  }();
  return bytes;
}

// Replaces '@' wherever it stands: with the directory /tmp/x, "@/cd" becomes "/tmp/x/cd". The
// search restarts at the front after each replacement, so the directory itself must not contain an
// '@', or the loop would not end.
std::string with_dir(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
  return s;
}

// The scene for a run: a fresh directory with archives laid out in several ways and an empty work
// folder to run in. The table tests build a new one per case, so output from one case can't turn
// up in the file list of the next.
struct Place {
  TempDir dir;
  Place() {
    // A disc as mounted: /cd/MOX/PIC.PAK; a folder with the file; the file.
    fs::create_directories(dir / "cd/MOX");
    fs::create_directories(dir / "flat");
    fs::create_directories(dir / "work");
    // Stays empty, so that naming it leads to the error for a missing archive.
    fs::create_directories(dir / "nothing");
    moxcv_testing::write_file(dir / "cd/MOX/PIC.PAK", archive());
    // The mixed case is deliberate: together with PIC.PAK above and the lower-case pic.pak written
    // later, it checks that the archive is found however its name is spelled.
    moxcv_testing::write_file(dir / "flat/Pic.Pak", archive());
    moxcv_testing::write_file(dir / "loose.pak", archive());
    // Serves two cases: three bytes are too short for an archive, and a plain file can't be the
    // output directory.
    moxcv_testing::write_file(dir / "a-file", {1, 2, 3});
  }
  // Runs the binary with work as its current directory. Pictures therefore land where files()
  // looks, and a relative argument such as "../flat" resolves to the scene's flat folder. '@' is
  // passed on unchanged here; run_here() replaces it first.
  CommandResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {MOXCV_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandOptions o;
    o.cwd = dir / "work";
    o.env = env;
    return run_command(argv, o);
  }
  // run() with "@" in the arguments and the environment standing for the
  // place's directory.
  CommandResult run_here(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> a, e;
    for (const std::string& s : args) a.push_back(with_dir(s, dir.path));
    for (const std::string& s : env) e.push_back(with_dir(s, dir.path));
    return run(a, e);
  }
  // Lists the regular files below a folder by relative path, such as "pics/new/mox042.bmp".
  // Directories don't appear by themselves, so an output directory left empty would go unnoticed.
  std::vector<std::string> files(const std::string& in = "work") {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::recursive_directory_iterator(dir / in, ec))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir / in).string());
    // Directory iteration has no fixed order. Sorting makes the result comparable, and means that
    // expected lists must be written in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct Case {
  // Printed when a check fails, but also compared in the loop to choose extra files for two of the
  // cases. Rewording one of those texts here means changing it there.
  std::string what;
  std::vector<std::string> args;  // "@" stands for the scene's directory
  std::vector<std::string> env;
  std::string out;                // "@" likewise
  int status;
  // The complete list after the run, including files the scene put there beforehand, such as
  // sub/x. Empty means that the call left no file behind, which is also how failed calls are
  // checked for partial output.
  std::vector<std::string> files;  // under work/
  std::vector<std::string> reason;  // key words of the one stderr line; empty: no stderr at all
};

}  // namespace

TEST(Explain, EachNewFormAsItShouldBe) {
  // Printed on standard output when the options are wrong, while the reason goes to standard
  // error. The comparison is exact, so these cases also show that nothing else was printed before
  // it.
  const std::string usage = "moxcv [drive] [no] [flag]\n  no:0-434  flag:b0|b1|p0|p1\n";
  // Cases that differ in one detail belong together. "../nothing" is quoted as given in the open
  // error, but "sub" starts with a letter and is reported as s:\mox\pic.pak. A format option wins
  // over the flag's format: -fbmp with p0 writes mox007.bmp.
  std::vector<Case> cases = {
      // The archive named by a path.
      {"the disc's root, absolute", {"@/cd", "42"}, {}, kDone, 0, {"mox042.bmp"}, {}},
      {"the mox folder", {"@/cd/MOX", "0", "p1"}, {}, kDone, 0, {"mox000.pic"}, {}},
      {"the file itself", {"@/loose.pak", "9"}, {}, kDone, 0, {"mox009.bmp"}, {}},
      {"a folder holding pic.pak, relative", {"../flat", "10"}, {}, kDone, 0, {"mox010.bmp"}, {}},
      {"a folder without an archive", {"@/nothing", "1"}, {}, "file open error.[@/nothing]\n", 1, {},
       {"no archive at", "nothing/mox/pic.pak", "nothing/pic.pak"}},
      {"a path that is not there", {"/no/such/disc", "1"}, {}, "file open error.[/no/such/disc]\n", 1, {},
       {"no archive at", "/no/such/disc"}},
      {"a damaged archive named by its path", {"@/a-file", "1"}, {}, "  0\rfile read error.[@/a-file]\n", 1, {},
       {"entry 1", "past the end"}},
      {"the drive variable naming the mox folder", {"d", "42"}, {"MOXCV_DRIVE_D=@/cd/MOX"}, kDone, 0, {"mox042.bmp"}, {}},
      {"the drive variable naming the file", {"d", "42"}, {"MOXCV_DRIVE_D=@/loose.pak"}, kDone, 0, {"mox042.bmp"}, {}},
      {"an empty drive", {"", "1"}, {}, "file open error.[]\n", 1, {}, {"no archive"}},
      // A relative path that starts with a letter keeps the drive's message.
      {"a relative folder without an archive", {"../nothing", "1"}, {}, "file open error.[../nothing]\n", 1, {}, {"no archive", "../nothing/mox/pic.pak"}},
      {"a letter-first folder without an archive", {"sub", "1"}, {}, "file open error.[s:\\mox\\pic.pak]\n", 1, {"sub/x"}, {"no archive", "sub/mox/pic.pak"}},
      // Options.
      {"-o into a new directory", {"-o", "pics/new", "@/cd", "42"}, {}, kDone, 0, {"pics/new/mox042.bmp"}, {}},
      {"--output= into an existing one", {"--output=.", "@/cd", "7", "b1"}, {}, kDone, 0, {"mox007.bmp"}, {}},
      {"-o naming a file", {"-o", "@/a-file", "@/cd", "42"}, {}, "  0\rfile create errror.[@/a-file/mox042.bmp]\n", 1, {},
       {"cannot make the output directory", "a-file"}},
      {"-o without its directory", {"-o"}, {}, usage, 1, {}, {"'-o'", "needs a directory"}},
      {"an unknown option", {"--frobnicate", "d", "1"}, {}, usage, 1, {}, {"unknown option", "'--frobnicate'"}},
      {"-- ends the options", {"--", "@/cd", "42"}, {}, kDone, 0, {"mox042.bmp"}, {}},
      {"-f png at half width", {"-f", "png", "@/cd", "42", "b1"}, {}, kDone, 0, {"mox042.png"}, {}},
      {"--format=pic over a BMP flag", {"--format=pic", "@/cd", "7", "b1"}, {}, kDone, 0, {"mox007.pic"}, {}},
      {"-fbmp over a PIC flag", {"-fbmp", "@/cd", "7", "p0"}, {}, kDone, 0, {"mox007.bmp"}, {}},
      {"an unknown format", {"-f", "gif", "d", "1"}, {}, usage, 1, {}, {"unknown format", "'gif'"}},
      {"-f without its format", {"-f"}, {}, usage, 1, {}, {"'-f'", "needs a format"}},
      {"-j 3", {"-j", "3", "@/cd", "42"}, {}, kDone, 0, {"mox042.bmp"}, {}},
      {"--jobs=1 and -j2", {"--jobs=1", "-j2", "@/cd", "7", "p1"}, {}, kDone, 0, {"mox007.pic"}, {}},
      {"-j 0", {"-j", "0", "d", "1"}, {}, usage, 1, {}, {"invalid number of jobs", "'0'", "1 to 64"}},
      {"--jobs 65", {"--jobs", "65", "d", "1"}, {}, usage, 1, {}, {"invalid number of jobs", "'65'"}},
      {"-j x", {"-jx", "d", "1"}, {}, usage, 1, {}, {"invalid number of jobs", "'x'"}},
      {"-j without its number", {"-j"}, {}, usage, 1, {}, {"'-j'", "needs a number of jobs"}},
      // Short options run together, as getopt reads them.
      {"-qkj2 run together", {"-qkj2", "@/cd", "42"}, {}, "completed.\n", 0, {"mox042.bmp"}, {}},
      {"-kqo and its directory", {"-kqo", "pics", "@/cd", "42"}, {}, "completed.\n", 0, {"pics/mox042.bmp"}, {}},
      {"-qfpng run together", {"-qfpng", "@/cd", "7", "b1"}, {}, "completed.\n", 0, {"mox007.png"}, {}},
      {"-qe with its list", {"-qe", "7,9", "@/cd", "p0"}, {}, "completed.\n", 0, {"mox007.pic", "mox009.pic"}, {}},
      {"-q, then -o's directory that looks like options", {"-q", "-o", "-qk", "@/cd", "42"}, {}, "completed.\n", 0,
       {"-qk/mox042.bmp"}, {}},
      {"an unknown letter after -q", {"-qx", "d", "1"}, {}, usage, 1, {}, {"unknown option", "'-x'"}},
      {"-qj without its number", {"-qj"}, {}, usage, 1, {}, {"'-j'", "needs a number of jobs"}},
      // Long options cut short, as long as they stay unambiguous.
      {"--out cut short", {"--out", "pics", "@/cd", "42"}, {}, kDone, 0, {"pics/mox042.bmp"}, {}},
      {"--form=png cut short", {"--form=png", "@/cd", "7", "b1"}, {}, kDone, 0, {"mox007.png"}, {}},
      {"an ambiguous --f", {"--f", "png", "d", "1"}, {}, usage, 1, {}, {"'--f' is ambiguous", "--format", "--full-range"}},
      {"an ambiguous --ver", {"--ver"}, {}, usage, 1, {}, {"'--ver' is ambiguous", "--version", "--verbose"}},
      {"a picture of no rows as PNG", {"-f", "png", "d", "10"}, {"MOXCV_DRIVE_D=@/empty"}, "  0\rfile create errror.[mox010.png]\n", 1, {},
       {"mox010.png", "no rows"}},
      // Reasons and hints.
      {"not a number", {"d", "abc"}, {}, "not exist.\n", 1, {}, {"'abc' is not an entry number", "0-434"}},
      {"an expanded star", {"d", "mox000.bmp", "mox001.bmp"}, {}, "not exist.\n", 1, {"mox000.bmp", "mox001.bmp"},
       {"'mox000.bmp'", "write '*' in quotes"}},
      {"a flag outside the list", {"@/cd", "42", "png"}, {}, kDone, 0, {"mox042.pic"}, {"flag 'png' read as p0", "PIC at full width"}},
      {"an argument too many", {"@/cd", "42", "b0", "43"}, {}, kDone, 0, {"mox042.bmp"}, {"ignored", "'43'"}},
      {"a declared size of 0", {"d", "1"}, {"MOXCV_DRIVE_D=@/zero"}, "  0\rinsufficient memory!\n", 1, {},
       {"entry 1", "size of 0"}},
  };
  for (const Case& c : cases) {
    Place p;
    // An archive whose entry 1 declares 0 bytes.
    std::vector<uint8_t> zero = archive();
    // Slot 1 of the offset table is at byte 4, as slots are four bytes wide. It is pointed at the
    // present end of the archive, so the size must be taken before the insert below: with N bytes,
    // the slot holds N and the four zeros at N become the declared size.
    moxcv_testing::put_u32le_at(zero, 4, static_cast<uint32_t>(zero.size()));
    zero.insert(zero.end(), {0, 0, 0, 0});
    fs::create_directories(p.dir / "zero/mox");
    moxcv_testing::write_file(p.dir / "zero/mox/pic.pak", zero);
    // An archive whose entry 10 has no tile records: a picture of no rows.
    std::vector<moxcv::BuildEntry> e(11);
    for (auto& b : e) b.same_as = 0;
    // Again after the loop, so that entries 0 and 10 keep their own data while the rest share
    // entry 0.
    e[0].same_as = e[10].same_as = -1;
    e[0].decoded.assign(moxcv_tools::kEntryBytes, 0);
    e[10].decoded.assign(64, 0);
    fs::create_directories(p.dir / "empty/mox");
    moxcv_testing::write_file(p.dir / "empty/mox/pic.pak", moxcv_testing::build_archive(e));
    // The folder has to be in work, because the case names it by the bare word "sub", relative to
    // where the command runs.
    if (c.what == "a letter-first folder without an archive") {
      fs::create_directories(p.dir / "work/sub");
      moxcv_testing::write_file(p.dir / "work/sub/x", {1});
    }
    // Stands for what a shell does with an unquoted star: the files exist and their names arrive
    // as arguments. They must still be there, with nothing added, after the run.
    if (c.what == "an expanded star") {
      moxcv_testing::write_file(p.dir / "work/mox000.bmp", {1});
      moxcv_testing::write_file(p.dir / "work/mox001.bmp", {1});
    }
    CommandResult r = p.run_here(c.args, c.env);
    // The expected text goes through the same replacement as the arguments, since messages quote
    // the path as it was given.
    EXPECT_EQ(r.out, with_dir(c.out, p.dir.path)) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(p.files(), c.files) << c.what;
    // No reason in the table is a check of its own: standard error must then be completely empty,
    // so a stray hint on a successful call fails.
    if (c.reason.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      // Exactly one newline, so a case that gives several hints doesn't fit this table;
      // HintsWhereUsersStumble compares such output line by line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
      EXPECT_TRUE(r.err.starts_with("moxcv: ")) << c.what << ": " << r.err;
      for (const std::string& word : c.reason) EXPECT_NE(r.err.find(word), std::string::npos) << c.what << ": " << r.err;
    }
  }
}

TEST(Explain, HelpAndVersionSucceed) {
  Place p;
  for (const char* h : {"-h", "--help"}) {
    CommandResult r = p.run({h});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Looks for key words instead of the full text, so the help can be reworded as long as these
    // stay in it.
    for (const char* word : {"Usage: moxcv", "'*'", "b1", "p1", "--output", "MOXCV_DRIVE_D", "Exit status"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  for (const char* v : {"-V", "--version"}) {
    CommandResult r = p.run({v});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("moxcv 1.")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  }
  // The four runs above shared this scene, so one look at the end covers them together.
  EXPECT_TRUE(p.files().empty());
}

// Each failure's reason names what failed and why, in the system's words.
TEST(Explain, FileFailuresSayWhy) {
  Place p;
  // A directory already has the output file's name, so opening it for writing fails. Unlike a
  // permission bit, this stops root as well, and the test gives the same result for any user.
  fs::create_directory(p.dir / "work/mox042.bmp");
  CommandResult r = p.run({p.dir / "cd", "42"});
  EXPECT_EQ(r.out, "  0\rfile create errror.[mox042.bmp]\n");
  EXPECT_NE(r.err.find("cannot create mox042.bmp: Is a directory"), std::string::npos) << r.err;

  // Room for nothing: the write fails with the system's reason.
  std::vector<std::string> argv = {MOXCV_BINARY, p.dir / "cd", "0"};
  CommandOptions o;
  o.cwd = p.dir / "work";
  // Small enough for the picture not to fit, yet the file can still be created. That is why a
  // write error is expected below and not the create error from above.
  o.file_size_limit = 1000;
  r = run_command(argv, o);
  EXPECT_EQ(r.out, "  0\rfile write error.[mox000.bmp]\n");
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;

  // A stream cut short: where it ends and how far it got.
  std::vector<uint8_t> cut = archive();
  // Entries 0 and 10 are the two with data of their own, so ending 100 bytes before entry 10 cuts
  // into the stream of entry 0. If entry 10 began at byte 5,000, the file would keep 4,900. The
  // offset table stays whole, so the archive opens and the failure comes while reading.
  cut.resize(moxcv_testing::slot_offset(cut, 10) - 100);
  moxcv_testing::write_file(p.dir / "cut.pak", cut);
  r = p.run({p.dir / "cut.pak", "0"});
  EXPECT_EQ(r.out, "  0\rfile read error.[" + (p.dir / "cut.pak") + "]\n");
  // The position itself is left open in the check, as it depends on how long the packed sample is.
  EXPECT_NE(r.err.find("entry 0: the compressed stream ends at byte"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("of 270,328 bytes"), std::string::npos) << r.err;
}

// An archive that may not be read: the open error, with the system's reason.
TEST(Explain, AnUnreadableArchiveSaysWhy) {
  Place p;
  // The command runs as an unprivileged user here, who must be able to pass through the scene's
  // directory and use work. Otherwise the refusal could come from a directory and not from the
  // archive being tested.
  for (const std::string& d : {p.dir.path, p.dir / "work"}) chmod(d.c_str(), 0777);
  chmod((p.dir / "loose.pak").c_str(), 0);
  std::vector<std::string> argv = {MOXCV_BINARY, p.dir / "loose.pak", "1"};
  CommandOptions o;
  o.cwd = p.dir / "work";
  o.unprivileged = true;  // root may read anything
  CommandResult r = run_command(argv, o);
  // No "  0\r" in front: the archive fails to open before any entry is begun, unlike the cut
  // archive in the test above.
  EXPECT_EQ(r.out, "file open error.[" + (p.dir / "loose.pak") + "]\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

// Where users stumble, a hint on standard error, each one line; standard
// output and the status stay as they are.
TEST(Explain, HintsWhereUsersStumble) {
  // Hides the outer Case inside this test. Here standard error is given as whole lines, not key
  // words, so wording, order and number of hints are fixed. The number cases show that reading
  // stops at the first character that isn't a decimal digit: "42abc" gives 42 and "0x1F" gives 0,
  // while "+042" is plainly 42 and draws no hint.
  struct Case {
    std::string what;
    std::vector<std::string> args, env;
    std::string out;
    int status;
    std::vector<std::string> files, lines;  // standard error, line by line, exactly
  } cases[] = {
      {"a mistyped drive", {"rael", "42"}, {"WINEPREFIX=@/nothing"}, "file open error.[r:\\mox\\pic.pak]\n", 1, {},
       {"moxcv: no archive at @/nothing/dosdevices/r:, /mnt/r, rael (no such file or folder); set MOXCV_DRIVE_R "
        "to the folder of the disc to map drive R"}},
      {"a drive variable set: no hint to set it", {"d", "1"}, {"MOXCV_DRIVE_D=@/nothing"}, "file open error.[d:\\mox\\pic.pak]\n", 1,
       {}, {"moxcv: no archive at @/nothing/mox/pic.pak, @/nothing/pic.pak"}},
      {"an entry number with more after it", {"@/cd", "42abc"}, {}, kDone, 0, {"mox042.bmp"},
       {"moxcv: entry '42abc' read as 42"}},
      {"an entry number in hexadecimal", {"@/cd", "0x1F", "b1"}, {}, kDone, 0, {"mox000.bmp"},
       {"moxcv: entry '0x1F' read as 0"}},
      {"a sign and leading zeros are no hint", {"@/cd", "+042"}, {}, kDone, 0, {"mox042.bmp"}, {}},
      {"an option after the entry", {"@/cd", "42", "-o", "x"}, {}, kDone, 0, {"mox042.bmp"},
       {"moxcv: flag '-o' read as b0: BMP at full width",
        "moxcv: options go in front of DRIVE: '-o' after the entry number was not read as one",
        "moxcv: arguments after the third are ignored: 'x'"}},
      {"-f PNG in capitals", {"-f", "PNG", "@/cd", "42"}, {}, kDone, 0, {"mox042.png"}, {}},
      {"--format=Pic", {"--format=Pic", "@/cd", "42"}, {}, kDone, 0, {"mox042.pic"}, {}},
  };
  for (const Case& c : cases) {
    Place p;
    // Cases may set the environment too: WINEPREFIX points into the scene for the mistyped drive,
    // so the first place listed in its hint is known in advance.
    CommandResult r = p.run_here(c.args, c.env);
    EXPECT_EQ(r.out, with_dir(c.out, p.dir.path)) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(p.files(), c.files) << c.what;
    std::string err;
    // Joins the expected lines, each with its newline. A case without lines leaves the text empty,
    // and the comparison then demands that standard error is silent.
    for (const std::string& line : c.lines) err += with_dir(line, p.dir.path) + "\n";
    EXPECT_EQ(r.err, err) << c.what;
  }
}
