/*
 * Draws deterministic test pictures and returns each one twice: as entry bytes with pixel pages,
 * and as the picture that composing those bytes must give. drawn_picture picks the layout by entry
 * number; full_screen or tiled then works from a Canvas that draw has painted in the chosen Look.
 * Both layouts start from blank_entry, which fills the pages with a decoy pattern, and then
 * overwrite the page pixels the picture uses. The expected words are copied from the same Canvas,
 * so a change to the drawing alters both sides together. Randomness comes from generators seeded
 * by the entry number, so equal arguments give equal results.
 */
#include "sample_pictures.h"

#include "compose/compose.h"

#include "little_endian.h"

#include <algorithm>
#include <cmath>

namespace moxcv_tools {

namespace {

using moxcv::kLeftPage;
using moxcv::kRightPage;
// Comes to 0x7C1F. It fills page cells that hold no picture pixel, so a wrong source coordinate
// tends to show up as magenta.
constexpr uint16_t kDecoy = rgb15(31, 0, 31);

struct Canvas {
  int w, h;
  std::vector<uint16_t> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, 0) {}
  // Clips silently, which lets the shape painters below run past the edges without checks of their
  // own.
  void set(int x, int y, uint16_t v) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<size_t>(y) * w + x] = v;
  }
  // Unlike set, this has no bounds check; callers must stay inside the canvas.
  uint16_t get(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A xorshift generator: state 1 gives 270369 next. State 0 would yield 0 forever, so a seed must
// be non-zero. Adding or reordering a draw changes whatever is drawn after it.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

void fill_rect(Canvas& c, int x0, int y0, int w, int h, uint16_t v) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) c.set(x, y, v);
}

void disc(Canvas& c, int cx, int cy, int r, uint16_t v) {
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) c.set(x, y, v);
}

