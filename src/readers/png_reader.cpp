// PNG, as any editor saves it:
//
//   8 bytes of signature, then chunks: a big-endian u32 length, a 4-letter
//   type, the data, and a CRC-32 of type and data. IHDR comes first (width,
//   height, bit depth, colour type, compression 0, filter method 0,
//   interlace 0 or 1); PLTE holds a palette of red, green, blue; tRNS the
//   transparency of palette entries or one transparent colour; the IDAT
//   chunks together one zlib stream; IEND ends the file. A chunk whose type
//   starts with a lower-case letter may be skipped by a reader that does not
//   know it; one with an upper-case letter may not.
//
// The stream holds rows, each a filter byte (0 none, 1 sub, 2 up, 3
// average, 4 Paeth) and the row's bytes filtered with it, samples packed
// from the high bits. Colour types: 0 grey (1, 2, 4, 8, 16 bits), 2 RGB
// (8, 16), 3 palette index (1, 2, 4, 8), 4 grey and alpha (8, 16), 6 RGB
// and alpha (8, 16). An interlaced picture is seven smaller ones (Adam7),
// each filtered on its own.
//
// The archive has no transparency, so a pixel that is not fully opaque is
// refused.
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "adler32.h"
#include "little_endian.h"
#include "readers/picture_reader.h"

