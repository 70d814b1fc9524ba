// A deflate encoder (RFC 1951) made for PNG's filtered rows, and the zlib
// stream (RFC 1950) around it.
//
// Our rows are special: every channel byte is a level times 8 (5-bit
// colour), so filtered rows hold few byte values, flat areas filter to runs
// of zeros, and rows repeat the row above. The encoder looks for a match at
// three kinds of place only: one byte back (a run), one row back (the row
// above) and a short list of the places the next eight bytes were seen (a
// hash of them; where that list has not been paying for the looking, as on
// photographs, it is walked only now and then, to see when it pays again).
// It takes the match that saves the most bits against its
// bytes as literals, looks one byte further for a better one (lazy
// matching), and codes each block of symbols with Huffman codes made for
// that block, fixed codes, or stored, whichever is smallest.
//
// The zlib stream goes out in pieces, each ending at a block's last whole
// byte, so that the caller can wrap each in a PNG chunk as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace moxcv {

// The encoder's working memory, the caller's, kept from stream to stream
// (about 400 KiB); each call sizes and clears what it needs.
struct DeflateWork {
  std::vector<uint8_t> window;            // the input bytes a match can still reach, and room for the next
  std::vector<uint32_t> head;             // hash of eight bytes -> last position seen + 1 (0: none), and a tag
  std::vector<uint32_t> prev;             // position % 32 KiB -> the one before it of the same hash + 1
  std::unique_ptr<uint32_t[]> symbols;    // a block's literals and matches, see png_deflate.cpp
  std::unique_ptr<uint8_t[]> out;         // a block's whole bytes
};

// The room the encoder gives its source each time, at least.
constexpr size_t kDeflateRoom = 4096;

// Where the input comes from: writes up to `room` bytes (room is at least
// kDeflateRoom) to `to` and returns how many; 0 once there are no more.
using DeflateSource = size_t (*)(void* context, uint8_t* to, size_t room);

// Called with each piece of the stream, in order; false stops the encoder.
using DeflatePiece = bool (*)(void* context, const uint8_t* bytes, size_t count);

// The zlib stream of the bytes `source` gives: header, blocks, Adler-32.
// `row_bytes` is the distance to the byte above (0: none). The encoder
// holds only the last 32 KiB and a little more of its input, and the
// stream does not depend on how the source cuts it. `smallest` looks
// harder for matches (twice as far down the hash's list, none
// passed over early, runs followed to what comes after them), for smaller
// streams several times slower. False if memory ran out or `piece` said stop.
bool zlib_compress_rows(DeflateSource source, void* source_context, size_t row_bytes, DeflateWork& work,
                        DeflatePiece piece, void* piece_context, bool smallest = false);

// A source of bytes already in memory, handed over `step` at a time (0:
// as many as there is room for).
struct BytesSource {
  const uint8_t* at;
  size_t left;
  size_t step = 0;
};
size_t bytes_source(void* context, uint8_t* to, size_t room);

// Huffman code lengths, at most max_bits long, for up to 286 symbols of
// the given counts: each symbol with a count gets a length, the others 0. At least
// two symbols get a length, so that every code is complete.
void huffman_lengths(const uint32_t* counts, int symbols, int max_bits, uint8_t* lengths);

}  // namespace moxcv
