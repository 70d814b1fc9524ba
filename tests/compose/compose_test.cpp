#include "compose/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tile_table.h"

using moxcv::DecodedEntry;
using moxcv::Picture;

namespace {

constexpr uint32_t kEntryBytes = moxcv::kPagesEnd;

DecodedEntry make_entry(uint32_t size, uint8_t fill = 0) {
  DecodedEntry e;
  e.bytes.reset(new uint8_t[size]);
  e.size = size;
  std::memset(e.bytes.get(), fill, size);
  return e;
}

void put16(DecodedEntry& e, uint32_t at, uint32_t v) {
  e.bytes[at] = static_cast<uint8_t>(v);
  e.bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Every page pixel gets a value that names it: page, row and column.
uint16_t page_value(int page, int row, int col) {
  return static_cast<uint16_t>((page << 15) | ((row * 131 + col) & 0x7FFF));
}

DecodedEntry paged_entry() {
  DecodedEntry e = make_entry(kEntryBytes, 0xAA);
  for (int page = 0; page < 2; ++page)
    for (int r = 0; r < 256; ++r)
      for (int c = 0; c < 256; ++c)
        put16(e, (page ? moxcv::kRightPage : moxcv::kLeftPage) + 2 * (256 * r + c), page_value(page, r, c));
  return e;
}

using Record = moxcv_testing::TileRecord;

void set_table(DecodedEntry& e, uint32_t table_offset, const std::vector<Record>& records) {
  std::vector<uint8_t> bytes(e.bytes.get(), e.bytes.get() + e.size);
  moxcv_testing::put_tile_table(bytes, table_offset, records);
  std::memcpy(e.bytes.get(), bytes.data(), e.size);
}

std::unique_ptr<Picture> dirty_picture() {
  auto p = std::make_unique<Picture>();
  for (uint16_t& px : p->pixels) px = 0xBEEF;
  return p;
}

uint16_t at(const Picture& p, int x, int y) { return p.pixels[y * p.width + x]; }

}  // namespace

TEST(ComposeFullScreen, PagesSideBySideWithoutTheLeftPagesLastColumn) {
  DecodedEntry e = paged_entry();
  std::memset(e.bytes.get(), 0x77, moxcv::kLeftPage);  // never read
  auto p = dirty_picture();
  moxcv::compose_full_screen(e, *p);
  EXPECT_EQ(p->width, 512);
  EXPECT_EQ(p->height, 256);
  for (int y : {0, 1, 128, 255}) {
    for (int x = 0; x < 255; ++x) ASSERT_EQ(at(*p, x, y), page_value(0, y, x)) << x << "," << y;
    for (int x = 255; x < 511; ++x) ASSERT_EQ(at(*p, x, y), page_value(1, y, x - 255)) << x << "," << y;
    EXPECT_EQ(at(*p, 511, y), 0);
  }
  EXPECT_EQ(p->pixels[256 * 512], 0xBEEF);  // rows below the picture untouched
}

TEST(ComposeFullScreen, ShortEntryReadsZerosPastItsEnd) {
  DecodedEntry full = paged_entry();
  DecodedEntry e = make_entry(moxcv::kRightPage + 101);  // ends inside a pixel word
  std::memcpy(e.bytes.get(), full.bytes.get(), e.size);
  auto p = dirty_picture();
  moxcv::compose_full_screen(e, *p);
  EXPECT_EQ(at(*p, 255, 0), page_value(1, 0, 0));
  EXPECT_EQ(at(*p, 255 + 49, 0), page_value(1, 0, 49));
  EXPECT_EQ(at(*p, 255 + 50, 0), page_value(1, 0, 50) & 0xFF);  // low byte only
  EXPECT_EQ(at(*p, 255 + 51, 0), 0);
  EXPECT_EQ(at(*p, 10, 200), page_value(0, 200, 10));
  EXPECT_EQ(at(*p, 300, 200), 0);
}

TEST(ComposeTiled, HeightIsTheRecordsRowsAlignedTo8) {
  struct Case {
    uint32_t dest_y, height;
    int32_t picture_height, first_row;
  } cases[] = {
      {13, 20, 32, 5},  // top 8, bottom (33 + 7) & ~7 = 40
      {16, 8, 8, 0},    // already aligned: no extra rows
      {0, 254, 256, 0},  // source rows 1..254
      {7, 1, 8, 7},
      // The running top starts at 9999: a table that lies wholly below it
      // still starts its picture at 9992.
      {10005, 8, 24, 13},
  };
  for (const Case& c : cases) {
    DecodedEntry e = paged_entry();
    set_table(e, 2, {{100, c.dest_y, 10, 1, 30, c.height}});
    auto p = dirty_picture();
    moxcv::compose_tiled(e, *p);
    ASSERT_EQ(p->height, c.picture_height) << c.dest_y;
    EXPECT_EQ(p->width, 512);
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < 512; ++x) {
        bool inside = y >= c.first_row && y < c.first_row + static_cast<int>(c.height) && x >= 100 && x < 130;
        uint16_t want = inside ? page_value(0, 1 + y - c.first_row, 10 + x - 100) : 0;
        ASSERT_EQ(at(*p, x, y), want) << "dest_y " << c.dest_y << " at " << x << "," << y;
      }
  }
}

