/*
 * Builds an archive in memory: room for the offset table comes first, then the entries are
 * appended in slot order while their offsets are noted, and the table is filled in last.
 */
#include "archive_builder.h"

#include "little_endian.h"
#include "lzss_encoder.h"

namespace moxcv_tools {

void put_u16le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_u32le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> build_archive(const std::vector<BuildEntry>& entries) {
  std::vector<uint8_t> out(4 * kSlots, 0);
  std::vector<uint32_t> offsets(kSlots, 0);
  for (int n = 0; n < kSlots; ++n) {
    if (n >= static_cast<int>(entries.size())) {
      offsets[n] = offsets[0];
      continue;
    }
    const BuildEntry& e = entries[n];
    if (e.same_as >= 0) {
      // same_as must name an earlier slot; a later one's offset is still 0 here.
      offsets[n] = offsets[e.same_as];
      continue;
    }
    // Taken before the fill, so the slot points at the first 0xFF. With fill 3, the first entry
    // has offset 1740 and its size at 1743.
    offsets[n] = static_cast<uint32_t>(out.size());
    out.insert(out.end(), e.fill, 0xFF);
    std::vector<uint8_t> stream = e.stream;
    uint32_t declared = e.declared;
    if (stream.empty()) {
      // A declared size whose first byte is 0xFF would read as fill, so such
      // an entry gets one more byte: 0, past everything a picture reads.
      std::vector<uint8_t> decoded = e.decoded;
      // For example, 511 is stored as FF 01 00 00; padded to 512 it starts with 00.
      if (decoded.size() % 256 == 255) decoded.push_back(0);
      stream = lzss_encode(decoded.data(), decoded.size());
      declared = static_cast<uint32_t>(decoded.size());
    }
    size_t at = out.size();
    out.resize(at + 4);
    put_u32le_at(out, at, declared);
    out.insert(out.end(), stream.begin(), stream.end());
  }
  for (int n = 0; n < kSlots; ++n) put_u32le_at(out, 4 * n, offsets[n]);
  return out;
}

uint32_t slot_offset(const std::vector<uint8_t>& archive, int n) { return moxcv::load_u32le(archive.data() + 4 * n); }

}  // namespace moxcv_tools