namespace moxcv {

namespace {

uint32_t load_u32be(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

struct Header {
  uint32_t width = 0, height = 0;
  uint32_t depth = 0, colour = 0, interlace = 0;
  uint32_t channels = 0;  // samples per pixel
};

struct Palette {
  uint32_t count = 0;
  uint8_t rgb[256][3] = {};
  uint8_t alpha[256];  // tRNS, 255 for entries it does not name
  // grey or RGB: the one transparent colour, at the picture's depth
  bool keyed = false;
  uint32_t key[3] = {};
};

// The seven passes of Adam7: first column and row, and their steps.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

uint32_t pass_size(uint32_t size, uint32_t first, uint32_t step) { return size > first ? (size - first + step - 1) / step : 0; }
uint64_t row_bytes(const Header& h, uint32_t columns) {
  return (uint64_t{columns} * h.channels * h.depth + 7) / 8;
}

Failure read_header(const uint8_t* data, uint32_t length, Header& h, Reason* why) {
  if (length != 13) return refused(why, "the PNG file's IHDR chunk is %u bytes, not 13", length);
  h.width = load_u32be(data);
  h.height = load_u32be(data + 4);
  h.depth = data[8];
  h.colour = data[9];
  h.interlace = data[12];
  if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFF || h.height > 0x7FFFFFFF)
    return refused(why, "a PNG file of %u x %u pixels, which the format does not allow", h.width, h.height);
  static const uint8_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint32_t d = h.depth;
  bool known = false;
  switch (h.colour) {
    case 0: known = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
    case 3: known = d == 1 || d == 2 || d == 4 || d == 8; break;
    case 2: case 4: case 6: known = d == 8 || d == 16; break;
    default: break;
  }
  if (!known) return refused(why, "a PNG file of colour type %u at %u bits, which the format does not have", h.colour, d);
  h.channels = channels[h.colour];
  if (data[10] != 0 || data[11] != 0 || h.interlace > 1)
    return refused(why, "a PNG file with compression %u, filter method %u or interlace %u, which the format does "
                   "not have", data[10], data[11], h.interlace);
  return Failure::none;
}

uint32_t paeth(uint32_t a, uint32_t b, uint32_t c) {
  const int32_t p = static_cast<int32_t>(a + b) - static_cast<int32_t>(c);
  const int32_t pa = std::abs(p - static_cast<int32_t>(a)), pb = std::abs(p - static_cast<int32_t>(b)),
                pc = std::abs(p - static_cast<int32_t>(c));
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the filter of one row in place; `prior` is the row above in the
// same pass (zeros for its first row), `step` the bytes of a whole pixel
// (at least 1).
bool unfilter_row(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t length, size_t step) {
  switch (filter) {
    case 0: return true;
    case 1:
      for (size_t i = step; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - step]);
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((i >= step ? row[i - step] : 0) + prior[i]) / 2);
      return true;
    case 4:
      for (size_t i = 0; i < length; ++i)
        row[i] = static_cast<uint8_t>(
            row[i] + paeth(i >= step ? row[i - step] : 0, prior[i], i >= step ? prior[i - step] : 0));
      return true;
    default: return false;
  }
}

// The same for rows of 8-bit RGB, the most common kind, faster: the pixel
// to the left and the one above it are kept in registers, not read back
// from the bytes just stored. `length` is a multiple of 3.
bool unfilter_rgb8_row(uint32_t filter, uint8_t* row, const uint8_t* prior, size_t length) {
  uint32_t a0 = 0, a1 = 0, a2 = 0;  // the pixel to the left, unfiltered
  uint32_t c0 = 0, c1 = 0, c2 = 0;  // the one above it
  switch (filter) {
    case 0: return true;
    case 1:
      for (size_t i = 0; i < length; i += 3) {
        row[i] = static_cast<uint8_t>(a0 += row[i]);
        row[i + 1] = static_cast<uint8_t>(a1 += row[i + 1]);
        row[i + 2] = static_cast<uint8_t>(a2 += row[i + 2]);
      }
      return true;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < length; i += 3) {
        a0 = (row[i] + ((a0 + prior[i]) >> 1)) & 0xFF;
        a1 = (row[i + 1] + ((a1 + prior[i + 1]) >> 1)) & 0xFF;
        a2 = (row[i + 2] + ((a2 + prior[i + 2]) >> 1)) & 0xFF;
        row[i] = static_cast<uint8_t>(a0);
        row[i + 1] = static_cast<uint8_t>(a1);
        row[i + 2] = static_cast<uint8_t>(a2);
      }
      return true;
    case 4: {
      // (p - a, p - b and p - c of the predictor, without p.)
      auto predict = [](uint32_t a, uint32_t b, uint32_t c) {
        const int32_t pa = std::abs(static_cast<int32_t>(b) - static_cast<int32_t>(c));
        const int32_t pb = std::abs(static_cast<int32_t>(a) - static_cast<int32_t>(c));
        const int32_t pc = std::abs(static_cast<int32_t>(a + b) - 2 * static_cast<int32_t>(c));
        const uint32_t bc = pb <= pc ? b : c;
        return pa <= pb && pa <= pc ? a : bc;
      };
      for (size_t i = 0; i < length; i += 3) {
        const uint32_t b0 = prior[i], b1 = prior[i + 1], b2 = prior[i + 2];
        a0 = (row[i] + predict(a0, b0, c0)) & 0xFF;
        a1 = (row[i + 1] + predict(a1, b1, c1)) & 0xFF;
        a2 = (row[i + 2] + predict(a2, b2, c2)) & 0xFF;
        row[i] = static_cast<uint8_t>(a0);
        row[i + 1] = static_cast<uint8_t>(a1);
        row[i + 2] = static_cast<uint8_t>(a2);
        c0 = b0;
        c1 = b1;
        c2 = b2;
      }
      return true;
    }
    default: return false;
  }
}