TEST(ComposeTiled, ARecordRepeatingTheDestinationBeforeItIsSkipped) {
  DecodedEntry e = paged_entry();
  set_table(e, 5, {
                      {0, 0, 0, 0, 4, 4},      // drawn
                      {0, 0, 100, 100, 8, 8},  // same destination: skipped, though larger
                      {50, 0, 0, 0, 2, 2},     // elsewhere
                      {0, 0, 300, 5, 2, 2},    // the first destination again: drawn, overwrites
                  });
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->height, 8);  // the skipped record still counts for the height
  EXPECT_EQ(at(*p, 0, 0), page_value(1, 5, 44));
  EXPECT_EQ(at(*p, 1, 1), page_value(1, 6, 45));
  EXPECT_EQ(at(*p, 3, 3), page_value(0, 3, 3));
  EXPECT_EQ(at(*p, 5, 5), 0);  // the skipped 8 x 8 would have reached it
  EXPECT_EQ(at(*p, 51, 1), page_value(0, 1, 1));
}

TEST(ComposeTiled, ARecordRepeatingOnlyOneCoordinateIsDrawn) {
  DecodedEntry e = paged_entry();
  set_table(e, 2, {
                      {0, 0, 0, 0, 4, 4},
                      {0, 8, 10, 10, 4, 4},  // the same dest_x only
                      {20, 8, 30, 30, 4, 4},  // the same dest_y only
                  });
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->height, 16);
  EXPECT_EQ(at(*p, 0, 0), page_value(0, 0, 0));
  EXPECT_EQ(at(*p, 0, 8), page_value(0, 10, 10));
  EXPECT_EQ(at(*p, 20, 8), page_value(0, 30, 30));
}

// Drawing from the last record back, each pixel once, gives what drawing
// every record in table order gives: on random tables with overlaps,
// repeats, rectangles that carry past the right edge or past the picture,
// sources past their page, and entries that end early.
TEST(ComposeTiled, LastRecordFirstEqualsTableOrder) {
  std::mt19937 rng(20261220);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto a = dirty_picture(), b = dirty_picture();
  for (int round = 0; round < 400; ++round) {
    DecodedEntry e = paged_entry();
    std::vector<Record> records(1 + pick(round % 10 == 0 ? 2000 : 60));
    uint32_t base = pick(4) == 0 ? pick(65535) : pick(40);
    for (size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      if (i > 0 && pick(5) == 0) {
        r = records[i - 1];  // the same destination, maybe another source
        r.src_x = pick(512);
        continue;
      }
      r.dest_x = pick(8) == 0 ? pick(65536) : pick(8) == 0 ? 400 + pick(112) : pick(512);
      r.dest_y = base + pick(300);
      r.src_x = pick(512);
      r.src_y = pick(8) == 0 ? pick(65536) : pick(256);
      r.width = pick(8) == 0 ? 255 : pick(120);
      r.height = pick(8) == 0 ? 255 : pick(120);
    }
    set_table(e, pick(100), records);
    if (round % 3 == 0) e.size = 12 + pick(kEntryBytes);
    moxcv::compose_tiled_last_first(e, *a);
    moxcv::compose_tiled_in_order(e, *b);
    ASSERT_EQ(a->height, b->height) << round;
    ASSERT_EQ(std::memcmp(a->pixels, b->pixels, sizeof(uint16_t) * 512 * a->height), 0) << "round " << round;
    moxcv::compose_tiled(e, *a);  // whichever form it picks
    ASSERT_EQ(std::memcmp(a->pixels, b->pixels, sizeof(uint16_t) * 512 * a->height), 0) << "round " << round;
  }
}

