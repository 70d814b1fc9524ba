// moxpak through the real binaries: list and extract against what the
// fixtures hold, build, and replace checked by converting back with moxcv.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>

#include "archive_fixture.h"
#include "compose/compose.h"
#include "file_io.h"
#include "image_check.h"
#include "run_command.h"
#include "sample_pictures.h"
#include "temp_dir.h"
#include "tile_table.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

CommandResult moxpak(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {MOXPAK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandOptions options;
  options.cwd = cwd;
  return run_command(argv, options);
}

// The flat sample archive (some entries behind fill bytes), or the first
// `count` busy pictures with every later slot sharing slot 0.
Bytes sample_archive(bool busy = false, int count = moxcv::kEntryCount) {
  std::vector<moxcv::BuildEntry> entries(count);
  for (int n = 0; n < count; ++n) {
    entries[n].decoded = busy ? moxcv_tools::busy_picture(n).entry : moxcv_tools::sample_picture(n).entry;
    entries[n].fill = n % 17 == 3 ? 1 + n % 5 : 0;
  }
  return moxcv_testing::build_archive(entries);
}

const Bytes& flat_sample() {
  static const Bytes bytes = sample_archive();
  return bytes;
}

Bytes read(const std::string& path) {
  Bytes b;
  EXPECT_TRUE(moxcv_testing::read_file(path, b)) << path;
  return b;
}

// A drive holding `archive` as mox/pic.pak, and a place to work.
struct Disc {
  TempDir dir;
  std::string pak;
  explicit Disc(const Bytes& archive) : pak(dir / "drive/mox/pic.pak") {
    fs::create_directories(dir / "drive/mox");
    fs::create_directories(dir / "work");
    EXPECT_TRUE(moxcv_testing::write_file(pak, archive));
  }
  std::string work(const std::string& name) const { return dir / ("work/" + name); }
  // moxcv's file for entry n of the archive at `pak_path` (--full-range
  // for a flag "f0").
  Bytes convert(const std::string& pak_path, int n, const std::string& flag) const {
    std::string root = dir / "convert";
    fs::remove_all(root);
    fs::create_directories(root + "/mox");
    fs::copy_file(pak_path, root + "/mox/pic.pak");
    std::vector<std::string> args = {"-o", root, "d", std::to_string(n), flag == "f0" ? "b0" : flag};
    if (flag == "f0") args.insert(args.begin(), "--full-range");
    CommandResult r = run_moxcv(args, dir.path, root);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    char name[32];
    std::snprintf(name, sizeof name, "/mox%03d.%s", n, flag[0] == 'p' ? "pic" : "bmp");
    return read(root + name);
  }
};

// moxcv's 512-wide 24-bit bitmaps: 54 bytes of header, rows of 1,536 bytes
// from the bottom up, blue, green, red.
struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};
size_t bmp_at(const Bytes& bmp, int x, int y) {
  int32_t height = static_cast<int32_t>(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24);
  return 54 + 1536 * static_cast<size_t>(height - 1 - y) + 3 * static_cast<size_t>(x);
}
Bgr get(const Bytes& bmp, int x, int y) {
  size_t at = bmp_at(bmp, x, y);
  return {bmp[at], bmp[at + 1], bmp[at + 2]};
}
void set(Bytes& bmp, int x, int y, Bgr c) {
  size_t at = bmp_at(bmp, x, y);
  bmp[at] = c.b;
  bmp[at + 1] = c.g;
  bmp[at + 2] = c.r;
}
// What moxcv writes for a byte moxpak read: 8 x its level, the byte's top
// five bits.
uint8_t rounded(uint8_t c) { return static_cast<uint8_t>(c & 0xF8); }
Bgr rounded(Bgr c) { return {rounded(c.b), rounded(c.g), rounded(c.r)}; }

std::string commas(uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// An unedited picture, as moxcv wrote it, gives back the very archive.
TEST(MoxpakReplace, UneditedPictureGivesTheSameArchive) {
  struct Case {
    bool busy;
    int n;
  } cases[] = {{false, 0}, {false, 3}, {false, 9}, {false, 10}, {false, 42}, {false, 434}, {true, 1}, {true, 11}};
  const Bytes busy = sample_archive(true, 12);
  for (const Case& c : cases) {
    Disc disc(c.busy ? busy : flat_sample());
    for (const char* flag : {"b0", "p0", "f0"}) {  // (f0: b0 in full range, which rounds back the same)
      Bytes picture = disc.convert(disc.pak, c.n, flag);
      ASSERT_TRUE(moxcv_testing::write_file(disc.work("picture"), picture));
      CommandResult r = moxpak({"replace", disc.pak, std::to_string(c.n), disc.work("picture"), disc.work("out.pak")},
                               disc.dir.path);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("0 pixels changed, 0 rounded, 0 dropped, 0 conflicts"), std::string::npos) << r.out;
      EXPECT_EQ(lines(r.out), 1);
      EXPECT_TRUE(read(disc.work("out.pak")) == read(disc.pak)) << c.n << " " << flag;
    }
  }
}