// 3 x 5 digits, one row of three bits per entry, top row first.
constexpr uint8_t kFont[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                  {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                  {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// The value must lie in 0..999, since each digit indexes kFont; 42 is drawn as 042. A digit
// advances four cells, three of glyph and one of gap.
void number(Canvas& c, int x0, int y0, int value, int scale, uint16_t ink, uint16_t shadow) {
  int digits[3] = {value / 100, value / 10 % 10, value % 10};
  for (int d = 0; d < 3; ++d)
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (kFont[digits[d]][row] & (4 >> col)) {
          int x = x0 + (d * 4 + col) * scale, y = y0 + row * scale;
          // The shadow falls right and down, onto cells this loop visits later, so their ink
          // covers it and no shadow lies over ink.
          fill_rect(c, x + scale / 4 + 1, y + scale / 4 + 1, scale, scale, shadow);
          fill_rect(c, x, y, scale, scale, ink);
        }
}

// A small scene: sky, sun, hills, houses with windows, a checkered path, a
// patch of noise, a figure, and the entry number.
void draw_scene(Canvas& c, int n) {
  Rng rng{0x9E3779B9u ^ static_cast<uint32_t>(n * 7919 + 1)};
  for (int y = 0; y < c.h; ++y) {
    uint32_t t = static_cast<uint32_t>(y * 31 / std::max(1, c.h - 1));
    // rgb15 masks channels instead of clamping, so the terms must stay within 0..31. For n = 10
    // the sky runs from (0, 8, 31) at the top to (31, 23, 16) at the bottom.
    for (int x = 0; x < c.w; ++x) c.set(x, y, rgb15(t, 8 + t / 2, 31 - t / 2 - (n % 5)));
  }
  disc(c, c.w * (3 + n % 5) / 10, c.h / 4, std::max(6, c.h / 8), rgb15(31, 28, 6));
  int ground = c.h * 2 / 3;
  for (int x = 0; x < c.w; ++x) {
    // Hills are steps of one to three tenths of the height: with h = 256 the ground is row 170 and
    // the hill tops are rows 145, 120 and 95.
    int hill = ground - static_cast<int>(c.h / 10 * (1 + ((x * (n % 7 + 3)) / 40) % 3));
    for (int y = std::max(0, hill); y < c.h; ++y) c.set(x, y, rgb15(4, 14 + (y - hill) % 6, 5));
  }
  for (int i = 0; i < 2 + n % 3; ++i) {
    int bw = 30 + static_cast<int>(rng.next() % 40), bh = 24 + static_cast<int>(rng.next() % 50);
    int bx = static_cast<int>(rng.next() % static_cast<uint32_t>(std::max(1, c.w - bw)));
    fill_rect(c, bx, ground - bh, bw, bh, rgb15(20 + i * 3, 12, 8 + i * 5));
    // The +6 tests keep windows off the far edges: a house 30 wide and 24 high gets two columns
    // and two rows, at offsets 5 and 15.
    for (int wy = ground - bh + 5; wy + 6 < ground; wy += 10)
      for (int wx = bx + 5; wx + 6 < bx + bw; wx += 10) fill_rect(c, wx, wy, 5, 6, rgb15(31, 31, 12));
  }
  for (int y = ground + 6; y < c.h; ++y)
    for (int x = c.w / 3; x < c.w / 3 + 48 && x < c.w; ++x)
      if (((x / 8) + (y / 8)) % 2) c.set(x, y, rgb15(28, 26, 22));
  int nx = c.w - 60, ny = ground + 4;
  for (int y = ny; y < ny + 40 && y < c.h; ++y)
    for (int x = std::max(0, nx); x < nx + 50 && x < c.w; ++x)
      c.set(x, y, static_cast<uint16_t>(rng.next() & 0x7FFF));
  disc(c, c.w / 6, ground - 30, 8, rgb15(31, 24, 18));
  fill_rect(c, c.w / 6 - 6, ground - 22, 13, 26, rgb15(6 + n % 20, 4, 24));
  // Bit 15 is carried by the pixel words but is no colour.
  if (n % 5 == 0) fill_rect(c, 2, c.h - 6, 12, 4, static_cast<uint16_t>(0x8000 | rgb15(31, 0, 0)));
  // Bounding by w / 16 keeps the eleven cells of the number inside the width; a 189 x 144 scene
  // gets min(18, 11) = 11.
  int scale = std::max(3, std::min(c.h / 8, c.w / 16));
  number(c, 8, 6, n, scale, rgb15(31, 31, 31), rgb15(2, 2, 6));
}

void draw_busy(Canvas& c, int n) {
  Rng rng{0x1234567u + static_cast<uint32_t>(n) * 2654435761u};
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      // The ramp reaches 30 and the noise adds up to 4, so the sum can pass 31; the modulo wraps
      // it, turning 34 into 2, and bright edges get dark specks.
      int r = (x * 31 / std::max(1, c.w) + static_cast<int>(rng.next() % 5)) % 32;
      int g = (y * 31 / std::max(1, c.h) + static_cast<int>(rng.next() % 5)) % 32;
      int b = ((x + y + n) % 64 / 2 + static_cast<int>(rng.next() % 5)) % 32;
      c.set(x, y, rgb15(r, g, b));
    }
}

// Value noise: a lattice of random levels, blended smoothly between its
// points; octaves of it summed make the soft, uneven shading of a photograph.
float lattice(uint32_t seed, int ix, int iy) {
  // The level is a pure hash of seed and point, so neighbouring cells agree on their shared
  // corners and the blended surface has no seams.
  uint32_t h = seed ^ static_cast<uint32_t>(ix) * 0x8DA6B343u ^ static_cast<uint32_t>(iy) * 0xD8163841u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFF) / 65535.0f;
}

float value_noise(uint32_t seed, float x, float y) {
  // floor, not truncation, keeps the fractions in 0..1 for negative coordinates too.
  int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
  // Smoothstep flattens the slope at lattice points, hiding the grid: 0.25 becomes 0.15625.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  float top = lattice(seed, ix, iy) + (lattice(seed, ix + 1, iy) - lattice(seed, ix, iy)) * fx;
  float bottom = lattice(seed, ix, iy + 1) + (lattice(seed, ix + 1, iy + 1) - lattice(seed, ix, iy + 1)) * fx;
  return top + (bottom - top) * fy;
}

float octaves(uint32_t seed, float x, float y) {
  float sum = 0, weight = 0.5f, cell = 96;
  // Cells shrink 96, 48, 24, 12, 6 as the weights halve. Seeds seed to seed + 4 are used, so
  // callers wanting independent surfaces need bases at least five apart.
  for (int k = 0; k < 5; ++k, weight *= 0.5f, cell *= 0.5f) sum += weight * value_noise(seed + k, x / cell, y / cell);
  return sum;  // 0 .. 0.97
}

// A photograph of a landscape: a sky shaded towards the horizon, ground of
// uneven texture, a few round objects lit from the upper left, and a little
// sensor noise that moves a level now and then where the shading is between
// two levels.
void draw_photo(Canvas& c, int n) {
  const uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(n + 1);
  // Setting the low bit guarantees a non-zero generator state.
  Rng rng{seed | 1};
  const float tint[3] = {0.8f + 0.2f * lattice(seed, 1, 0), 0.8f + 0.2f * lattice(seed, 2, 0),
                         0.7f + 0.3f * lattice(seed, 3, 0)};
  struct Ball { float x, y, r, colour[3]; };
  Ball balls[4];
  for (Ball& b : balls) {
    b.x = static_cast<float>(rng.next() % static_cast<uint32_t>(std::max(1, c.w)));
    b.y = static_cast<float>(c.h / 2 + static_cast<int>(rng.next() % static_cast<uint32_t>(std::max(1, c.h / 2))));
    b.r = 12.0f + static_cast<float>(rng.next() % 40);
    for (float& k : b.colour) k = 0.3f + static_cast<float>(rng.next() % 70) / 100.0f;
  }
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      // The noise is sampled at y = 0, so the horizon varies by column only, between 0.35 and 0.55
      // of the height.
      const float horizon = static_cast<float>(c.h) * (0.35f + 0.2f * value_noise(seed + 9, fx / 160, 0));
      float rgb[3];
      if (fy < horizon) {
        // Doubling fy makes clouds about twice as wide as they are tall; subtracting 0.45 leaves
        // clear sky where the noise is low.
        const float t = fy / std::max(1.0f, horizon), cloud = octaves(seed + 20, fx, fy * 2) - 0.45f;
        rgb[0] = 0.35f + 0.35f * t + std::max(0.0f, cloud);
        rgb[1] = 0.5f + 0.3f * t + std::max(0.0f, cloud);
        rgb[2] = 0.9f + 0.1f * t;
      } else {
        const float ground = octaves(seed + 40, fx, fy), grain = value_noise(seed + 60, fx / 3, fy / 3);
        rgb[0] = 0.25f + 0.5f * ground + 0.08f * grain;
        rgb[1] = 0.3f + 0.45f * ground + 0.06f * grain;
        rgb[2] = 0.1f + 0.3f * ground;
      }
      // There is no break, so where balls overlap the last one wins.
      for (const Ball& b : balls) {
        const float dx = fx - b.x, dy = fy - b.y, d2 = dx * dx + dy * dy;
        if (d2 >= b.r * b.r) continue;
        // Light peaks a third of the radius up and left of the centre. For r = 30 the centre gets
        // 1 - 200 / 1620, about 0.92 in all, and the lower right rim falls to the 0.35 floor.
        const float light = 0.35f + 0.65f * std::max(0.0f, 1 - ((dx + b.r / 3) * (dx + b.r / 3) + (dy + b.r / 3) * (dy + b.r / 3)) /
                                                             (1.8f * b.r * b.r));
        for (int k = 0; k < 3; ++k) rgb[k] = b.colour[k] * light;
      }
      int level[3];
      for (int k = 0; k < 3; ++k) {
        const float noise = (static_cast<float>(rng.next() % 1000) + static_cast<float>(rng.next() % 1000)) / 2000.0f - 0.5f;
        // The noise shifts a level by at most 0.35 before rounding: 12.1 always gives 12, while
        // 12.4 sometimes gives 13. The clamp is needed because bright clouds can exceed 31 and
        // rgb15 would wrap them to dark.
        level[k] = std::clamp(static_cast<int>(std::lround(31 * rgb[k] * tint[k] + 0.7f * noise)), 0, 31);
      }
      c.set(x, y, rgb15(level[0], level[1], level[2]));
    }
}

