// PIC, the X68000 picture format, in its 15-bit mode, as moxcv writes it:
//
//   "PIC", a comment up to 0x1A, a free-form field up to 0x00, a reserved
//   byte, the machine type (0: X68000), the colour depth (u16 big-endian,
//   15), the width and the height (u16 big-endian each); then a bit stream,
//   most significant bit first.
//
// The stream codes change points, the pixels (in buffer order, rows running
// on into each other) whose colour differs from the pixel before: for each,
// the distance from the previous one as a run length, its colour (1 and a
// 7-bit index into a cache of the 128 colours used last, or 0 and a 15-bit
// colour that enters the cache in place of the one used longest ago), and a
// chain: change points of the same colour straight below, one per row, each
// up to two columns left or right of the one above, which are not coded
// again. A final run length reaches one past the last pixel.
//
// A 15-bit colour is green in bits 14-10, red 9-5, blue 4-0.
#include <new>

#include "readers/picture_reader.h"

namespace moxcv {

namespace {

struct Bits {
  const uint8_t* bytes;
  uint64_t size_bits;
  uint64_t at = 0;
  bool overrun = false;
};

uint32_t read_bits(Bits& in, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i, ++in.at) {
    if (in.at >= in.size_bits) {
      in.overrun = true;
      v <<= 1;
      continue;
    }
    v = v << 1 | ((in.bytes[in.at / 8] >> (7 - in.at % 8)) & 1);
  }
  return v;
}

// k ones and a zero, then k + 1 bits v: the length is v + 2^(k+1) - 1.
// Lengths past the picture are refused, so k stays small.
bool read_run_length(Bits& in, uint64_t& length) {
  int k = 1;
  while (read_bits(in, 1) == 1) {
    if (in.overrun || ++k > 31) return false;
  }
  length = read_bits(in, k) + ((uint64_t{1} << k) - 1);
  return !in.overrun;
}

// The colour cache: least recently used colour replaced first. At the start
// every entry holds 0, entry 1 is the one used longest ago, then 2, 3, ...
// 127, and entry 0 the one used last.
struct Cache {
  uint16_t colour[128] = {};
  uint64_t used[128];
  uint64_t clock = 128;
};

void cache_start(Cache& c) {
  for (int i = 1; i < 128; ++i) c.used[i] = static_cast<uint64_t>(i);
  c.used[0] = 128;
}

void cache_add(Cache& c, uint16_t colour) {
  int oldest = 0;
  for (int i = 1; i < 128; ++i)
    if (c.used[i] < c.used[oldest]) oldest = i;
  c.colour[oldest] = colour;
  c.used[oldest] = ++c.clock;
}

uint16_t pixel_word(uint32_t c15) {
  return static_cast<uint16_t>((c15 >> 5 & 31) | (c15 >> 10 & 31) << 5 | (c15 & 31) << 10);
}

}  // namespace

Failure read_pic(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                 Reason* why) {
  auto damaged = [&](const char* what) {
    set_reason(why, "the PIC file is damaged: %s", what);
    return Failure::file_read;
  };
  size_t at = 3;
  while (at < size && bytes[at] != 0x1A) ++at;  // the comment
  ++at;
  while (at < size && bytes[at] != 0x00) ++at;  // the free-form field
  ++at;
  if (size < 3 || at + 8 > size) return damaged("its header is cut off");
  const uint8_t* h = bytes + at;
  const uint32_t type = h[1], depth = uint32_t{h[2]} << 8 | h[3];
  const int32_t file_width = h[4] << 8 | h[5], file_height = h[6] << 8 | h[7];
  if (type != 0 || depth != 15) {
    set_reason(why, "a PIC file of machine type %u with %u-bit colours; only 15-bit X68000 PIC files can be put back",
               type, depth);
    return Failure::file_read;
  }
  picture.found_width = file_width;
  picture.found_height = file_height;
  if (file_width != width || file_height != height) {
    set_reason(why, "the picture is %d x %d, expected %d x %d", file_width, file_height, width, height);
    return Failure::file_read;
  }
  const uint64_t total = uint64_t(width) * uint64_t(height);
  if (Failure f = picture_start(picture, width, height, why); f != Failure::none) return f;
  std::vector<bool> chained;
  try {
    chained.assign(total, false);
  } catch (...) {
    set_reason(why, "no memory for the picture");
    return Failure::no_memory;
  }
  uint16_t* pixels = picture.pixels.data();

  Bits in{bytes + at + 8, uint64_t{size - at - 8} * 8};
  Cache cache;
  cache_start(cache);
  uint16_t current = 0;
  int64_t last = -1;  // the previous change point
  for (;;) {
    uint64_t length = 0;
    if (!read_run_length(in, length)) return damaged("it ends inside a run length");
    if (length > static_cast<uint64_t>(static_cast<int64_t>(total) - last)) return damaged("a run goes past the last pixel");
    const int64_t change = last + static_cast<int64_t>(length);
    // Up to the change point, the current colour, but for chained pixels,
    // which start a colour of their own.
    for (int64_t i = last + 1; i < change; ++i) {
      if (chained[i])
        current = pixels[i];
      else
        pixels[i] = current;
    }
    if (change == static_cast<int64_t>(total)) break;
    if (read_bits(in, 1)) {
      int k = static_cast<int>(read_bits(in, 7));
      current = cache.colour[k];
      cache.used[k] = ++cache.clock;
    } else {
      current = pixel_word(read_bits(in, 15));
      cache_add(cache, current);
    }
    pixels[change] = current;
    if (read_bits(in, 1)) {
      int64_t x = change % width, y = change / width;
      for (;;) {
        uint32_t code = read_bits(in, 2);
        int dx = 0;
        if (code == 2) dx = 0;
        else if (code == 1) dx = -1;
        else if (code == 3) dx = 1;
        else if (read_bits(in, 1) == 0) break;
        else dx = read_bits(in, 1) ? 2 : -2;
        x += dx;
        ++y;
        if (in.overrun) break;
        if (x < 0 || x >= width || y >= height) return damaged("a chain leaves the picture");
        pixels[y * width + x] = current;
        chained[y * width + x] = true;
      }
    }
    if (in.overrun) return damaged("it ends inside a change point");
    last = change;
  }
  return Failure::none;
}

}  // namespace moxcv