// A top-down bitmap (negative height, rows from the top), as some editors
// save one, reads as the same picture.
TEST(MoxpakReplace, TopDownBitmapIsTheSamePicture) {
  Disc disc(flat_sample());
  for (int n : {2, 42}) {
    Bytes bottom_up = disc.convert(disc.pak, n, "b0");
    const int32_t height = static_cast<int32_t>(bottom_up[22] | bottom_up[23] << 8);
    Bytes top_down(bottom_up.begin(), bottom_up.begin() + 54);
    moxcv_testing::put_u32le_at(top_down, 22, static_cast<uint32_t>(-height));
    for (int32_t y = height - 1; y >= 0; --y)
      top_down.insert(top_down.end(), bottom_up.begin() + 54 + 1536 * y, bottom_up.begin() + 54 + 1536 * (y + 1));
    ASSERT_TRUE(moxcv_testing::write_file(disc.work("top-down.bmp"), top_down));
    CommandResult r = moxpak({"replace", disc.pak, std::to_string(n), disc.work("top-down.bmp"), disc.work("out.pak")},
                             disc.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 0 pixels changed"), std::string::npos) << r.out;
    EXPECT_TRUE(read(disc.work("out.pak")) == read(disc.pak)) << n;
    // Upside down, it is a change.
    moxcv_testing::put_u32le_at(top_down, 22, static_cast<uint32_t>(height));
    ASSERT_TRUE(moxcv_testing::write_file(disc.work("flipped.bmp"), top_down));
    r = moxpak({"replace", disc.pak, std::to_string(n), disc.work("flipped.bmp"), disc.work("out.pak")}, disc.dir.path);
    EXPECT_EQ(r.out.find(" 0 pixels changed"), std::string::npos) << r.out;
  }
}

// A rectangle painted over a full-screen and a tiled picture, in colours
// that are and are not multiples of 8: converted back, every storable pixel
// shows the rounded colour, every other pixel and every other entry is as
// it was, and the archive is rewritten in place (OUTPUT = ARCHIVE).
TEST(MoxpakReplace, PaintedRectangleConvertsBackRounded) {
  struct Case {
    int n;
    int x0, y0, x1, y1;
    Bgr colour;
  } cases[] = {
      {5, 480, 10, 512, 41, {200, 17, 255}},  // reaches column 511, which no page pixel shows
      {42, 20, 8, 90, 30, {8, 248, 3}},
      {42, 0, 0, 512, 2, {0, 0, 0}},          // black over the top rows and the right margin
  };
  for (const Case& c : cases) {
    Disc disc(flat_sample());
    const Bytes before = disc.convert(disc.pak, c.n, "b0");
    Bytes edited = before;
    uint64_t inexact = 0;
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) {
        inexact += !(rounded(c.colour) == c.colour);
        set(edited, x, y, c.colour);
      }
    ASSERT_TRUE(moxcv_testing::write_file(disc.work("edited.bmp"), edited));
    const Bytes old_pak = read(disc.pak);
    CommandResult r = moxpak({"replace", disc.pak, std::to_string(c.n), disc.work("edited.bmp"), disc.pak}, disc.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes after = disc.convert(disc.pak, c.n, "b0");
    ASSERT_EQ(after.size(), before.size());
    uint64_t kept = 0, changed = 0;
    for (int y = 0; y < static_cast<int>((before.size() - 54) / 1536); ++y)
      for (int x = 0; x < 512; ++x) {
        bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        changed += inside && !(get(before, x, y) == rounded(c.colour));
        if (!inside) {
          ASSERT_TRUE(get(after, x, y) == get(before, x, y)) << c.n << " at " << x << "," << y;
        } else if (!(get(after, x, y) == rounded(c.colour))) {
          // Not storable: shown as before. Column 511 of a full-screen picture is never stored.
          ASSERT_TRUE(get(after, x, y) == get(before, x, y)) << c.n << " at " << x << "," << y;
          kept += !(get(before, x, y) == rounded(c.colour));
        } else if (c.n < 10) {
          ASSERT_NE(x, 511);
        }
      }
    if (c.n < 10) {
      EXPECT_EQ(kept, static_cast<uint64_t>(c.y1 - c.y0)) << "column 511";
    }
    std::ostringstream want;
    want << commas(changed) << " pixels changed, " << commas(inexact) << " rounded, " << commas(kept) << " dropped, 0 conflicts";
    EXPECT_NE(r.out.find(want.str()), std::string::npos) << r.out;
    // Every other entry converts as before.
    std::string old_path = disc.work("old.pak");
    ASSERT_TRUE(moxcv_testing::write_file(old_path, old_pak));
    for (int m : {0, 4, 6, 9, 10, 41, 43, 200, 434})
      if (m != c.n) {
        EXPECT_TRUE(disc.convert(old_path, m, "p0") == disc.convert(disc.pak, m, "p0")) << m;
      }
  }
}

// A tiled entry drawn from known records, edited pixel by pixel:
//   A  (0, 0) from left page (0, 0), 16 x 8
//   B  (8, 0) from right page (0, 0), 8 x 8, over A's right half
//   B' (8, 0) again with another source: repeats B's place, not drawn
//   C  (32, 0) from left page (0, 0), 4 x 8: the same page pixels as A's first columns
// Slot 11 shares the entry.
TEST(MoxpakReplace, SharedPixelsRepeatsBitFifteenAndSharedSlots) {
  Bytes entry(moxcv::kPagesEnd, 0);
  for (uint32_t i = 0; i < 256 * 256; ++i) {
    uint16_t left = static_cast<uint16_t>(moxcv_tools::rgb15(i % 32, (i / 32) % 32, 3) | (i % 3 == 1 ? 0x8000 : 0));
    uint16_t right = moxcv_tools::rgb15(7, i % 32, (i / 7) % 32);
    moxcv_testing::put_u16le_at(entry, moxcv::kLeftPage + 2 * i, left);
    moxcv_testing::put_u16le_at(entry, moxcv::kRightPage + 2 * i, right);
  }
  moxcv_testing::put_tile_table(entry, 2, {{0, 0, 0, 0, 16, 8}, {8, 0, 256, 0, 8, 8}, {8, 0, 100, 100, 8, 8},
                                           {32, 0, 0, 0, 4, 8}});
  std::vector<moxcv::BuildEntry> entries(12);
  for (auto& e : entries) e.same_as = 0;
  entries[0] = {};
  entries[0].decoded = moxcv_tools::sample_picture(0).entry;
  entries[10] = {};
  entries[10].decoded = entry;
  entries[11].same_as = 10;
  Disc disc(moxcv_testing::build_archive(entries));
  const Bytes before = disc.convert(disc.pak, 10, "b0");
  ASSERT_EQ(before.size(), 54u + 1536 * 8);
  const Bgr x{8, 16, 24}, y{40, 48, 56}, z{64, 72, 80};
  Bytes edited = before;
  set(edited, 1, 1, x);    // A only: C shows the same page pixel, unchanged
  set(edited, 2, 2, x);    // A and C changed differently: C, drawn later, wins
  set(edited, 34, 2, y);
  set(edited, 9, 3, z);    // B (B' is not drawn)
  set(edited, 100, 4, z);  // no record: dropped
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("edited.bmp"), edited));
  CommandResult r = moxpak({"replace", disc.pak, "10", disc.work("edited.bmp"), disc.work("new.pak")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("entry 10: 5 pixels changed, 0 rounded, 1 dropped, 1 conflicts"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("slot 11 shared entry 10 and still shows the old picture"), std::string::npos) << r.err;
  // (33, 1) shows the page pixel edited at (1, 1): it changes with it.
  EXPECT_NE(r.err.find("entry 10: 1 unedited pixel changed too: it shows one of the page pixels edited elsewhere"),
            std::string::npos) << r.err;

  const Bytes after = disc.convert(disc.work("new.pak"), 10, "b0");
  EXPECT_TRUE(get(after, 1, 1) == x && get(after, 33, 1) == x);
  EXPECT_TRUE(get(after, 2, 2) == y && get(after, 34, 2) == y);
  EXPECT_TRUE(get(after, 9, 3) == z);
  EXPECT_TRUE(get(after, 100, 4) == get(before, 100, 4));
  EXPECT_TRUE(disc.convert(disc.work("new.pak"), 11, "b0") == before) << "slot 11 keeps the old entry";
  EXPECT_TRUE(disc.convert(disc.work("new.pak"), 0, "b0") == disc.convert(disc.pak, 0, "b0"));

  // Only the three page words changed, and bit 15 stayed.
  fs::create_directories(disc.work("bins"));
  r = moxpak({"extract", disc.work("new.pak"), "10", disc.work("bins")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes now = read(disc.work("bins/mox010.bin"));
  ASSERT_EQ(now.size(), entry.size());
  auto word = [](uint32_t page, int col, int row) { return page + 2 * (256 * row + col); };
  auto colour = [](Bgr c) { return moxcv_tools::rgb15(c.r / 8, c.g / 8, c.b / 8); };
  struct Word {
    uint32_t at;
    uint16_t value;
  } words[] = {{word(moxcv::kLeftPage, 1, 1), static_cast<uint16_t>(0x8000 | colour(x))},  // 257 % 3 == 2? see below
               {word(moxcv::kLeftPage, 2, 2), colour(y)},
               {word(moxcv::kRightPage, 1, 3), colour(z)}};
  // Left page word i has bit 15 where i % 3 == 1: i = 257 has it, 514 not.
  words[0].value = static_cast<uint16_t>((257 % 3 == 1 ? 0x8000 : 0) | colour(x));
  words[1].value = static_cast<uint16_t>((514 % 3 == 1 ? 0x8000 : 0) | colour(y));
  Bytes expected = entry;
  for (const Word& w : words) moxcv_testing::put_u16le_at(expected, w.at, w.value);
  EXPECT_TRUE(now == expected);

  // The mask shows each of those pixels as what became of it, and nothing
  // else: with --dry-run (the archive not written) and without, both forms.
  const Rgb black{0, 0, 0}, stored{0, 248, 0}, dropped{248, 0, 0}, lost{248, 248, 0},
      with_them{248, 0, 248};
  struct Marked {
    int x, y;
    Rgb colour;
  } marked[] = {{1, 1, stored}, {2, 2, lost}, {34, 2, stored}, {9, 3, stored}, {100, 4, dropped}, {33, 1, with_them}};
  fs::create_directories(disc.work("folder"));
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("folder/mox010.bmp"), edited));
  for (bool folder : {false, true}) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(std::string(folder ? "folder" : "one picture") + (dry ? ", dry run" : ""));
      const std::string masks = disc.work(std::string("masks") + (folder ? "f" : "p") + (dry ? "d" : "w") + "/deeper");
      fs::remove(disc.work("again.pak"));
      std::vector<std::string> args = {"replace", "--mask", masks, disc.pak};
      if (folder) args.insert(args.end(), {disc.work("folder"), disc.work("again.pak")});
      else args.insert(args.end(), {"10", disc.work("edited.bmp"), disc.work("again.pak")});
      if (dry) args.insert(args.begin() + 1, "--dry-run");
      r = moxpak(args, disc.dir.path);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(fs::exists(disc.work("again.pak")), !dry);
      std::vector<std::string> names;
      for (const auto& f : fs::directory_iterator(masks)) names.push_back(f.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"mox010-mask.png"});
      const ReadBmp mask = read_png(read(masks + "/mox010-mask.png"));
      ASSERT_TRUE(mask.ok) << mask.error;
      ASSERT_EQ(mask.width, 512);
      ASSERT_EQ(mask.height, 8);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 512; ++x) {
          Rgb want = black;
          for (const Marked& m : marked)
            if (m.x == x && m.y == y) want = m.colour;
          const Rgb got = mask.pixels[static_cast<size_t>(512 * y + x)];
          EXPECT_TRUE(got == want) << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
        }
    }
  }
  // Masks in the pictures' own folder are not taken for pictures when the
  // folder is put back again.
  for (int run = 0; run < 2; ++run) {
    r = moxpak({"replace", "--dry-run", "--mask", disc.work("folder"), disc.pak, disc.work("folder"), disc.work("again.pak")},
               disc.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 of 1 pictures changed"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(fs::exists(disc.work("folder/mox010-mask.png")));
}

// A mask that cannot be written fails the run, and the archive is not
// written; --mask without its folder is a usage error.
TEST(MoxpakReplace, MaskThatCannotBeWrittenWritesNothing) {
  Disc disc(sample_archive(false, 12));
  const Bytes before = disc.convert(disc.pak, 5, "b0");
  Bytes edited = before;
  set(edited, 3, 3, Bgr{8, 8, 8});
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("edited.bmp"), edited));
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("a-file"), Bytes{1}));
  CommandResult r = moxpak({"replace", "--mask", disc.work("a-file"), disc.pak, "5", disc.work("edited.bmp"),
                            disc.work("new.pak")}, disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("a-file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(disc.work("new.pak")));
  // The folder exists, but a mask's name is taken by a folder.
  fs::create_directories(disc.work("masks/mox005-mask.png"));
  r = moxpak({"replace", "--mask=" + disc.work("masks"), disc.pak, "5", disc.work("edited.bmp"), disc.work("new.pak")},
             disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mox005-mask.png"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(disc.work("new.pak")));
  EXPECT_TRUE(fs::is_directory(disc.work("masks/mox005-mask.png")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"replace", disc.pak, "5", disc.work("edited.bmp"), disc.work("new.pak"), "--mask"},
        std::vector<std::string>{"replace", "--mask=", disc.pak, "5", disc.work("edited.bmp"), disc.work("new.pak")}}) {
    r = moxpak(args, disc.dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--mask needs the folder the masks go into"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(disc.work("new.pak")));
  }
}

// A page word with bit 15 set keeps it when its colour is replaced.
TEST(MoxpakReplace, BitFifteenIsKept) {
  Bytes entry(moxcv::kPagesEnd, 0);
  for (uint32_t i = 0; i < 256 * 256; ++i) moxcv_testing::put_u16le_at(entry, moxcv::kLeftPage + 2 * i, 0x8000 | 0x1234);
  std::vector<moxcv::BuildEntry> entries(1);
  entries[0].decoded = entry;
  Disc disc(moxcv_testing::build_archive(entries));
  Bytes edited = disc.convert(disc.pak, 0, "b0");
  set(edited, 7, 5, {0, 0, 248});
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("e.bmp"), edited));
  ASSERT_EQ(moxpak({"replace", disc.pak, "0", disc.work("e.bmp"), disc.work("n.pak")}, disc.dir.path).status, 0);
  ASSERT_EQ(moxpak({"extract", disc.work("n.pak"), "0", disc.work("")}, disc.dir.path).status, 0);
  Bytes now = read(disc.work("mox000.bin"));
  Bytes want = entry;
  moxcv_testing::put_u16le_at(want, moxcv::kLeftPage + 2 * (256 * 5 + 7), 0x8000 | 31);
  EXPECT_TRUE(now == want);
}