void put_page_pixel(std::vector<uint8_t>& e, int page, int row, int col, uint16_t v) {
  moxcv::store_u16le(&e[(page ? kRightPage : kLeftPage) + 2 * (256 * row + col)], static_cast<uint16_t>(v));
}

std::vector<uint8_t> blank_entry() {
  std::vector<uint8_t> e(kEntryBytes, 0x5A);  // bytes nothing reads
  for (int page = 0; page < 2; ++page)
    for (int r = 0; r < 256; ++r)
      for (int col = 0; col < 256; ++col) put_page_pixel(e, page, r, col, (r / 4 + col / 4) % 2 ? kDecoy : 0);
  return e;
}

void draw(Canvas& c, int n, Look look) {
  switch (look) {
    case Look::flat: draw_scene(c, n); break;
    case Look::busy: draw_busy(c, n); break;
    case Look::photo: draw_photo(c, n); break;
  }
}

SamplePicture full_screen(const Canvas& scene) {
  SamplePicture s;
  s.entry = blank_entry();
  s.height = 256;
  s.expected.assign(512 * 256, 0);
  for (int y = 0; y < 256; ++y) {
    // Column 511 has no source on the pages and stays 0 in the expected picture.
    for (int x = 0; x < 511; ++x) s.expected[y * 512 + x] = scene.get(x, y);
    for (int col = 0; col < 255; ++col) put_page_pixel(s.entry, 0, y, col, scene.get(col, y));
    put_page_pixel(s.entry, 0, y, 255, kDecoy);
    for (int col = 0; col < 256; ++col) put_page_pixel(s.entry, 1, y, col, scene.get(255 + col, y));
  }
  return s;
}

