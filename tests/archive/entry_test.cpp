#include "archive/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive_fixture.h"
#include "compose/compose.h"
#include "damaged_archives.h"
#include "driver/command_line.h"
#include "file_io.h"
#include "sample_pictures.h"
#include "temp_dir.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"

using moxcv::Failure;
using moxcv::BuildEntry;

namespace {

// An archive held in memory.
struct MemoryArchive {
  std::vector<uint8_t> bytes;
  moxcv::ArchiveFile file;
  explicit MemoryArchive(std::vector<uint8_t> b) : bytes(std::move(b)) {
    moxcv::archive_attach_memory(file, bytes.data(), bytes.size());
  }
  ~MemoryArchive() { moxcv::archive_close(file); }
};

std::vector<uint8_t> bytes_of(int n, size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(n * 31 + i * (n + 1) + i / 100);
  return v;
}

Failure decode(MemoryArchive& a, int n, std::vector<uint8_t>& out) {
  moxcv::DecodedEntry entry;
  std::vector<uint8_t> input;
  Failure f = moxcv::decode_entry(a.file, n, entry, input);
  out.assign(entry.bytes.get(), entry.bytes.get() + entry.size);
  return f;
}


}  // namespace

TEST(Entry, ReadU32LeIsLeastSignificantFirst) {
  const uint8_t b[4] = {0x36, 0x00, 0x06, 0x80};
  EXPECT_EQ(moxcv::read_u32le(b), 0x80060036u);
}

TEST(Entry, FindsEveryEntryThroughItsSlotWithOrWithoutFill) {
  std::vector<BuildEntry> entries(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    entries[n].decoded = bytes_of(n, 50 + n * 3);
    entries[n].fill = n % 3 == 1 ? n % 7 : 0;
  }
  entries[433].same_as = 12;  // two slots, one offset
  MemoryArchive a(moxcv_testing::build_archive(entries));
  std::vector<uint8_t> out;
  // Out of order, and twice: nothing carries over between lookups.
  for (int n : {434, 0, 7, 13, 433, 12, 434, 0}) {
    ASSERT_EQ(decode(a, n, out), Failure::none) << n;
    EXPECT_EQ(out, n == 433 ? entries[12].decoded : entries[n].decoded) << n;
  }
}

TEST(Entry, FillBytesDoNotChangeTheEntry) {
  std::vector<BuildEntry> plain(1), filled(1);
  plain[0].decoded = filled[0].decoded = bytes_of(3, 1000);
  filled[0].fill = 37;
  MemoryArchive a(moxcv_testing::build_archive(plain)), b(moxcv_testing::build_archive(filled));
  std::vector<uint8_t> x, y;
  ASSERT_EQ(decode(a, 0, x), Failure::none);
  ASSERT_EQ(decode(b, 0, y), Failure::none);
  EXPECT_EQ(x, y);
}

TEST(Entry, BuilderAvoidsADeclaredSizeThatReadsAsFill) {
  std::vector<BuildEntry> entries(1);
  entries[0].decoded = bytes_of(1, 511);  // 511 % 256 == 255
  MemoryArchive a(moxcv_testing::build_archive(entries));
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(a, 0, out), Failure::none);
  ASSERT_EQ(out.size(), 512u);
  EXPECT_TRUE(std::equal(entries[0].decoded.begin(), entries[0].decoded.end(), out.begin()));
}