// What cannot be done says why in one line, exits 1 and changes no file.
TEST(MoxpakReplace, BadInputsChangeNothing) {
  Disc disc(flat_sample());
  Bytes good = disc.convert(disc.pak, 42, "b0");
  Bytes half = disc.convert(disc.pak, 42, "b1");
  Bytes pic = disc.convert(disc.pak, 42, "p0");
  Bytes deep = good;
  deep[28] = 2;
  Bytes packed = good;
  packed[30] = 1;
  Bytes cut_pic(pic.begin(), pic.begin() + 40);
  Bytes small_pak(flat_sample().begin(), flat_sample().begin() + 1000);
  auto put = [&](const std::string& name, const Bytes& b) {
    EXPECT_TRUE(moxcv_testing::write_file(disc.work(name), b));
    return disc.work(name);
  };
  const std::string g = put("good.bmp", good), out = disc.work("out.pak");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"replace", disc.pak, "435", g, out}, "entry must be 0 to 434"},
      {{"replace", disc.pak, "x", g, out}, "entry must be 0 to 434"},
      {{"replace", put("small.pak", small_pak), "42", g, out}, "small.pak"},
      {{"replace", disc.pak, "42", put("text.bmp", Bytes{'h', 'i', '\n'}), out}, "neither a PNG, a BMP nor a PIC"},
      {{"replace", disc.pak, "42", put("cut.bmp", Bytes(good.begin(), good.begin() + 5000)), out}, "cut off"},
      {{"replace", disc.pak, "42", put("half.bmp", half), out}, "expected 512 x"},
      {{"replace", disc.pak, "41", g, out}, "expected 512 x"},
      {{"replace", disc.pak, "42", put("deep.bmp", deep), out}, "2-bit"},
      {{"replace", disc.pak, "42", put("packed.bmp", packed), out}, "compressed"},
      {{"replace", disc.pak, "42", put("cut.pic", cut_pic), out}, "damaged"},
      {{"replace", disc.pak, "42", disc.work("missing.bmp"), out}, "cannot open"},
      {{"replace", disc.pak, "42", g, disc.work("no/such/dir/out.pak")}, "cannot"},
      {{"replace", disc.pak, "42", g}, "replace takes"},
      {{"extract", disc.pak, "500"}, "entry must be 0 to 434 or '*'"},
      {{"list"}, "list takes one ARCHIVE"},
      {{"list", "--json"}, "list takes one ARCHIVE"},
      {{"list", disc.pak, disc.pak}, "list takes one ARCHIVE"},
      {{"list", "-j", disc.pak}, "list: unknown option '-j'"},
      {{"frobnicate"}, "unknown command"},
      // An empty name is none: not the current folder, not a file to make.
      {{"extract", disc.pak, "0", ""}, "an empty argument names no file or folder"},
      {{"replace", disc.pak, "42", g, ""}, "an empty argument names no file or folder"},
      {{"replace", disc.pak, "", out}, "an empty argument names no file or folder"},
      {{"build", "", disc.work("")}, "an empty argument names no file or folder"},
      {{"gallery", disc.pak, ""}, "an empty argument names no file or folder"},
      {{"list", ""}, "an empty argument names no file or folder"},
  };
  const Bytes pak = read(disc.pak);
  for (const Case& c : cases) {
    CommandResult r = moxpak(c.args, disc.work(""));
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_EQ(r.err.rfind("moxpak: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LE(lines(r.err), 2) << r.err;  // the line, and for a usage error where to find help
    EXPECT_FALSE(fs::exists(out)) << c.says;
    EXPECT_FALSE(fs::exists(disc.work("mox000.bin"))) << c.says;
    EXPECT_TRUE(read(disc.pak) == pak);
  }
}

// A pipe where a file is expected, opened for reading, would wait for a
// writer that never comes; a device such as /dev/zero reads without end.
// Each is refused at once, by name, as not a regular file, in every place
// moxpak reads a file: the archive (given, or in a folder), a picture
// (given, or in a folder put back), an entry file of a folder built. A
// folder of entry files with a folder at an entry file's name says so.
TEST(Moxpak, PipesAndDevicesAreRefusedNotWaitedOn) {
  Disc disc(flat_sample());
  const std::string pipe = disc.work("pipe"), pics = disc.work("pics"), bins = disc.work("bins");
  const std::string out = disc.work("out.pak");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  fs::create_directories(pics);
  ASSERT_EQ(mkfifo((pics + "/mox042.png").c_str(), 0644), 0);
  fs::create_directories(disc.work("drive2/mox"));
  ASSERT_EQ(mkfifo(disc.work("drive2/mox/pic.pak").c_str(), 0644), 0);
  ASSERT_EQ(moxpak({"extract", disc.pak, "*", bins}, disc.dir.path).status, 0);
  const std::string bins2 = disc.work("bins2");
  fs::copy(bins, bins2, fs::copy_options::recursive);
  fs::remove(bins + "/mox007.bin");
  ASSERT_EQ(mkfifo((bins + "/mox007.bin").c_str(), 0644), 0);
  fs::remove(bins2 + "/mox007.bin");
  fs::create_directories(bins2 + "/mox007.bin");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"list", pipe}, "cannot open " + pipe + ": it is not a regular file"},
      {{"list", disc.work("drive2")}, "drive2/mox/pic.pak: it is not a regular file"},
      {{"extract", pipe, "0", disc.work("x")}, "cannot open " + pipe + ": it is not a regular file"},
      {{"replace", pipe, "42", pipe, out}, "cannot open " + pipe + ": it is not a regular file"},
      {{"replace", disc.pak, "42", pipe, out}, "cannot open " + pipe + ": it is not a regular file"},
      {{"replace", disc.pak, "42", "/dev/zero", out}, "cannot open /dev/zero: it is not a regular file"},
      {{"replace", disc.pak, pics, out}, "cannot open " + pics + "/mox042.png: it is not a regular file"},
      {{"replace", "--dry-run", disc.pak, pics, out}, "cannot open " + pics + "/mox042.png: it is not a regular file"},
      {{"build", out, bins}, "cannot open " + bins + "/mox007.bin: it is not a regular file"},
      {{"build", out, bins2}, bins2 + "/mox007.bin: it is a folder, not a file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {MOXPAK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandOptions options;
    options.cwd = disc.work("");
    options.time_limit_s = 10;  // what waits on the pipe is killed, and fails here
    CommandResult r = run_command(argv, options);
    EXPECT_EQ(r.status, 1) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LE(lines(r.err), 2) << r.err;  // the line, and for a folder "nothing was written"
    EXPECT_FALSE(fs::exists(out)) << c.says;
  }
}

