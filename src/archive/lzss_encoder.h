// LZSS encoding, the inverse of lzss.h: flag bytes, literals, and two-byte
// matches of 3 to 34 bytes that name an absolute position in a 2048-byte
// window which starts zeroed with its write position at 2014.
//
// In terms of the output, a match at window position p taken when i bytes
// have been produced copies from distance d = ((2014 + i - p - 1) & 2047) + 1,
// 1 to 2048 bytes back, where bytes before the start of the entry are 0. So
// the encoder searches an ordinary sliding window over the data with 2048
// zero bytes in front of it and turns each distance back into a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace moxcv {

// Encodes data[0..size) into `stream` (replacing what it held): longest
// matches over hash chains, parsed greedily. False if memory ran out. The
// stream is at most lzss_max_input(size) bytes: every token is a literal or
// a match that saves a byte.
bool lzss_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& stream);

// The encoder's working memory, kept from entry to entry by a caller that
// encodes many (about 150 KiB and twice the entry's size).
struct LzssWork {
  std::vector<uint8_t> ext;    // the data behind the window's zeros
  std::vector<int32_t> head;   // hash of three bytes -> the last position seen
  std::vector<int32_t> prev;   // position % 4096 -> the one before it of the same hash
  std::vector<uint8_t> tokens; // the stream as it is written, room for the most it can be
};
bool lzss_encode(const uint8_t* data, size_t size, std::vector<uint8_t>& stream, LzssWork& work);

// The two bytes of a match token for window position pos and length 3..34.
inline void lzss_match_bytes(uint32_t pos, uint32_t length, uint8_t& low, uint8_t& high) {
  low = static_cast<uint8_t>(pos & 0xFF);
  high = static_cast<uint8_t>(((pos >> 8) & 7) << 5 | (length - 3));
}

}  // namespace moxcv