// The table of damaged archives that the command tests run through the
// binary, run here in memory: every entry it asks for is decoded, composed
// and written to memory, and the first failure (or none) must be the one
// the command reports, at the same entry, with files of the same sizes.
TEST(Entry, TheDamagedArchivesFailWhereTheCommandDoes) {
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives()) {
    MemoryArchive a(c.archive);
    int32_t first = 0, last = 434;
    if (c.args[1] != "*") {
      ASSERT_TRUE(moxcv::parse_decimal(c.args[1].c_str(), first));
      last = first;
    }
    const bool pic = c.args.size() > 2 && c.args[2][0] == 'p';
    const int half = c.args.size() > 2 && c.args[2].size() > 1 && c.args[2][1] == '1';
    // The command printed one countdown value for every entry it began.
    const int begun = static_cast<int>(std::count(c.out.begin(), c.out.end(), '\r'));
    Failure want = c.status == 0 ? Failure::none
                   : c.out.ends_with("insufficient memory!\n") ? Failure::no_memory
                                                                : Failure::file_read;
    moxcv::DecodedEntry entry;
    std::vector<uint8_t> input;
    auto picture = std::make_unique<moxcv::Picture>();
    Failure got = Failure::none;
    int32_t n = first;
    for (; n <= last; ++n) {
      got = moxcv::decode_entry(a.file, n, entry, input);
      if (got != Failure::none) break;
      moxcv::compose_entry(n, entry, *picture);
      moxcv::ByteSink sink;
      if (pic)
        moxcv::encode_pic(*picture, half, sink);
      else
        moxcv::encode_bmp(*picture, half, sink);
      char name[16];
      std::snprintf(name, sizeof name, "mox%03d.%s", n, pic ? "pic" : "bmp");
      if (c.files.count(name)) {
        EXPECT_EQ(sink.bytes.size(), c.files.at(name)) << c.what << ": " << name;
      }
    }
    EXPECT_EQ(got, want) << c.what;
    if (want != Failure::none) {
      EXPECT_EQ(n, first + begun - 1) << c.what << ": the failing entry";
    }
  }
}

TEST(Entry, IndexSlotInsideTheIndexReadsTheIndexAsAnEntry) {
  // Slot 0 points at slot 1, whose bytes are then the declared size: that is
  // a valid (if odd) lookup, and it must be bounded by the file like any.
  std::vector<BuildEntry> one(1);
  one[0].decoded = bytes_of(0, 300);
  std::vector<uint8_t> v = moxcv_testing::build_archive(one);
  moxcv_testing::put_u32le_at(v, 0, 4);
  moxcv_testing::put_u32le_at(v, 4, 0x00FFFFF0);
  MemoryArchive a(v);
  std::vector<uint8_t> out;
  EXPECT_EQ(decode(a, 0, out), Failure::file_read);
}

// Only 0xFF is fill: a declared size whose first byte is 0xFE, right after
// fill bytes, is read as it stands.
TEST(Entry, ADeclaredSizeStartingWith0xFEIsNoFill) {
  std::vector<BuildEntry> entries(1);
  entries[0].decoded = bytes_of(2, 0x1FE);  // 510: its first byte is 0xFE
  entries[0].fill = 3;
  MemoryArchive a(moxcv_testing::build_archive(entries));
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(a, 0, out), Failure::none);
  EXPECT_EQ(out, entries[0].decoded);
}

// A declared size past what a picture can read is decoded only that far.
TEST(Entry, OnlyWhatAPictureReadsIsDecoded) {
  std::vector<BuildEntry> entries(1);
  entries[0].decoded = bytes_of(5, moxcv::kEntryReadable + 5000);
  MemoryArchive a(moxcv_testing::build_archive(entries));
  moxcv::DecodedEntry entry;
  std::vector<uint8_t> input;
  ASSERT_EQ(moxcv::decode_entry(a.file, 0, entry, input), Failure::none);
  EXPECT_EQ(entry.size, 720895u);
  EXPECT_EQ(entry.declared, moxcv::kEntryReadable + 5000);
  EXPECT_TRUE(std::equal(entry.bytes.get(), entry.bytes.get() + entry.size, entries[0].decoded.begin()));
}