// -h or --help after any command shows the usage, as moxpak --help does,
// and does nothing else; after "--" it is a name like any other.
TEST(Moxpak, HelpAfterACommandShowsTheUsage) {
  Disc disc(flat_sample());
  const CommandResult usage = moxpak({"--help"}, disc.work(""));
  ASSERT_EQ(usage.status, 0);
  ASSERT_EQ(usage.out.rfind("Usage: moxpak list", 0), 0u) << usage.out;
  const std::vector<std::vector<std::string>> calls = {
      {"list", "--help"},
      {"replace", "--dry-run", disc.pak, "-h"},
      {"replace", disc.pak, "42", disc.work("missing.bmp"), disc.work("out.pak"), "--help"},
      {"extract", disc.pak, "*", disc.work("bins"), "--help"},
      {"gallery", "-h", disc.pak, disc.work("gallery")},
  };
  for (const auto& args : calls) {
    const CommandResult r = moxpak(args, disc.work(""));
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, usage.out) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  EXPECT_FALSE(fs::exists(disc.work("out.pak")));
  EXPECT_FALSE(fs::exists(disc.work("bins")));
  EXPECT_FALSE(fs::exists(disc.work("gallery")));
  const CommandResult named =
      moxpak({"replace", "--dry-run", "--", "--help", "42", disc.work("x.bmp"), disc.work("out.pak")}, disc.work(""));
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_NE(named.err.find("cannot open --help"), std::string::npos) << named.err;
}