// Sample s of a row at the picture's depth.
uint32_t sample(const uint8_t* row, uint64_t s, uint32_t depth) {
  if (depth == 8) return row[s];
  if (depth == 16) return uint32_t{row[2 * s]} << 8 | row[2 * s + 1];
  const uint64_t bit = s * depth;
  return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A 16-bit sample keeps its high byte; such a byte counts as moxcv's level
// only if the low byte repeats it or is 0.
uint32_t sample_byte(uint32_t v, uint32_t depth, bool& between) {
  if (depth != 16) return widen_to_byte(v, depth);
  const uint32_t high = v >> 8, low = v & 0xFF;
  between |= low != 0 && low != high;
  return high;
}

struct Target {
  const Header& h;
  const Palette& palette;
  ReadPicture& picture;
  Reason* why;
};

// The pixels of one pass's row, each into its place in the picture.
Failure store_row(const Target& t, const uint8_t* row, const Pass& pass, uint32_t y, uint32_t columns) {
  const Header& h = t.h;
  const uint32_t all = h.depth == 16 ? 0xFFFF : 255;  // alpha, for types 4 and 6 (8 or 16 bits)
  uint16_t* out = t.picture.pixels.data() + static_cast<size_t>(y) * h.width;
  for (uint32_t i = 0; i < columns; ++i) {
    const uint32_t x = pass.x0 + i * pass.dx;
    const uint64_t s = uint64_t{i} * h.channels;
    uint32_t r, g, b, alpha = all, opaque = all;
    bool between = false;
    bool keyed = false;
    if (h.colour == 3) {
      const uint32_t index = sample(row, s, h.depth);
      if (index >= t.palette.count)
        return refused(t.why, "pixel (%u, %u) uses colour %u of a palette of %u", x, y, index, t.palette.count);
      r = t.palette.rgb[index][0], g = t.palette.rgb[index][1], b = t.palette.rgb[index][2];
      alpha = t.palette.alpha[index];
      opaque = 255;
    } else if (h.colour == 0 || h.colour == 4) {
      const uint32_t v = sample(row, s, h.depth);
      keyed = t.palette.keyed && v == t.palette.key[0];
      r = g = b = sample_byte(v, h.depth, between);
      if (h.colour == 4) alpha = sample(row, s + 1, h.depth);
    } else {
      const uint32_t vr = sample(row, s, h.depth), vg = sample(row, s + 1, h.depth), vb = sample(row, s + 2, h.depth);
      keyed = t.palette.keyed && vr == t.palette.key[0] && vg == t.palette.key[1] && vb == t.palette.key[2];
      r = sample_byte(vr, h.depth, between), g = sample_byte(vg, h.depth, between), b = sample_byte(vb, h.depth, between);
      if (h.colour == 6) alpha = sample(row, s + 3, h.depth);
    }
    if (alpha != opaque || keyed)
      return refused(t.why, "pixel (%u, %u) is not opaque (alpha %u of %u): the archive has no transparency", x, y,
                     keyed ? 0 : alpha, opaque);
    out[x] = pixel_word(r, g, b, t.picture.rounded);
    t.picture.rounded += between && byte_is_level(r) && byte_is_level(g) && byte_is_level(b);
  }
  return Failure::none;
}

// How many of 16 pixels (48 bytes) have a channel byte between the two
// forms of its level: a byte v is one of them when its low three bits are
// 0 or equal its high three (v >> 5).
uint32_t between_of_16(const uint8_t* bytes) {
#if defined(__SSE2__)
  const __m128i seven = _mm_set1_epi8(7), zero = _mm_setzero_si128();
  uint64_t levels = 0;  // bit k: byte k is a level's
  for (int part = 0; part < 3; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const __m128i low = _mm_and_si128(v, seven), high = _mm_and_si128(_mm_srli_epi16(v, 5), seven);
    const __m128i level = _mm_or_si128(_mm_cmpeq_epi8(low, zero), _mm_cmpeq_epi8(low, high));
    levels |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(level))} << (16 * part);
  }
  const uint64_t off = ~levels & 0xFFFFFFFFFFFF;
  if (off == 0) return 0;
  // A pixel counts once: its three bits folded onto its first.
  return static_cast<uint32_t>(std::popcount((off | off >> 1 | off >> 2) & 0x249249249249));
#else
  uint32_t n = 0;
  for (int i = 0; i < 48; i += 3) n += !(byte_is_level(bytes[i]) && byte_is_level(bytes[i + 1]) && byte_is_level(bytes[i + 2]));
  return n;
#endif
}