// The trace names, for every pixel, the entry word the picture shows
// there, and no word exactly where nothing is drawn: checked against the
// composition on random tables (repeats, wraps past the right edge,
// sources past their page, short entries), and on each pixel's drawn-ness
// by composing again with every page word 0xFFFF.
TEST(TraceEntry, NamesTheWordEachPixelShows) {
  std::mt19937 rng(424242);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto shown = dirty_picture(), lit = dirty_picture();
  auto sources = std::make_unique<moxcv::PixelSources>();
  for (int round = 0; round < 300; ++round) {
    const bool screen = round % 10 == 0;
    DecodedEntry e = paged_entry();
    std::vector<Record> records(1 + pick(round % 7 == 0 ? 700 : 40));
    for (size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      if (i > 0 && pick(5) == 0) {
        r = records[i - 1];
        r.src_x = pick(512);
        continue;
      }
      r = {pick(8) == 0 ? 400 + pick(112) : pick(512), 20 + pick(250), pick(512),
           pick(8) == 0 ? pick(400) : pick(256), pick(8) == 0 ? 255 : pick(100), pick(8) == 0 ? 255 : pick(100)};
    }
    const uint32_t table = pick(100);
    set_table(e, table, records);
    const bool whole = round % 3 != 0;
    if (!whole) e.size = std::min(kEntryBytes, 12 + 10 * static_cast<uint32_t>(records.size()) + table + pick(kEntryBytes));
    const int32_t n = screen ? 3 : 10 + round;
    moxcv::compose_entry(n, e, *shown);
    moxcv::trace_entry(n, e, *sources);
    ASSERT_EQ(sources->width, 512);
    ASSERT_EQ(sources->height, shown->height) << round;
    for (int32_t p = 0; p < 512 * shown->height; ++p) {
      uint32_t at = sources->offset[p];
      if (at != moxcv::kNoSource) {
        ASSERT_LE(at + 2, e.size) << round;
        ASSERT_EQ(shown->pixels[p], e.bytes[at] | e.bytes[at + 1] << 8) << "round " << round << " pixel " << p;
      } else if (whole) {
        ASSERT_EQ(shown->pixels[p], 0) << "round " << round << " pixel " << p;
      }
    }
    // Drawn-ness, where the table lies before the pages.
    // (The count at bytes 10-11 is as written only if the table starts past it.)
    const uint32_t count = e.bytes[10] | e.bytes[11] << 8;
    if (!whole || 10 + table + 10 * count > moxcv::kLeftPage) continue;
    for (uint32_t w = moxcv::kLeftPage; w + 1 < e.size; w += 2) put16(e, w, 0xFFFF);
    moxcv::compose_entry(n, e, *lit);
    for (int32_t p = 0; p < 512 * lit->height; ++p)
      ASSERT_EQ(lit->pixels[p] != 0, sources->offset[p] != moxcv::kNoSource) << "round " << round << " pixel " << p;
  }
}

// The table that costs most in table order: 65,535 records of 255 x 255.
TEST(ComposeTiled, TheLargestTableEqualsTableOrder) {
  DecodedEntry e = make_entry(moxcv::kEntryReadable, 0);
  for (uint32_t i = 0; i < moxcv::kEntryReadable; ++i) e.bytes[i] = static_cast<uint8_t>(i * 7 + i / 997);
  std::vector<Record> records(65535);
  for (uint32_t i = 0; i < records.size(); ++i)
    records[i] = {(i * 37) % 300, 8 + (i * 11) % 9, (i * 13) % 512, (i * 5) % 256, 255, 255};
  set_table(e, 65535, records);
  auto a = dirty_picture(), b = dirty_picture();
  moxcv::compose_tiled(e, *a);  // too large for table order: drawn from the last back
  moxcv::compose_tiled_in_order(e, *b);
  ASSERT_EQ(a->height, b->height);
  EXPECT_EQ(std::memcmp(a->pixels, b->pixels, sizeof(uint16_t) * 512 * a->height), 0);
}