// list and extract say what the fixture maker put in.
TEST(MoxpakList, ShowsEverySlotAsBuilt) {
  Disc disc(flat_sample());
  CommandResult r = moxpak({"list", disc.pak}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "slot     offset fill  declared    stored shares kind   picture   records");
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    ASSERT_TRUE(std::getline(in, line)) << n;
    std::istringstream f(line);
    int slot;
    uint64_t offset, fill, declared, stored;
    std::string shares, kind, size, records;
    f >> slot >> offset >> fill >> declared >> stored >> shares >> kind >> size >> records;
    moxcv_tools::SamplePicture want = moxcv_tools::sample_picture(n);
    EXPECT_EQ(slot, n);
    EXPECT_EQ(offset, moxcv_testing::slot_offset(flat_sample(), n));
    EXPECT_EQ(fill, n % 17 == 3 ? 1u + n % 5 : 0u) << n;
    EXPECT_EQ(declared, want.entry.size());
    uint64_t end = n + 1 < moxcv::kEntryCount ? moxcv_testing::slot_offset(flat_sample(), n + 1) : flat_sample().size();
    EXPECT_EQ(stored, end - offset) << n;
    EXPECT_EQ(shares, "-");
    EXPECT_EQ(kind, n < 10 ? "screen" : "tiled");
    EXPECT_EQ(size, "512x" + std::to_string(want.height)) << n;
    EXPECT_EQ(records, n < 10 ? "-" : std::to_string(want.entry[10] | want.entry[11] << 8)) << n;
  }
  EXPECT_FALSE(std::getline(in, line));

  // --json before or after ARCHIVE, as GNU tools take options; after "--"
  // it is a name.
  const CommandResult before = moxpak({"list", "--json", disc.pak}, disc.dir.path);
  const CommandResult after = moxpak({"list", disc.pak, "--json"}, disc.dir.path);
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out.rfind("[\n{\"slot\": 0,", 0), 0u) << before.out.substr(0, 40);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  r = moxpak({"list", "--", "--json"}, disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "moxpak: cannot open --json: No such file or directory\n");

  // A damaged slot is listed with its reason, and the list ends in failure.
  Bytes damaged = flat_sample();
  moxcv_testing::put_u32le_at(damaged, 4 * 7, static_cast<uint32_t>(damaged.size() + 5));
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("d.pak"), damaged));
  r = moxpak({"list", disc.work("d.pak")}, disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n   7 damaged: entry 7: its offset"), std::string::npos) << r.out;
  EXPECT_EQ(lines(r.out), 436);
  EXPECT_EQ(r.err, "moxpak: " + disc.work("d.pak") + ": 1 of 435 slots are damaged\n");
}

