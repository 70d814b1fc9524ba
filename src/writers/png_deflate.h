// A deflate encoder (RFC 1951) made for PNG's filtered rows, and the zlib
// stream (RFC 1950) around it.
//
// Our rows are special: every channel byte is a level times 8 (5-bit
// colour), so filtered rows hold few byte values, flat areas filter to runs
// of zeros, and rows repeat the row above. The encoder looks for a match at
// three kinds of place only: one byte back (a run), one row back (the row
// above) and a short list of the places the next eight bytes were seen (a
// hash of them). It takes the match that saves the most bits against its
// bytes as literals, looks one byte further for a better one (lazy
// matching), and codes each block of symbols with Huffman codes made for
// that block, fixed codes, or stored, whichever is smallest.
//
// The zlib stream goes out in pieces, each ending at a block's last whole
// byte, so that the caller can wrap each in a PNG chunk as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace moxcv {

// The encoder's working memory, the caller's; each call sizes and clears it.
struct DeflateWork {
  std::vector<uint32_t> head;     // hash of eight bytes -> last position seen + 1 (0: none), and a tag
  std::vector<uint32_t> prev;     // position % 32 KiB -> the one before it of the same hash + 1
  std::vector<uint32_t> symbols;  // a block's literals and matches, see png_deflate.cpp
  std::vector<uint8_t> out;       // a block's whole bytes
};

// Called with each piece of the stream, in order; false stops the encoder.
using DeflatePiece = bool (*)(void* context, const uint8_t* bytes, size_t count);

// The zlib stream of in[0, size): header, blocks, Adler-32. `row_bytes`
// is the distance to the byte above (0: none). `in` must have 8 readable
// bytes past its end (their values do not matter). False if memory ran out
// or `piece` said stop.
bool zlib_compress_rows(const uint8_t* in, size_t size, size_t row_bytes, DeflateWork& work, DeflatePiece piece,
                        void* context);

// Huffman code lengths, at most max_bits long, for up to 286 symbols of
// the given counts: each symbol with a count gets a length, the others 0. At least
// two symbols get a length, so that every code is complete.
void huffman_lengths(const uint32_t* counts, int symbols, int max_bits, uint8_t* lengths);

}  // namespace moxcv