// The same for the form moxcv and most editors write, 8-bit RGB without a
// transparent colour: three bytes a pixel, straight into pixel words. A
// whole row 16 pixels at a time, each word from one 32-bit load (its
// fourth byte, the next pixel's, masked off), while a pixel remains after
// them so that the load stays in the row.
void store_rgb8_row(const Target& t, const uint8_t* row, const Pass& pass, uint32_t y, uint32_t columns) {
  uint16_t* out = t.picture.pixels.data() + static_cast<size_t>(y) * t.h.width + pass.x0;
  uint64_t rounded = 0;
  uint32_t i = 0;
  if (pass.dx == 1) {
    for (; i + 16 < columns; i += 16, row += 48, out += 16) {
      rounded += between_of_16(row);
      for (int k = 0; k < 16; ++k) {
        const uint32_t x = (load_u32le(row + 3 * k) >> 3) & 0x1F1F1F;
        out[k] = static_cast<uint16_t>((x & 0x1F) | (x >> 3 & 0x3E0) | (x >> 6 & 0x7C00));
      }
    }
  }
  for (; i < columns; ++i, row += 3, out += pass.dx) *out = pixel_word(row[0], row[1], row[2], rounded);
  t.picture.rounded += rounded;
}

// The IDAT chunks, in order, as one zlib stream.
struct Idat {
  std::vector<std::pair<const uint8_t*, uint32_t>> pieces;
};

// The next IDAT piece as zlib's input; false when there is none.
bool next_piece(const Idat& idat, z_stream& z, size_t& piece) {
  if (piece == idat.pieces.size()) return false;
  z.next_in = const_cast<Bytef*>(idat.pieces[piece].first);
  z.avail_in = idat.pieces[piece].second;
  ++piece;
  return true;
}

// The stream's bytes in order across the pieces, `count` of them into
// `out`; how many there were.
size_t take_stream_bytes(const Idat& idat, z_stream& z, size_t& piece, uint8_t* out, size_t count) {
  size_t got = 0;
  while (got < count && (z.avail_in != 0 || next_piece(idat, z, piece))) {
    if (z.avail_in == 0) continue;  // an empty IDAT
    out[got++] = *z.next_in++;
    --z.avail_in;
  }
  return got;
}

// A zlib stream (RFC 1950) is two bytes of header, deflate data, and the
// Adler-32 of what it inflates to, big-endian. The header's first byte is
// the method (8, deflate) and, in its high four bits, the window (2 to the
// 8 + n bytes, n at most 7); the second makes the pair, read as a
// big-endian u16, a multiple of 31, and bit 5 says a preset dictionary is
// needed, which PNG does not have. zlib inflates the deflate data raw and
// the check is summed here, where it is faster.
const char* zlib_header_fault(const uint8_t header[2]) {
  if ((uint32_t{header[0]} << 8 | header[1]) % 31 != 0) return "incorrect header check";
  if ((header[0] & 0x0F) != 8) return "unknown compression method";
  if ((header[0] >> 4) > 7) return "invalid window size";
  if (header[1] & 0x20) return "it needs a preset dictionary";
  return nullptr;
}

