/*
 * Builds a whole archive in memory. Room for the index table is laid down first, entries are
 * appended in slot order while their offsets are collected, and the table is filled in last. A
 * slot either stores an entry, compressing its decoded bytes unless a ready stream is given, or
 * repeats an earlier slot's offset. After a failure the output may hold a partial archive.
 */
#include "archive/archive_writer.h"

#include "archive/lzss_encoder.h"
#include "little_endian.h"

namespace moxcv {

static void append_u32le(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  store_u32le(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

Failure build_archive(const std::vector<BuildEntry>& entries, std::vector<uint8_t>& out, Reason* why) try {
  char a[32];
  // Entries given as streams are sized already: room for all of them at
  // once, not grown (and copied) again and again.
  uint64_t known = 4 * kEntryCount;
  for (const BuildEntry& e : entries)
    if (e.same_as < 0) known += e.fill + 4 + e.stream.size();
  // A sum past the limit is not reserved; the check inside the loop reports it.
  if (known < kArchiveLimit) out.reserve(static_cast<size_t>(known));
  out.assign(4 * kEntryCount, 0);
  uint32_t offsets[kEntryCount] = {};
  std::vector<uint8_t> stream;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    const size_t count = entries.size();
    if (static_cast<size_t>(n) >= count || entries[n].same_as >= 0) {
      int32_t same = static_cast<size_t>(n) >= count ? 0 : entries[n].same_as;
      // Only lower slots have their offset by now, so any other number falls back to slot 0: at n
      // = 5, same_as 3 takes offsets[3], but 9 takes offsets[0].
      offsets[n] = offsets[same < n ? same : 0];
      continue;
    }
    const BuildEntry& e = entries[n];
    // The offset points at the first fill byte, if there is fill, not at the declared size.
    offsets[n] = static_cast<uint32_t>(out.size());
    uint32_t declared = e.declared;
    const std::vector<uint8_t>* stored = &e.stream;
    if (e.stream.empty()) {
      std::vector<uint8_t> padded;
      const std::vector<uint8_t>* decoded = &e.decoded;
      // For example, 511 bytes would be declared as FF 01 00 00; padded to 512 they give 00 02 00
      // 00.
      if (e.decoded.size() % 256 == 255) {
        padded = e.decoded;
        padded.push_back(0);
        decoded = &padded;
      }
      if (decoded->size() >= kArchiveLimit) {
        set_reason(why, "entry %d: %s bytes is more than a declared size can say", n,
                   with_commas(decoded->size(), a));
        return Failure::file_write;
      }
      if (!lzss_encode(decoded->data(), decoded->size(), stream)) {
        set_reason(why, "no memory to compress entry %d", n);
        return Failure::no_memory;
      }
      declared = static_cast<uint32_t>(decoded->size());
      stored = &stream;
    }
    // Tested before appending, so out.size() stays below 4 GiB and the 32-bit offsets lose
    // nothing.
    if (out.size() + e.fill + 4 + stored->size() >= kArchiveLimit) {
      set_reason(why, "the archive would reach 4 GiB at entry %d, more than its 32-bit offsets can address", n);
      return Failure::file_write;
    }
    out.insert(out.end(), e.fill, 0xFF);
    append_u32le(out, declared);
    out.insert(out.end(), stored->begin(), stored->end());
  }
  for (int32_t n = 0; n < kEntryCount; ++n) store_u32le(out.data() + 4 * n, offsets[n]);
  return Failure::none;
} catch (...) {
  set_reason(why, "no memory for the archive");
  return Failure::no_memory;
}

}  // namespace moxcv
