/*
 * Rebuilds a picture from a bit stream of run lengths, colours and chains. Each run length leads
 * to the next change point, where a colour comes from the Lru cache or as 15 new bits, and may be
 * followed by a chain that sets the same colour in the rows below. The runs must be filled in
 * order, because a later run picks up the colours that earlier chains placed in its way.
 */
#include "pic_decoder.h"

namespace {

struct BitReader {
  const std::vector<uint8_t>& bytes;
  size_t bit = 0;
  bool overrun = false;
  // Takes the highest bit of each byte first. Past the end it yields zeros and sets overrun, so
  // callers may read several fields and check once.
  uint32_t read(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++bit) {
      size_t byte = bit / 8;
      if (byte >= bytes.size()) {
        overrun = true;
        v <<= 1;
        continue;
      }
      v = v << 1 | ((bytes[byte] >> (7 - bit % 8)) & 1);
    }
    return v;
  }
};

// Least recently used replacement over 128 slots, kept as use times: a new
// colour takes the slot used longest ago. At the start slot 0 counts as the
// most recent and slots 1, 2, ..., 127 as ever more recent, all holding 0.
struct Lru {
  uint16_t colour[128] = {};
  uint64_t used[128];
  uint64_t clock = 128;
  Lru() {
    for (int i = 1; i < 128; ++i) used[i] = i;
    used[0] = 128;
  }
  uint16_t hit(int k) {
    used[k] = ++clock;
    return colour[k];
  }
  void add(uint16_t c) {
    int oldest = 0;
    for (int i = 1; i < 128; ++i)
      if (used[i] < used[oldest]) oldest = i;
    colour[oldest] = c;
    used[oldest] = ++clock;
  }
};

// k - 1 ones and a zero come before k bits, and 2^k - 1 is added so that the ranges join: 1 to 2
// for k = 1, 3 to 6 for k = 2. The bits 10 01 give 1 + 3 = 4.
uint32_t read_length(BitReader& in) {
  int k = 1;
  while (in.read(1) == 1 && !in.overrun) ++k;
  return in.read(k) + ((1u << k) - 1);
}

}  // namespace

DecodedPic decode_pic(const std::vector<uint8_t>& file) {
  DecodedPic pic;
  static const uint8_t kMagic[9] = {'P', 'I', 'C', 0x1A, 0, 0, 0, 0, 0x0F};
  if (file.size() < 13) return pic.error = "short header", pic;
  for (int i = 0; i < 9; ++i)
    if (file[i] != kMagic[i]) return pic.error = "bad header", pic;
  pic.width = file[9] << 8 | file[10];
  pic.height = file[11] << 8 | file[12];
  size_t total = static_cast<size_t>(pic.width) * pic.height;
  pic.colours.assign(total, 0);
  std::vector<bool> chained(total, false);

  std::vector<uint8_t> data(file.begin() + 13, file.end());
  BitReader in{data};
  Lru cache;
  uint16_t current = 0;
  // One before the first pixel, so a first length of 1 puts the change point on pixel 0.
  int64_t pos = -1;
  for (;;) {
    uint32_t length = read_length(in);
    if (in.overrun) return pic.error = "stream ends inside a run length", pic;
    int64_t change = pos + length;
    if (change > static_cast<int64_t>(total)) return pic.error = "run past the end", pic;
    // The run: the current colour, except where a chain placed a change point.
    for (int64_t i = pos + 1; i < change; ++i) {
      if (chained[i])
        current = pic.colours[i];
      else
        pic.colours[i] = current;
    }
    if (change == static_cast<int64_t>(total)) break;
    if (in.read(1)) {
      current = cache.hit(static_cast<int>(in.read(7)));
    } else {
      current = static_cast<uint16_t>(in.read(15));
      cache.add(current);
    }
    pic.colours[change] = current;
    if (in.read(1)) {
      int64_t x = change % pic.width, y = change / pic.width;
      for (;;) {
        // 10 goes straight down, 01 left, 11 right; 000 ends the chain, 0010 and 0011 go two
        // columns left or right.
        uint32_t code = in.read(2);
        int dx;
        if (code == 2) dx = 0;
        else if (code == 1) dx = -1;
        else if (code == 3) dx = 1;
        else if (in.read(1) == 0) break;
        else dx = in.read(1) ? 2 : -2;
        x += dx;
        ++y;
        if (in.overrun || x < 0 || x >= pic.width || y >= pic.height) return pic.error = "chain leaves the picture", pic;
        pic.colours[y * pic.width + x] = current;
        chained[y * pic.width + x] = true;
      }
    }
    if (in.overrun) return pic.error = "stream ends inside a change point", pic;
    pos = change;
  }
  // The zero bits after the final run length must have reached the file.
  if (in.bit + 8 > data.size() * 8) return pic.error = "end bits missing", pic;
  if (data.size() % 4) return pic.error = "data part not whole words", pic;
  pic.ok = true;
  return pic;
}