// Inflates the whole stream into `raw`, which is exactly its size: a stream
// that ends early is cut off, one that says its bytes are wrong (Adler-32)
// is damaged.
Failure inflate_all(const Idat& idat, std::vector<uint8_t>& raw, Reason* why) {
  z_stream z{};
  size_t piece = 0;
  uint8_t header[2];
  if (take_stream_bytes(idat, z, piece, header, 2) < 2)
    return refused(why, "the PNG file is cut off: its image data ends before its last row");
  if (const char* fault = zlib_header_fault(header))
    return refused(why, "the PNG file's image data is damaged (%s)", fault);
  // (inflateInit2 leaves next_in and avail_in as they are: the input goes
  // on after the header.)
  if (inflateInit2(&z, -15) != Z_OK) return refused(why, "no memory to inflate the PNG file");
  uint8_t spare[64];
  uint32_t adler = 1;
  bool past = false;  // every row is in; the rest is read to reach the check at the end
  // Bytes after the rows are inflated only to sum them, and at most as many
  // as the rows: a few kilobytes of deflate data can stand for gigabytes.
  uint64_t beyond = 0;
  int status = Z_OK;
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  for (;;) {
    if (z.avail_in == 0 && !next_piece(idat, z, piece)) break;
    if (z.avail_out == 0) {
      if (!past) adler = adler32_update(adler, raw.data(), raw.size());
      past = true;
      z.next_out = spare;
      z.avail_out = sizeof spare;
    }
    const uint8_t* from = z.next_out;
    status = inflate(&z, Z_NO_FLUSH);
    if (past) {
      adler = adler32_update(adler, from, static_cast<size_t>(z.next_out - from));
      beyond += static_cast<size_t>(z.next_out - from);
      if (beyond > raw.size()) break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) break;
  }
  const bool filled = past || z.avail_out == 0;
  const char* message = z.msg;
  inflateEnd(&z);
  if (status == Z_MEM_ERROR) return refused(why, "no memory to inflate the PNG file");
  if (status == Z_DATA_ERROR) return refused(why, "the PNG file's image data is damaged (%s)", message ? message : "zlib");
  if (!filled) return refused(why, "the PNG file is cut off: its image data ends before its last row");
  if (beyond > raw.size())
    return refused(why, "the PNG file's image data goes on for more than %llu bytes after its last row",
                   static_cast<unsigned long long>(raw.size()));
  uint8_t check[4];
  if (status != Z_STREAM_END || take_stream_bytes(idat, z, piece, check, 4) < 4)
    return refused(why, "the PNG file is cut off: its image data stops before the end of its stream");
  if (!past) adler = adler32_update(adler, raw.data(), raw.size());
  if (load_u32be(check) != adler) return refused(why, "the PNG file's image data is damaged (incorrect data check)");
  return Failure::none;
}

}  // namespace

