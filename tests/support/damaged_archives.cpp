/*
 * Makes the archives that try the command with broken, extreme or slow input, together with the
 * output expected for them. Small helpers make single entries, either from decoded bytes or from a
 * hand-made stream with a size of its own, and archive_with places one beside a good picture.
 * damaged_archives then either patches a copy of a good archive or builds a new one around such an
 * entry. damaged_reasons builds the same good archive again so that its offsets agree, and is
 * keyed by the same case names. costly_archives instead gives valid but laborious input, from huge
 * tile tables or long runs of fill.
 */
#include "damaged_archives.h"

#include <algorithm>
#include <array>
#include <functional>

#include "archive_fixture.h"
#include "failure.h"
#include "sample_pictures.h"
#include "tile_table.h"

namespace moxcv_testing {

using moxcv::BuildEntry;

namespace {

const std::string kRead = "file read error.[d:\\mox\\pic.pak]\n";
const std::string kDone = "\ncompleted.\n";

using moxcv_testing::put_u16le_at;
using moxcv_testing::put_u32le_at;

// Entry 0 is a good full-screen picture; slot 1 (or slot 10, for the tiled
// cases) holds the case; every other slot shares entry 0.
std::vector<uint8_t> archive_with(int slot, BuildEntry bad) {
  // The vector ends at the case's slot, so slot must be above 0 or the case would replace the good
  // picture that the others share.
  std::vector<BuildEntry> entries(slot + 1);
  for (BuildEntry& e : entries) e.same_as = 0;
  entries[0].same_as = -1;
  entries[0].decoded = moxcv_tools::sample_picture(0).entry;
  entries[slot] = std::move(bad);
  return moxcv_testing::build_archive(entries);
}

// Stores the stream as given beside any declared size, so the two can disagree, which a real
// encoder would not produce.
BuildEntry raw_stream(std::vector<uint8_t> stream, uint32_t declared) {
  BuildEntry e;
  e.stream = std::move(stream);
  e.declared = declared;
  return e;
}

// The longest stream for `size` bytes: literals, and a last match that
// starts one byte before the end.
std::vector<uint8_t> densest(uint32_t size) {
  // A set flag bit means a literal byte and a clear one a two-byte match, lowest bit first. For
  // 270,329 bytes this gives 33,792 flag bytes, 270,328 literals and one match, 304,122 bytes in
  // all; the last match even needs a flag byte to itself.
  std::vector<uint8_t> s;
  size_t flag = 0;
  for (uint32_t i = 0; i < size; ++i) {
    if (i % 8 == 0) {
      // Kept as an index, since a pointer into s could dangle once push_back reallocates.
      flag = s.size();
      s.push_back(0);
    }
    if (i + 1 < size) {
      s[flag] |= static_cast<uint8_t>(1u << (i % 8));
      s.push_back(static_cast<uint8_t>(i * 7));
    } else {
      // The flag bit stays clear here, which is what marks these two bytes as a match.
      s.insert(s.end(), {0xDE, 0xE2});
    }
  }
  return s;
}

// `bytes` bytes of 34-byte matches, eight to a flag byte.
std::vector<uint8_t> matches(size_t bytes) {
  // Each group is a zero flag byte and eight two-byte matches: 17 bytes that decode to 8 * 34 =
  // 272, or 16 for one. 45,067 bytes are exactly 2,651 groups, hence 721,072 bytes decoded.
  std::vector<uint8_t> s;
  for (size_t i = 0; s.size() < bytes; ++i) {
    if (i % 8 == 0) s.push_back(0);
    s.insert(s.end(), {0x64, 0x1F});
  }
  // The last match can overshoot by up to two bytes, so the stream is cut to the exact length and
  // may end inside a match.
  s.resize(bytes);
  return s;
}

BuildEntry decoded(std::vector<uint8_t> bytes) {
  BuildEntry e;
  e.decoded = std::move(bytes);
  return e;
}

// A tiled entry with the given records (dest_x, dest_y, src_x, src_y, w, h)
// over full pages of a pattern.
std::vector<uint8_t> tiled(const std::vector<std::array<uint32_t, 6>>& records, size_t size = moxcv_tools::kEntryBytes) {
  // Made large enough for the whole table even if size is smaller, so that writing the records
  // stays inside the buffer; the resize at the end then applies the wanted size.
  std::vector<uint8_t> e(std::max<size_t>(size, 12 + 10 * records.size()), 0);
  // The pattern starts right after the records, at byte 22 for a single one.
  for (size_t i = 12 + 10 * records.size(); i < e.size(); ++i) e[i] = static_cast<uint8_t>(i * 13 + i / 512);
  std::vector<moxcv_testing::TileRecord> table;
  for (const auto& r : records) table.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
  moxcv_testing::put_tile_table(e, 2, table);
  e.resize(size);
  return e;
}


}  // namespace

std::vector<DamagedArchive> damaged_archives() {
  const std::vector<uint8_t> good = archive_with(1, decoded(moxcv_tools::sample_picture(1).entry));
  const uint32_t end = static_cast<uint32_t>(good.size());
  const uint32_t entry1 = moxcv_testing::slot_offset(good, 1);
  // Changes a fresh copy each time, so no case carries over the damage of another.
  auto edit = [&](auto change) {
    std::vector<uint8_t> v = good;
    change(v);
    return v;
  };
  // What a run over all entries leaves when entry 1 fails: entry 0 has already been written, as 54
  // header bytes and 256 rows of 512 * 3 bytes.
  const std::map<std::string, size_t> first = {{"mox000.bmp", 393270}};
  const std::vector<std::string> all = {"d", "*"};
  // The countdown shows 434 for entry 0 and 433 for entry 1, so the error follows the second
  // number.
  const std::string two = "434\r433\r";
  // Each case gives a name, the archive, the arguments, the text printed, 1 for a failure or 0 for
  // success, and files with their sizes. Cut to 1,000 bytes, the index still has slot 0, but its
  // offset of 1,740 is past the end. The slot into the index points at slot 434, whose value then
  // serves as a declared size. The factor 17 exceeds the 16 decoded bytes that one stream byte can
  // yield. Two tiles reaching row 510 still give only 264 rows: 54 + 1536 * 264 = 405,558.
  std::vector<DamagedArchive> c = {
      {"empty file", {}, {"d", "0"}, "  0\r" + kRead, 1, {}},
      {"shorter than the index", std::vector<uint8_t>(good.begin(), good.begin() + 1000), all, "434\r" + kRead, 1, {}},
      {"slot past the end", edit([&](auto& v) { put_u32le_at(v, 4, end + 100); }), all, two + kRead, 1, first},
      {"slot into the index", edit([&](auto& v) { put_u32le_at(v, 4, 4 * 434); put_u32le_at(v, 4 * 434, 0x00FFFFF0); }), all, two + kRead, 1, first},
      {"slot at the last byte", edit([&](auto& v) { put_u32le_at(v, 4, end - 1); }), all, two + kRead, 1, first},
      {"fill bytes to the end", edit([&](auto& v) { std::fill(v.begin() + entry1, v.end(), 0xFF); }), all, two + kRead, 1, first},
      {"declared size 0", edit([&](auto& v) { put_u32le_at(v, entry1, 0); }), all, two + "insufficient memory!\n", 1, first},
      {"declared size 0xFFFFFFFE", edit([&](auto& v) { put_u32le_at(v, entry1, 0xFFFFFFFE); }), all, two + kRead, 1, first},
      {"declared size 0xFFFFFFFF", edit([&](auto& v) { put_u32le_at(v, entry1, 0xFFFFFFFF); }), all, two + kRead, 1, first},
      {"declared size beyond the file", edit([&](auto& v) { put_u32le_at(v, entry1, 17 * (end - entry1) + 100); }), all, two + kRead, 1, first},
      {"stream cut inside a match", archive_with(1, raw_stream({0x00, 0xDE}, 5)), all, two + kRead, 1, first},
      {"stream cut before a flag byte", archive_with(1, raw_stream({0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 9)), all, two + kRead, 1, first},
      // Nothing says a stream ends where the next entry starts.
      {"a stream that runs on into another entry", edit([&](auto& v) { put_u32le_at(v, 4, moxcv_testing::slot_offset(v, 0) + 1000); }), {"d", "0"}, "  0\r" + kDone, 0, first},
      // Entries that break the picture limits are drawn, within the buffer.
      {"full-screen entry shorter than its pages", archive_with(1, decoded(std::vector<uint8_t>(20000, 0x42))), {"d", "1"}, "  0\r" + kDone, 0, {{"mox001.bmp", 393270}}},
      {"tiled entry shorter than its pages", archive_with(10, decoded(tiled({{0, 0, 0, 0, 40, 40}}, 9000))), {"d", "10"}, "  0\r" + kDone, 0, {{"mox010.bmp", 54 + 1536 * 40}}},
      {"tile table past the end", archive_with(10, decoded([] { auto e = tiled({}, 64); put_u16le_at(e, 8, 60000); put_u16le_at(e, 10, 9); return e; }())), {"d", "10", "p0"}, "  0\r" + kDone, 0, {{"mox010.pic", 17}}},
      {"65535 records in a short entry", archive_with(10, decoded([] { std::vector<uint8_t> e(4000, 0); put_u16le_at(e, 8, 2); put_u16le_at(e, 10, 65535); return e; }())), {"d", "10", "b1"}, "  0\r" + kDone, 0, {{"mox010.bmp", 54}}},
      {"dest_x + width above 512", archive_with(10, decoded(tiled({{500, 3, 0, 0, 255, 20}}))), {"d", "10"}, "  0\r" + kDone, 0, {{"mox010.bmp", 54 + 1536 * 24}}},
      {"source rectangle past its page", archive_with(10, decoded(tiled({{0, 0, 200, 250, 200, 200}}))), {"d", "10", "p1"}, "  0\r" + kDone, 0, {}},
      {"taller than 264 rows", archive_with(10, decoded(tiled({{0, 0, 0, 0, 10, 255}, {0, 255, 0, 0, 10, 255}}))), {"d", "10"}, "  0\r" + kDone, 0, {{"mox010.bmp", 405558}}},
      {"no tile records", archive_with(10, decoded(tiled({}))), {"d", "10"}, "  0\r" + kDone, 0, {{"mox010.bmp", 54}}},
      // The densest streams are valid, to their last byte at the end of the file.
      {"size 1: a match for one byte", archive_with(10, raw_stream({0x00, 0xDE, 0xE2}, 1)), {"d", "10"}, "  0\r" + kDone, 0, {{"mox010.bmp", 54}}},
      {"270,329 bytes: literals and a last match", archive_with(1, raw_stream(densest(270329), 270329)), {"d", "1"}, "  0\r" + kDone, 0, {{"mox001.bmp", 393270}}},
      // 45,067 bytes of 34-byte matches make at most 721,072 bytes.
      {"declared size the rest can just hold", archive_with(10, raw_stream(matches(45067), 721072)), {"d", "10"}, "  0\r" + kDone, 0, {{"mox010.bmp", 54}}},
      {"declared size one past what the rest can hold", archive_with(10, raw_stream(matches(45067), 721073)), {"d", "10"}, "  0\r" + kRead, 1, {}},
  };
  return c;
}


// A tiled entry of the largest table: 65,535 records of 255 x 255 over the
// full pages, from `place` (record number -> dest_x, dest_y, src_x, src_y).
static std::vector<uint8_t> crafted_entry(const std::function<std::array<uint32_t, 4>(uint32_t)>& place) {
  std::vector<uint8_t> e(moxcv::kEntryReadable);
  // The pattern goes in before the table, so any bytes the two share end up holding records.
  for (uint32_t i = moxcv::kLeftPage; i < moxcv_tools::kEntryBytes; ++i) e[i] = static_cast<uint8_t>(i * 7 + i / 997);
  std::vector<moxcv_testing::TileRecord> table;
  // 65,535 is the most a 16-bit count can express. place is called once per record in rising
  // order, which a generator with state, as in costly_archives, depends on for repeatable tables.
  for (uint32_t r = 0; r < 65535; ++r) {
    std::array<uint32_t, 4> f = place(r);
    table.push_back({f[0], f[1], f[2], f[3], 255, 255});
  }
  moxcv_testing::put_tile_table(e, 65535, table);
  return e;
}

std::vector<uint8_t> archive_behind_fill(uint32_t fill) {
  std::vector<BuildEntry> one(1);
  one[0].decoded = moxcv_tools::sample_picture(0).entry;
  const std::vector<uint8_t> entry0 = build_archive(one);
  // From this offset to the end lies the lone entry, its declared size and stream, which is copied
  // without the index in front.
  const size_t at = slot_offset(entry0, 0);
  // Index, fill and entry follow one another; the 0xFF that the vector starts with is the fill
  // itself.
  std::vector<uint8_t> a(4 * 435 + fill + (entry0.size() - at), 0xFF);
  std::copy(entry0.begin() + static_cast<ptrdiff_t>(at), entry0.end(), a.begin() + 4 * 435 + fill);
  // Slots start 4,096 bytes apart inside the fill and all run on to the same entry. The fill must
  // therefore be longer than 434 * 4096 = 1,777,664 bytes; with 16 MiB, the last slot still has
  // 14,999,552 bytes to pass.
  for (int n = 0; n < 435; ++n) put_u32le_at(a, 4 * n, 4 * 435 + 4096 * n);
  return a;
}

std::vector<CostlyArchive> costly_archives(bool with_largest) {
  uint32_t seed = 12345;
  // Gives 0 to n - 1 from the upper bits of a fixed-seed generator, so the archives are the same
  // on every run.
  auto rnd = [&](uint32_t n) { return (seed = seed * 1103515245 + 12345) / 65536 % n; };
  // The squares land at x = 0 and x = 7 in turn, overlapping almost wholly, while the source
  // column moves by 13 for each record.
  std::vector<uint8_t> same = crafted_entry([](uint32_t r) { return std::array<uint32_t, 4>{(r % 2) * 7, 8, (r * 13) % 512, 0}; });
  std::vector<uint8_t> scattered = crafted_entry([&](uint32_t) {
    // dest_x is at most 256, so a 255-wide square ends by column 511. Braces evaluate left to
    // right, which fixes the order of the four draws.
    return std::array<uint32_t, 4>{rnd(257), 8 + rnd(9), rnd(512), rnd(256)};
  });
  auto shared = [](const std::vector<uint8_t>& entry) {
    std::vector<BuildEntry> b(moxcv::kEntryCount);
    for (auto& e : b) e.same_as = 0;
    b[0].same_as = -1;
    b[0].decoded = entry;
    return build_archive(b);
  };
  auto alternating = [](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    std::vector<BuildEntry> b(moxcv::kEntryCount);
    // Slots 0 and 1 hold entries of their own and later ones share by parity, so slot 5 shares
    // entry 1.
    for (int n = 0; n < moxcv::kEntryCount; ++n) b[n].same_as = n < 2 ? -1 : n % 2;
    b[0].decoded = x;
    b[1].decoded = y;
    // Slots of one entry never follow each other: nothing is reused.
    return build_archive(b);
  };
  std::vector<CostlyArchive> c = {
      {"435 slots sharing one crafted tile table", shared(same)},
      {"two crafted tables taking turns, same square", alternating(same, same)},
      {"two crafted tables taking turns, scattered", alternating(scattered, scattered)},
      {"every slot behind 16 MiB of fill", archive_behind_fill(16u << 20)},
  };
  // Left to the caller because this archive alone takes over 64 MiB of memory.
  if (with_largest) c.push_back({"every slot behind 64 MiB of fill", archive_behind_fill(64u << 20)});
  return c;
}

// Maps a case name to text expected in the failure's explanation. Some values are only pieces of
// the message: those ending in "more than the " stop before a count that depends on the archive,
// and "after 8 of 9 bytes" starts midway. That case declares 9 bytes, few enough to pass the size
// limit, but its one flag byte covers only eight literals.
std::map<std::string, std::string> damaged_reasons() {
  // Must be built exactly as in damaged_archives, or end and entry1 would no longer match the
  // offsets in the messages.
  const std::vector<uint8_t> good = archive_with(1, decoded(moxcv_tools::sample_picture(1).entry));
  const uint32_t end = static_cast<uint32_t>(good.size());
  const uint32_t entry1 = moxcv_testing::slot_offset(good, 1);
  auto commas = [](uint64_t v) {
    char buf[32];
    // The string copies the text before buf goes out of scope; 32 characters fit even the largest
    // 64-bit number, with 20 digits and 6 commas.
    return std::string(moxcv::with_commas(v, buf));
  };
  // What each failure says of itself, in the words a user can act on.
  const std::map<std::string, std::string> reasons = {
      {"empty file", "moxcv: entry 0: its index slot at byte 0 lies past the end of the archive (0 bytes)\n"},
      {"shorter than the index", "moxcv: entry 0: its offset 1,740 lies past the end of the archive (1,000 bytes)\n"},
      {"slot past the end", "moxcv: entry 1: its offset " + commas(end + 100) +
                                " lies past the end of the archive (" + commas(end) + " bytes)\n"},
      {"slot into the index", "moxcv: entry 1: its declared size of 16,777,200 bytes is more than the "},
      {"slot at the last byte", "moxcv: entry 1: its declared size at byte " + commas(end - 1) +
                                    " is cut off by the end of the archive\n"},
      {"fill bytes to the end", "moxcv: entry 1: fill bytes from byte " + commas(entry1) +
                                    " run to the end of the archive\n"},
      {"declared size 0", "moxcv: entry 1 declares a size of 0 (at byte " + commas(entry1) +
                              "): there is nothing to decode\n"},
      {"declared size 0xFFFFFFFE", "moxcv: entry 1: its declared size of 4,294,967,294 bytes is more than the "},
      // (Its first byte, 0xFF, counts as fill: the size is read after it.)
      {"declared size 0xFFFFFFFF", "moxcv: entry 1: its declared size of 4,292,762,113 bytes is more than the "},
      {"declared size beyond the file", "bytes is more than the "},
      {"stream cut inside a match", "moxcv: entry 1: its declared size of 5 bytes is more than the 2 bytes after it could hold\n"},
      {"stream cut before a flag byte", "after 8 of 9 bytes\n"},
      {"declared size one past what the rest can hold",
       "moxcv: entry 10: its declared size of 721,073 bytes is more than the 45,067 bytes after it could hold\n"},
  };
  return reasons;
}

}  // namespace moxcv_testing
