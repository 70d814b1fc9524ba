// Writes the fuzzers' seed corpora, made with the archive builder:
//   make_seeds DIR   ->  DIR/archive/*, DIR/lzss/*, DIR/compose/*
// Small valid archives, damaged ones, sample entries, and streams.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <string>

#include "archive_fixture.h"
#include "file_io.h"
#include "damaged_archives.h"
#include "tile_table.h"
#include "compose/compose.h"
#include "archive_fixture.h"
#include "sample_pictures.h"

#include <zlib.h>

namespace fs = std::filesystem;
using moxcv::BuildEntry;

using moxcv_testing::put_u32le_at;

// A small tiled entry: a table of three records, stopping a little way into
// the left page (everything after it reads as 0).
static std::vector<uint8_t> small_tiled() {
  std::vector<uint8_t> e(8156 + 4096, 0);
  moxcv_testing::put_tile_table(e, 2, {{0, 13, 0, 0, 20, 6}, {0, 13, 5, 1, 20, 6}, {500, 30, 300, 2, 20, 6}});
  for (size_t i = 8156; i < e.size(); ++i) e[i] = static_cast<uint8_t>(i * 37);
  return e;
}

// A 512 x 8 PNG of the colour type and depth given, byte 0 the height the
// fuzz target expects. Its rows are arbitrary bytes under filters 0 to 4
// in turn (alpha is whatever they hold: the reader may refuse it).
std::vector<uint8_t> png_seed(uint8_t colour, uint8_t depth, uint8_t interlace) {
  auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  };
  const uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
  const size_t row = (512u * channels * depth + 7) / 8;
  std::vector<uint8_t> raw;
  for (int y = 0; y < (interlace ? 16 : 8); ++y) {  // enough for every pass
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (size_t i = 0; i < row; ++i) raw.push_back(static_cast<uint8_t>(colour == 3 ? i % 4 : i * 13 + y));
  }
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  std::vector<uint8_t> out = {8, 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(out, "IHDR", {0, 0, 2, 0, 0, 0, 0, 8, depth, colour, 0, 0, interlace});
  if (colour == 3) chunk(out, "PLTE", {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  fs::path dir = argv[1];
  for (const char* t : {"archive", "lzss", "compose", "picture", "png"}) fs::create_directories(dir / t);
  auto save = [&](const char* target, const std::string& name, const std::vector<uint8_t>& bytes) {
    moxcv_testing::write_file((dir / target / name).string(), bytes);
  };

  // Archives: slots 0..9 share one full-screen entry, the rest a tiled one.
  std::vector<BuildEntry> entries(moxcv::kEntryCount);
  for (int n = 0; n < moxcv::kEntryCount; ++n) entries[n].same_as = moxcv::is_full_screen(n) ? 0 : 10;
  entries[0].same_as = -1;
  entries[0].decoded.assign(moxcv_tools::kEntryBytes, 0);
  for (size_t i = 8156; i < entries[0].decoded.size(); i += 97) entries[0].decoded[i] = static_cast<uint8_t>(i);
  entries[10].same_as = -1;
  entries[10].decoded = small_tiled();
  entries[10].fill = 3;
  std::vector<uint8_t> small = moxcv_testing::build_archive(entries);
  save("archive", "small", small);
  const uint32_t tiled_at = moxcv_testing::slot_offset(small, 10);
  std::vector<uint8_t> v = small;
  v.resize(v.size() - 7);
  save("archive", "cut", v);
  v = small;
  put_u32le_at(v, tiled_at + 3, 0);
  save("archive", "size0", v);
  v = small;
  put_u32le_at(v, 40, static_cast<uint32_t>(v.size()) - 1);
  save("archive", "last-byte", v);
  // And every archive of the damaged-archive table the tests run.
  int index = 0;
  for (const moxcv_testing::DamagedArchive& c : moxcv_testing::damaged_archives())
    if (c.archive.size() <= 400000) save("archive", "damaged-" + std::to_string(index++), c.archive);
  save("archive", "index-only", std::vector<uint8_t>(small.begin(), small.begin() + 4 * 435));

  for (int n : {3, 10, 77}) {
    std::vector<BuildEntry> one(moxcv::is_full_screen(n) ? 1 : 11);
    for (BuildEntry& e : one) e.same_as = 0;
    one[0].same_as = -1;
    one[0].decoded = moxcv_tools::sample_picture(n).entry;
    if (n >= 10) {  // slot 10 and above are tiled
      one[10].same_as = -1;
      one[10].decoded = one[0].decoded;
    }
    save("archive", "sample" + std::to_string(n), moxcv_testing::build_archive(one));
  }

  // LZSS: declared size in 20 bits, then the stream.
  auto lzss_seed = [&](const std::string& name, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> s = moxcv_testing::lzss_encode(data.data(), data.size());
    uint32_t n = static_cast<uint32_t>(data.size());
    s.insert(s.begin(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)});
    save("lzss", name, s);
  };
  lzss_seed("tiled", small_tiled());
  std::vector<uint8_t> part = moxcv_tools::sample_picture(12).entry;
  part.resize(20000);
  lzss_seed("sample", part);
  save("lzss", "worked", {7, 0, 0, 0x03, 0x41, 0x42, 0xDE, 0xE2});

  // Composition: byte 0 picks full-screen (1) or tiled (0), and raw (0) or
  // repeated over a full entry (2).
  std::vector<uint8_t> c = small_tiled();
  c.insert(c.begin(), 0);
  save("compose", "tiled-raw", c);
  c[0] = 2;
  save("compose", "tiled-expanded", c);
  std::vector<uint8_t> table(80, 0);
  std::vector<moxcv_testing::TileRecord> records;
  for (uint32_t r = 0; r < 4; ++r) records.push_back({100 * r, 8 * r, 128 * r, 0, 40 + r, 40 + r});
  moxcv_testing::put_tile_table(table, 2, records);
  table.insert(table.begin(), 2);
  save("compose", "table", table);
  save("compose", "full", {3, 1, 2, 3, 4, 5, 6, 7, 8});

  // Pictures: byte 0 is the height expected. A 512 x 8 bitmap, bottom-up
  // and top-down, and a PIC header with the start of a stream.
  std::vector<uint8_t> bmp(54 + 1536 * 8, 0);
  const uint8_t header[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 2, 0, 0, 8, 0, 0, 0, 1, 0, 24, 0};
  std::copy(std::begin(header), std::end(header), bmp.begin());
  for (size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<uint8_t>(i * 7);
  bmp.insert(bmp.begin(), 8);
  save("picture", "bmp", bmp);
  put_u32le_at(bmp, 1 + 22, static_cast<uint32_t>(-8));
  save("picture", "bmp-top-down", bmp);
  save("picture", "pic", {8, 'P', 'I', 'C', 0x1A, 0, 0, 0, 0, 0x0F, 2, 0, 0, 8, 0xFF, 0xF0, 0x00, 0x01, 0x23, 0x45, 0, 0});
  // Rows for the PNG writer: a full row's distance, repeated to a picture's
  // worth (a run, rows alike, a pattern, noise), and short as it stands.
  {
    std::vector<uint8_t> rows = {4 | 8, 200};
    for (int k = 0; k < 1537; ++k) rows.push_back(static_cast<uint8_t>(k < 400 ? 0 : k < 900 ? k % 3 * 8 : k * 2654435761u >> 24));
    save("png", "rows-repeated", rows);
    save("png", "short", {1, 9, 8, 8, 8, 8, 8, 8, 8, 8, 8, 16, 24, 8, 8, 8, 8, 8, 8, 8, 8});
  }
  // PNG of 512 x 8: 8-bit RGB with every filter in turn, 2-bit palette,
  // and 16-bit grey and alpha interlaced.
  save("picture", "png-rgb8", png_seed(2, 8, 0));
  save("picture", "png-palette2", png_seed(3, 2, 0));
  save("picture", "png-grey-alpha16-adam7", png_seed(4, 16, 1));
  // BMP of 512 x 8 at 8 bits with a palette of 256, and at 32 bits with
  // bit fields and an alpha mask in a 124-byte header.
  {
    std::vector<uint8_t> p8(54 + 1024 + 512 * 8, 0);
    const uint8_t h8[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x36, 4, 0, 0, 40, 0, 0, 0, 0, 2, 0, 0, 8, 0, 0, 0, 1, 0, 8, 0};
    std::copy(std::begin(h8), std::end(h8), p8.begin());
    for (size_t i = 54; i < p8.size(); ++i) p8[i] = static_cast<uint8_t>(i * 5);
    p8.insert(p8.begin(), 8);
    save("picture", "bmp-palette8", p8);
    std::vector<uint8_t> b32(14 + 124 + 4 * 512 * 8, 0);
    const uint8_t h32[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 124, 0, 0, 0, 124, 0, 0, 0, 0, 2, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF,
                           1, 0, 32, 0, 3, 0, 0, 0};
    std::copy(std::begin(h32), std::end(h32), b32.begin());
    put_u32le_at(b32, 54, 0xFF0000);
    put_u32le_at(b32, 58, 0xFF00);
    put_u32le_at(b32, 62, 0xFF);
    put_u32le_at(b32, 66, 0xFF000000);
    for (size_t i = 138; i < b32.size(); ++i) b32[i] = (i - 138) % 4 == 3 ? 0xFF : static_cast<uint8_t>(i * 3);
    b32.insert(b32.begin(), 8);
    save("picture", "bmp-32-fields-alpha-top-down", b32);
  }
  return 0;
}