Failure read_png(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                 Reason* why, bool plain) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 || !std::equal(signature, signature + 8, bytes)) return refused(why, "not a PNG file");
  Header h;
  Palette palette;
  std::fill(std::begin(palette.alpha), std::end(palette.alpha), uint8_t{255});
  Idat idat;
  bool seen_header = false, seen_end = false, seen_palette = false, idat_over = false;
  size_t at = 8;
  while (!seen_end) {
    if (size - at < 12) return refused(why, "the PNG file is cut off after byte %llu (no IEND chunk)", static_cast<unsigned long long>(at));
    const uint32_t length = load_u32be(bytes + at);
    const uint8_t* type = bytes + at + 4;
    const uint8_t* data = type + 4;
    if (length > size - at - 12) return refused(why, "the PNG file is cut off inside a chunk at byte %llu", static_cast<unsigned long long>(at));
    char name[5] = {};
    for (int i = 0; i < 4; ++i) name[i] = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')
                                              ? static_cast<char>(type[i]) : '?';
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), type, 4 + length));
    if (crc != load_u32be(data + length))
      return refused(why, "the PNG file's %s chunk at byte %llu is damaged (its CRC does not match)", name,
                     static_cast<unsigned long long>(at));
    at += 12 + size_t{length};
    const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
    if (!seen_header && std::memcmp(type, "IHDR", 4) != 0)
      return refused(why, "the PNG file does not start with its IHDR chunk");
    if (!is_idat && !idat.pieces.empty()) idat_over = true;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (seen_header) return refused(why, "the PNG file has two IHDR chunks");
      if (Failure f = read_header(data, length, h, why); f != Failure::none) return f;
      seen_header = true;
      picture.found_width = static_cast<int32_t>(h.width);
      picture.found_height = static_cast<int32_t>(h.height);
      if (h.width != static_cast<uint32_t>(width) || h.height != static_cast<uint32_t>(height))
        return refused(why, "the picture is %u x %u, expected %d x %d", h.width, h.height, width, height);
    } else if (is_idat) {
      if (idat_over) return refused(why, "the PNG file's IDAT chunks are not one after another");
      idat.pieces.push_back({data, length});
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (seen_palette || !idat.pieces.empty() || length % 3 != 0 || length == 0 || length > 768)
        return refused(why, "the PNG file's palette (PLTE) is damaged");
      seen_palette = true;
      palette.count = length / 3;
      std::memcpy(palette.rgb, data, length);
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (h.colour == 3) {
        if (length > 256) return refused(why, "the PNG file's tRNS chunk is damaged");
        std::copy(data, data + length, palette.alpha);
      } else if (h.colour == 0 && length == 2) {
        palette.keyed = true;
        palette.key[0] = uint32_t{data[0]} << 8 | data[1];
      } else if (h.colour == 2 && length == 6) {
        palette.keyed = true;
        for (int i = 0; i < 3; ++i) palette.key[i] = uint32_t{data[2 * i]} << 8 | data[2 * i + 1];
      } else {
        return refused(why, "the PNG file's tRNS chunk is damaged");
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      seen_end = true;
    } else if (type[0] >= 'A' && type[0] <= 'Z') {
      return refused(why, "the PNG file has a critical chunk this reader does not know (%s)", name);
    }
  }
  if (idat.pieces.empty()) return refused(why, "the PNG file has no image data (IDAT)");
  if (h.colour == 3 && !seen_palette) return refused(why, "the PNG file has palette colours but no palette (PLTE)");

  // The rows of every pass, each with its filter byte.
  const Pass* passes = h.interlace ? kAdam7 : &kWhole;
  const int pass_count = h.interlace ? 7 : 1;
  uint64_t raw_size = 0;
  for (int p = 0; p < pass_count; ++p) {
    const uint32_t columns = pass_size(h.width, passes[p].x0, passes[p].dx);
    const uint32_t rows = pass_size(h.height, passes[p].y0, passes[p].dy);
    if (columns != 0) raw_size += uint64_t{rows} * (1 + row_bytes(h, columns));
  }
  std::vector<uint8_t>& raw = picture.rows;
  std::vector<uint8_t> zeros;
  try {
    raw.resize(static_cast<size_t>(raw_size));
    zeros.assign(static_cast<size_t>(row_bytes(h, h.width)), 0);
  } catch (...) {
    return refused(why, "no memory for the PNG file's rows");
  }
  if (Failure f = inflate_all(idat, raw, why); f != Failure::none) return f;
  if (Failure f = picture_start(picture, width, height, why); f != Failure::none) return f;

  const size_t step = std::max<size_t>(1, h.channels * h.depth / 8);
  const Target target{h, palette, picture, why};
  const bool rgb8 = !plain && h.colour == 2 && h.depth == 8 && !palette.keyed;
  uint8_t* at_row = raw.data();
  for (int p = 0; p < pass_count; ++p) {
    const uint32_t columns = pass_size(h.width, passes[p].x0, passes[p].dx);
    const uint32_t rows = pass_size(h.height, passes[p].y0, passes[p].dy);
    if (columns == 0) continue;
    const size_t length = static_cast<size_t>(row_bytes(h, columns));
    const uint8_t* prior = zeros.data();
    for (uint32_t r = 0; r < rows; ++r, at_row += 1 + length) {
      uint8_t* row = at_row + 1;
      if (!(rgb8 ? unfilter_rgb8_row(at_row[0], row, prior, length) : unfilter_row(at_row[0], row, prior, length, step)))
        return refused(why, "the PNG file's row %u has filter %u, which the format does not have",
                       passes[p].y0 + r * passes[p].dy, at_row[0]);
      const uint32_t y = passes[p].y0 + r * passes[p].dy;
      if (rgb8) store_rgb8_row(target, row, passes[p], y, columns);
      else if (Failure f = store_row(target, row, passes[p], y, columns); f != Failure::none) return f;
      prior = row;
    }
  }
  return Failure::none;
}

}  // namespace moxcv