// From a file the stream is read in pieces of kReadPiece bytes: a busy
// full-screen entry (over four pieces) decodes to what the sample maker
// drew, through a buffer of one piece, and a file cut inside its stream, on
// a piece boundary or beside one, fails as a stream that ends early.
TEST(Entry, AFileArchiveIsReadInPieces) {
  std::vector<BuildEntry> entries(2);
  entries[0].decoded = moxcv_tools::busy_picture(0).entry;
  entries[1].decoded = moxcv_tools::busy_picture(1).entry;
  const std::vector<uint8_t> bytes = moxcv_testing::build_archive(entries);
  TempDir dir;
  auto open = [&](const std::vector<uint8_t>& b, moxcv::ArchiveFile& file) {
    ASSERT_TRUE(moxcv_testing::write_file(dir / "pic.pak", b));
    int fd = moxcv::archive_open((dir / "pic.pak").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(moxcv::archive_attach(file, fd));
  };
  moxcv::ArchiveFile file;
  open(bytes, file);
  moxcv::DecodedEntry entry;
  std::vector<uint8_t> input;
  for (int n : {0, 1}) {
    ASSERT_EQ(moxcv::decode_entry(file, n, entry, input), Failure::none) << n;
    ASSERT_EQ(entry.size, entries[n].decoded.size());
    EXPECT_TRUE(std::equal(entry.bytes.get(), entry.bytes.get() + entry.size, entries[n].decoded.begin())) << n;
  }
  EXPECT_EQ(input.size(), moxcv::kReadPiece);
  uint32_t offset = 0;
  moxcv::EntryPlace place;
  ASSERT_EQ(moxcv::read_slot(file, 1, offset, nullptr), Failure::none);
  ASSERT_EQ(moxcv::locate_entry(file, 1, offset, place, nullptr), Failure::none);
  ASSERT_GT(bytes.size() - place.stream_at, 4 * moxcv::kReadPiece);
  moxcv::archive_close(file);
  for (uint64_t cut : {2 * moxcv::kReadPiece - 1, 2 * moxcv::kReadPiece, 2 * moxcv::kReadPiece + 1}) {
    std::vector<uint8_t> short_bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(place.stream_at + cut));
    moxcv::ArchiveFile cut_file;
    open(short_bytes, cut_file);
    moxcv::Reason why;
    moxcv::DecodedEntry e;
    EXPECT_EQ(moxcv::decode_entry(cut_file, 1, e, input, &why), Failure::file_read) << cut;
    EXPECT_NE(std::string(why.text).find("the compressed stream ends at byte"), std::string::npos) << why.text;
    moxcv::archive_close(cut_file);
  }
}

// The fill runs kept from slot to slot change no answer, whatever order
// the slots come in: ascending, descending, taking turns between runs, at
// random, into runs that end at an entry, at the end of the archive or at
// each other's start, and from offsets that are no fill at all.
TEST(Entry, FillRunsSeenChangeNoAnswer) {
  // Fill | entry A | fill | entry B | fill to the end.
  std::vector<uint8_t> a(1740, 0);
  auto fill = [&](size_t n) { a.insert(a.end(), n, 0xFF); };
  auto entry = [&](uint32_t declared) {
    const size_t at = a.size();
    a.resize(at + 4);
    moxcv_testing::put_u32le_at(a, at, declared);
    a.insert(a.end(), {0xFF, 1, 2, 3, 4, 5, 6, 7, 8});  // eight literals
    return at;
  };
  fill(70000);
  const size_t first = entry(8);
  fill(5000);
  const size_t second = entry(7);
  fill(9000);
  std::vector<uint32_t> offsets;
  for (uint32_t at = 1740; at < a.size(); at += 997) offsets.push_back(at);
  for (size_t at : {first, first + 4, second - 1, second, a.size() - 1}) offsets.push_back(static_cast<uint32_t>(at));
  moxcv::ArchiveFile archive;
  archive_attach_memory(archive, a.data(), a.size());
  auto answer = [&](uint32_t offset, moxcv::FillSeen* seen) {
    moxcv::EntryPlace place;
    moxcv::Reason why;
    Failure f = moxcv::locate_entry(archive, 0, offset, place, &why, seen);
    return std::make_tuple(f, place.stream_at, place.declared, std::string(why.text));
  };
  std::vector<std::vector<uint32_t>> orders = {offsets, offsets, offsets};
  std::reverse(orders[1].begin(), orders[1].end());
  for (size_t i = 0; i + 1 < orders[2].size(); i += 2) std::swap(orders[2][i], orders[2][orders[2].size() - 1 - i]);
  uint32_t seed = 7;
  for (int k = 0; k < 20; ++k) {
    std::vector<uint32_t> o = offsets;
    for (size_t i = o.size() - 1; i > 0; --i) std::swap(o[i], o[(seed = seed * 1103515245 + 12345) / 65536 % (i + 1)]);
    orders.push_back(o);
  }
  for (const std::vector<uint32_t>& order : orders) {
    auto seen = std::make_unique<moxcv::FillSeen>();
    for (uint32_t offset : order) {
      ASSERT_EQ(answer(offset, seen.get()), answer(offset, nullptr)) << "offset " << offset;
      for (int r = 1; r < seen->count; ++r) ASSERT_LE(seen->to[r - 1], seen->from[r]) << "runs overlap";
    }
  }
}