TEST(ComposeTiled, EmptyRectanglesCountAndBecomeThePreviousDestination) {
  DecodedEntry e = paged_entry();
  set_table(e, 2, {{0, 40, 0, 0, 0, 0}, {0, 40, 0, 0, 4, 4}, {8, 80, 0, 0, 4, 0}});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->height, 40);  // rows 40..80 of the table
  for (int x = 0; x < 512; ++x) ASSERT_EQ(at(*p, x, 0), 0);  // the 4 x 4 was skipped
}

TEST(ComposeTiled, SourceColumnChoosesThePage) {
  DecodedEntry e = paged_entry();
  set_table(e, 2, {{0, 0, 300, 7, 1, 1}, {1, 0, 255, 7, 1, 1}, {2, 0, 256, 0, 1, 1}});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(at(*p, 0, 0), page_value(1, 7, 44));
  EXPECT_EQ(at(*p, 1, 0), page_value(0, 7, 255));  // a column full-screen never shows
  EXPECT_EQ(at(*p, 2, 0), page_value(1, 0, 0));
}

TEST(ComposeTiled, OddTableOffsetAndPixelsAreCopiedWhole) {
  DecodedEntry e = paged_entry();
  set_table(e, 3, {{510, 0, 0, 0, 2, 1}});
  put16(e, moxcv::kLeftPage, 0x801F);  // bit 15 travels along
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(at(*p, 510, 0), 0x801F);
  EXPECT_EQ(at(*p, 511, 0), page_value(0, 0, 1));
}

TEST(ComposeTiled, RectanglesPastTheEdgesCarryOnButStayInside) {
  DecodedEntry e = paged_entry();
  // 20 columns from x 500: the last 8 carry into the start of the next row.
  set_table(e, 2, {{500, 0, 0, 0, 20, 2}});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->height, 8);
  EXPECT_EQ(at(*p, 511, 0), page_value(0, 0, 11));
  EXPECT_EQ(at(*p, 0, 1), page_value(0, 0, 12));
  EXPECT_EQ(at(*p, 7, 2), page_value(0, 1, 19));
}

TEST(ComposeTiled, SourcePastThePageReadsOnAndStopsAtTheEntry) {
  DecodedEntry e = paged_entry();
  // src_x & 0xFF = 250 with width 10: columns 256..259 are the next row's 0..3.
  // src_y 300 on the right page runs past the end of the entry: zeros.
  set_table(e, 2, {{0, 0, 250, 0, 10, 1}, {0, 8, 256, 300, 4, 1}});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(at(*p, 6, 0), page_value(0, 1, 0));
  EXPECT_EQ(at(*p, 0, 8), 0);
}

TEST(ComposeTiled, TallerThanTheBufferIsCutTo264Rows) {
  DecodedEntry e = paged_entry();
  set_table(e, 2, {{0, 0, 0, 0, 1, 255}, {1, 200, 0, 0, 1, 255}});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->height, 264);
  EXPECT_EQ(at(*p, 1, 263), page_value(0, 63, 0));
}

TEST(ComposeTiled, NoRecordsGiveAnEmptyPicture) {
  DecodedEntry e = paged_entry();
  set_table(e, 2, {});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->width, 512);
  EXPECT_EQ(p->height, 0);
  EXPECT_EQ(p->pixels[0], 0xBEEF);
}

TEST(ComposeTiled, ShortEntriesAndWildTablesStayInBounds) {
  // Every field read past the end is 0 (ASan watches the reads).
  struct Case {
    const char* what;
    uint32_t size;
    uint32_t table_offset, count;
  } cases[] = {
      {"table past the end", 64, 60000, 3},
      {"65535 records in a short entry", 4000, 2, 65535},
      {"entry shorter than the header", 9, 0, 0},
  };
  for (const Case& c : cases) {
    DecodedEntry e = make_entry(c.size, 0x11);
    if (c.size >= 12) {
      put16(e, 8, c.table_offset);
      put16(e, 10, c.count);
    }
    auto p = dirty_picture();
    moxcv::compose_tiled(e, *p);
    EXPECT_GE(p->height, 0) << c.what;
    EXPECT_LE(p->height, 264) << c.what;
  }
}

TEST(ComposeTiled, AlignmentThatWrapsSixteenBitsGivesAnEmptyPicture) {
  DecodedEntry e = paged_entry();
  set_table(e, 2, {{0, 65530, 0, 0, 4, 10}});
  auto p = dirty_picture();
  moxcv::compose_tiled(e, *p);
  EXPECT_EQ(p->height, 0);
}