struct Tile {
  int sx, sy, w, h;     // in the scene
  int page, px, py;     // on the pages
};

// Shelf packing, each page a 256 x 256 bin (no tile crosses into the other
// page). False if the tiles do not fit.
bool pack(std::vector<Tile>& tiles) {
  int page = 0, x = 0, y = 0, shelf = 0;
  for (Tile& t : tiles) {
    // With 80 x 40 tiles three fit a shelf, and the fourth would end at 320, so it moves to (0,
    // 40). y must advance before shelf is cleared.
    if (x + t.w > 256) x = 0, y += shelf, shelf = 0;
    if (y + t.h > 256) ++page, x = 0, y = 0, shelf = 0;
    // Tiles placed before a failure keep their positions, so the caller must rebuild the list.
    if (page > 1) return false;
    t.page = page, t.px = x, t.py = y;
    x += t.w;
    shelf = std::max(shelf, t.h);
  }
  return true;
}

SamplePicture tiled(int n, Look look) {
  static constexpr int kTileW[5] = {48, 64, 80, 96, 128};
  static constexpr int kTileH[4] = {32, 40, 48, 64};
  int tw = kTileW[n % 5], th = kTileH[n % 4];
  int w = 160 + (n * 37) % 341, h = 48 + (n * 53) % 217;
  int dest_y0 = 120 + (n * 3) % 8 + (n % 4) * 40;  // the table's own rows
  // Height of the picture once its top is rounded down and its bottom up to multiples of 8: rows
  // 206..349 give 352 - 200 = 152.
  auto span = [&](int hh) { return ((dest_y0 + hh + 7) & ~7) - (dest_y0 & ~7); };
  while (span(h) > 264) h -= 8;

  std::vector<Tile> tiles;
  // Narrows the picture until its tiles fit. The scene is drawn only afterwards, because its
  // shapes depend on the final size.
  for (;; w -= 16) {
    tiles.clear();
    for (int sy = 0; sy < h; sy += th)
      for (int sx = 0; sx < w; sx += tw) tiles.push_back({sx, sy, std::min(tw, w - sx), std::min(th, h - sy), 0, 0, 0});
    if (pack(tiles)) break;
  }
  Canvas scene(w, h);
  draw(scene, n, look);
  // Picks one of ten positions from flush left to flush right; n = 11 with w = 226 gives 286 * 7 /
  // 9 = 222.
  int dest_x0 = (512 - w) * ((n * 7) % 10) / 9;
  if (dest_x0 + w > 512) dest_x0 = 512 - w;

  SamplePicture s;
  s.entry = blank_entry();
  int top = dest_y0 & ~7;
  s.height = span(h);
  s.expected.assign(static_cast<size_t>(512) * s.height, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.expected[static_cast<size_t>(dest_y0 - top + y) * 512 + dest_x0 + x] = scene.get(x, y);

  // Records: each tile, and after every fifth a record at the same
  // destination that points at the decoy.
  struct Record { int dx, dy, sx, sy, w, h; };
  std::vector<Record> records;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = tiles[i];
    for (int y = 0; y < t.h; ++y)
      for (int x = 0; x < t.w; ++x) put_page_pixel(s.entry, t.page, t.py + y, t.px + x, scene.get(t.sx + x, t.sy + y));
    // Source x counts across both pages as one 512-wide sheet: column 48 of the right page is 304.
    Record r{dest_x0 + t.sx, dest_y0 + t.sy, t.page * 256 + t.px, t.py, t.w, t.h};
    records.push_back(r);
    // Half the width keeps this source rectangle within the right page, ending at x = 510.
    if (i % 5 == 4) records.push_back({r.dx, r.dy, 256 + 255 - r.w / 2, 256 - r.h, r.w / 2, r.h});
  }
  uint32_t table_offset = 2 + n % 13;  // the table may start at an odd byte
  moxcv::store_u16le(&s.entry[8], static_cast<uint16_t>(table_offset));
  moxcv::store_u16le(&s.entry[10], static_cast<uint16_t>(static_cast<uint32_t>(records.size())));
  // The offset counts from byte 10 and is at least 2, so the table clears the record count: n = 10
  // stores 12 and starts at byte 22.
  size_t at = 10 + table_offset;
  for (const Record& r : records) {
    moxcv::store_u16le(&s.entry[at], static_cast<uint16_t>(r.dx));
    moxcv::store_u16le(&s.entry[at + 2], static_cast<uint16_t>(r.dy));
    moxcv::store_u16le(&s.entry[at + 4], static_cast<uint16_t>(r.sx));
    moxcv::store_u16le(&s.entry[at + 6], static_cast<uint16_t>(r.sy));
    // Width and height get one byte each, so tile sizes must stay below 256.
    s.entry[at + 8] = static_cast<uint8_t>(r.w);
    s.entry[at + 9] = static_cast<uint8_t>(r.h);
    at += 10;
  }
  return s;
}

}  // namespace

// n must not be negative, as remainders of it index the tile size tables.
SamplePicture drawn_picture(int32_t n, Look look) {
  if (moxcv::is_full_screen(n)) {
    Canvas scene(512, 256);
    draw(scene, n, look);
    return full_screen(scene);
  }
  return tiled(n, look);
}

SamplePicture sample_picture(int32_t n) { return drawn_picture(n, Look::flat); }
SamplePicture busy_picture(int32_t n) { return drawn_picture(n, Look::busy); }

}  // namespace moxcv_tools