TEST(MoxpakExtract, EveryEntryAsDrawnAndBuildTakesThemBack) {
  Disc disc(flat_sample());
  fs::create_directories(disc.work("bins"));
  CommandResult r = moxpak({"extract", disc.pak, "*", disc.work("bins")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "435 entries extracted into " + disc.work("bins") + "\n");
  std::vector<std::string> args = {"build", disc.work("rebuilt.pak")};
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bins/mox%03d.bin", n);
    ASSERT_TRUE(read(disc.work(name)) == moxcv_tools::sample_picture(n).entry) << n;
    // Slot 20 names slot 12's file again: it shares that entry.
    args.push_back(disc.work(n == 20 ? "bins/mox012.bin" : name));
  }
  r = moxpak(args, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  r = moxpak({"list", disc.work("rebuilt.pak")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  20 "), std::string::npos);
  std::string slot20 = r.out.substr(r.out.find("\n  20 ") + 1, 80);
  EXPECT_NE(slot20.find(" 12 tiled"), std::string::npos) << slot20;
  for (int n : {0, 12, 20, 434}) {
    Bytes a = disc.convert(disc.pak, n == 20 ? 12 : n, "b0"), b = disc.convert(disc.work("rebuilt.pak"), n, "b0");
    EXPECT_TRUE(a == b) << n;
  }

  // Fewer files than slots is an error that counts them.
  args.resize(2 + 400);
  r = moxpak(args, disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "moxpak: 400 entry files given, 435 needed: 35 missing\n");
}

// A tiled entry whose table lies inside the left page, at row 3 from column
// 40: the picture shows the table's own bytes there. Painting over them
// must not store into the table (that would move or cut the picture): they
// are dropped with their reason, the pixels around them are stored.
TEST(MoxpakReplace, TableWordsShownByThePictureAreNeverStored) {
  Bytes entry(moxcv::kPagesEnd, 0);
  for (uint32_t i = 0; i < 256 * 256; ++i)
    moxcv_testing::put_u16le_at(entry, moxcv::kLeftPage + 2 * i, moxcv_tools::rgb15(i % 31, 5, 9));
  const uint32_t table = moxcv::kLeftPage + 2 * (256 * 3 + 40);
  moxcv_testing::put_tile_table(entry, table - 10, {{0, 0, 0, 0, 255, 8}, {255, 0, 255, 0, 1, 8}});
  std::vector<moxcv::BuildEntry> entries(21);
  for (int n = 0; n < 20; ++n) entries[n].decoded = moxcv_tools::sample_picture(n).entry;
  entries[20].decoded = entry;
  Disc disc(moxcv_testing::build_archive(entries));
  const Bytes before = disc.convert(disc.pak, 20, "b0");
  ASSERT_EQ(before.size(), 54u + 1536 * 8);
  Bytes edited = before;
  const Bgr paint{248, 0, 0};
  for (int x = 36; x < 52; ++x) set(edited, x, 3, paint);  // the two records are words 40 to 49
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("edited.bmp"), edited));
  for (bool dry : {true, false}) {
    std::vector<std::string> args = {"replace", disc.pak, "20", disc.work("edited.bmp"), disc.work("new.pak")};
    if (dry) args.insert(args.begin() + 1, "--dry-run");
    CommandResult r = moxpak(args, disc.dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("entry 20: 16 pixels changed, 0 rounded, 10 dropped, 0 conflicts"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("10 changed pixels show bytes of the entry's tile table and were not stored"),
              std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(disc.work("new.pak")), !dry);
  }
  const Bytes after = disc.convert(disc.work("new.pak"), 20, "b0");
  ASSERT_EQ(after.size(), before.size()) << "the picture keeps its size";
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x) {
      const bool painted = y == 3 && x >= 36 && x < 52 && !(x >= 40 && x < 50);
      EXPECT_TRUE(get(after, x, y) == (painted ? paint : get(before, x, y))) << x << "," << y;
    }
}

// Three slots reach one stored entry through different fill bytes, and 64
// bytes follow the last entry. Putting back one slot leaves the other two
// with the old picture and says so; putting back all three alike changes
// the entry in place. The trailing bytes stay either way.
TEST(MoxpakReplace, SharingThroughFillAndBytesAfterTheLastEntry) {
  std::vector<moxcv::BuildEntry> entries(13);
  for (int n = 0; n < 10; ++n) entries[n].decoded = moxcv_tools::sample_picture(n).entry;
  entries[10].decoded.assign(moxcv::kPagesEnd, 0);  // 255 x 8 pixels, every one drawn
  for (uint32_t i = 0; i < 256 * 256; ++i)
    moxcv_testing::put_u16le_at(entries[10].decoded, moxcv::kLeftPage + 2 * i, moxcv_tools::rgb15(i % 29, 7, i % 5));
  moxcv_testing::put_tile_table(entries[10].decoded, 2, {{0, 0, 0, 0, 255, 8}});
  entries[10].fill = 3;
  entries[11].same_as = entries[12].same_as = 10;
  Bytes pak = moxcv_testing::build_archive(entries);
  const uint32_t at = moxcv_testing::slot_offset(pak, 10);
  moxcv_testing::put_u32le_at(pak, 4 * 11, at + 1);
  moxcv_testing::put_u32le_at(pak, 4 * 12, at + 2);
  Bytes trailer(64);
  for (size_t i = 0; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(0xA0 + i);
  pak.insert(pak.end(), trailer.begin(), trailer.end());
  Disc disc(pak);
  const Bytes before = disc.convert(disc.pak, 12, "b0");
  ASSERT_TRUE(disc.convert(disc.pak, 10, "b0") == before);
  Bytes edited = before;
  for (int x = 0; x < 30; ++x) set(edited, x, 2, {0, 248, 0});
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("edited.bmp"), edited));

  CommandResult r = moxpak({"replace", disc.pak, "12", disc.work("edited.bmp"), disc.work("one.pak")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("slots 10, 11 shared entry 12 and still show the old picture"), std::string::npos) << r.err;
  const Bytes one = read(disc.work("one.pak"));
  EXPECT_TRUE(std::search(one.begin(), one.end(), trailer.begin(), trailer.end()) != one.end());
  EXPECT_TRUE(disc.convert(disc.work("one.pak"), 12, "b0") == edited);
  EXPECT_TRUE(disc.convert(disc.work("one.pak"), 10, "b0") == before);
  EXPECT_TRUE(disc.convert(disc.work("one.pak"), 11, "b0") == before);

  fs::create_directories(disc.work("pics"));
  for (const char* name : {"pics/mox010.bmp", "pics/mox011.bmp", "pics/mox012.bmp"})
    ASSERT_TRUE(moxcv_testing::write_file(disc.work(name), edited));
  r = moxpak({"replace", disc.pak, disc.work("pics"), disc.work("all.pak")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), 4) << r.out;
  EXPECT_NE(r.out.find("3 of 3 pictures changed"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  const Bytes all = read(disc.work("all.pak"));
  ASSERT_GE(all.size(), trailer.size());
  EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), all.end() - 64)) << "the trailer is still last";
  EXPECT_LT(all.size(), pak.size() + 1000) << "the entry was changed in place, not added";
  for (int n : {10, 11, 12}) EXPECT_TRUE(disc.convert(disc.work("all.pak"), n, "b0") == edited) << n;
  for (int n : {0, 9}) EXPECT_TRUE(disc.convert(disc.work("all.pak"), n, "b0") == disc.convert(disc.pak, n, "b0"));
}

// The folder form: pictures that show what the archive shows are skipped,
// one that changed is put back, --dry-run prints the same lines and writes
// nothing; two files for one entry must agree; a half-width picture, a
// folder without pictures and a bad picture are refused, naming the file,
// and nothing is written.
TEST(MoxpakReplace, FolderFormPutsBackWhatChanged) {
  Disc disc(flat_sample());
  fs::create_directories(disc.work("pics"));
  std::string root = disc.dir / "convert-all";
  fs::create_directories(root + "/mox");
  fs::copy_file(disc.pak, root + "/mox/pic.pak");
  ASSERT_EQ(run_moxcv({"-q", "-f", "png", "-o", disc.work("pics"), "d", "*", "b0"}, disc.dir.path, root).status, 0);
  Bytes edited = disc.convert(disc.pak, 0, "b0");
  for (int x = 100; x < 120; ++x) set(edited, x, 4, {8, 16, 255});
  ASSERT_TRUE(moxcv_testing::write_file(disc.work("pics/mox000.bmp"), edited));
  fs::remove(disc.work("pics/mox000.png"));
  Bytes other = edited;
  set(other, 3, 3, {0, 0, 0});

  CommandResult dry = moxpak({"replace", "--dry-run", disc.pak, disc.work("pics"), disc.work("new.pak")}, disc.dir.path);
  CommandResult r = moxpak({"replace", disc.pak, disc.work("pics"), disc.work("new.pak")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("; wrote")), dry.out.substr(0, dry.out.find("; nothing written")));
  EXPECT_NE(r.out.find("entry 0: 20 pixels changed, 0 rounded, 0 dropped, 0 conflicts"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 of 435 pictures changed, 20 page pixels stored, 0 other pixels changed with them; wrote"),
            std::string::npos) << r.out;
  EXPECT_EQ(lines(r.out), 2) << r.out;
  Bytes want = edited;
  for (int x = 100; x < 120; ++x) set(want, x, 4, {8, 16, 248});
  EXPECT_TRUE(disc.convert(disc.work("new.pak"), 0, "b0") == want);
  for (int n : {1, 41, 43, 434})
    EXPECT_TRUE(disc.convert(disc.work("new.pak"), n, "b0") == disc.convert(disc.pak, n, "b0")) << n;
  fs::remove(disc.work("new.pak"));

  const Bytes png43 = read(disc.work("pics/mox043.png"));
  Bytes half = disc.convert(disc.pak, 43, "b1");
  struct Case {
    std::string what, file;
    Bytes bytes;
    std::string says;
  } cases[] = {
      {"two files disagree", "pics/MOX000.PNG", other, "are different pictures for entry 0"},
      {"half width", "pics/mox043.bmp", half, "a half-width picture (b1, p1) cannot be put back"},
      {"cut PNG", "pics/mox043.png", Bytes(png43.begin(), png43.begin() + png43.size() / 2), "cut off"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(moxcv_testing::write_file(disc.work(c.file), c.bytes));
    r = moxpak({"replace", disc.pak, disc.work("pics"), disc.work("new.pak")}, disc.dir.path);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(disc.work("new.pak"))) << c.what;
    if (c.file == "pics/MOX000.PNG") fs::remove(disc.work(c.file));
    else if (c.file == "pics/mox043.bmp") fs::remove(disc.work(c.file));
    else ASSERT_TRUE(moxcv_testing::write_file(disc.work(c.file), png43));
  }
  fs::create_directories(disc.work("empty"));
  r = moxpak({"replace", disc.pak, disc.work("empty"), disc.work("new.pak")}, disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds no pictures named as moxcv names them"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(disc.work("new.pak")));
}

// Extract then build from the folder: slots that shared an entry share it
// again (here 423 slots share slot 0's), so the archive is no larger than
// the original and converts the same. Equal files named in a list are
// stored once too.
TEST(MoxpakBuild, FromTheExtractFolderKeepsSharing) {
  const Bytes original = sample_archive(true, 12);
  Disc disc(original);
  CommandResult r = moxpak({"extract", disc.pak, "*", disc.work("bins")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  r = moxpak({"build", disc.work("again.pak"), disc.work("bins")}, disc.dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes again = read(disc.work("again.pak"));
  EXPECT_LE(again.size(), original.size() + 16);
  // On one CPU (one thread compressing) the same archive.
  if (fs::exists("/usr/bin/taskset")) {
    CommandOptions one;
    one.cwd = disc.dir.path;
    r = run_command({"/usr/bin/taskset", "-c", "0", MOXPAK_BINARY, "build", disc.work("one.pak"), disc.work("bins")},
                    one);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read(disc.work("one.pak")) == again);
  }
  for (int n : {0, 11, 12, 434})
    EXPECT_TRUE(disc.convert(disc.work("again.pak"), n, "b0") == disc.convert(disc.pak, n, "b0")) << n;

  fs::copy_file(disc.work("bins/mox005.bin"), disc.work("copy.bin"));
  std::vector<std::string> args = {"build", disc.work("list.pak")};
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bins/mox%03d.bin", n);
    args.push_back(n == 7 ? disc.work("copy.bin") : disc.work(name));
  }
  ASSERT_EQ(moxpak(args, disc.dir.path).status, 0);
  r = moxpak({"list", disc.work("list.pak")}, disc.dir.path);
  const std::string slot7 = r.out.substr(r.out.find("\n   7 ") + 1, 80);
  EXPECT_NE(slot7.find(" 5 "), std::string::npos) << "slot 7 shares slot 5's entry: " << slot7;

  fs::remove(disc.work("bins/mox100.bin"));
  r = moxpak({"build", disc.work("none.pak"), disc.work("bins")}, disc.dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lacks 1 of the 435 entry files"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mox100.bin"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(disc.work("none.pak")));
}
