/*
 * Turns entry data into archive bytes in two stages: every slot is first given its offset, then
 * the bytes are laid down in the same slot order. archive_place does the arithmetic for one slot
 * at a time, and lay_out_archive runs it over the whole table before building the list of pieces.
 * build_archive compresses what needs it, then joins those pieces into one buffer. Both stages
 * must count fill, size field and stream alike, or the index would point at the wrong bytes.
 */
#include "archive/archive_writer.h"

#include <cstring>

#include "archive/lzss_encoder.h"
#include "little_endian.h"

namespace moxcv {

Failure archive_place(ArchivePlacer& placer, int32_t n, const BuildEntry* e, Reason* why) {
  if (!e || e->same_as >= 0) {
    const int32_t same = e ? e->same_as : 0;
    placer.offsets[n] = placer.offsets[same < n ? same : 0];
    return Failure::none;
  }
  // The sum starts from the 64-bit size, so it cannot wrap; once it passes, the 32-bit fill + 4
  // below cannot either.
  if (placer.size + e->fill + 4 + e->stream.size() >= kArchiveLimit) {
    set_reason(why, "the archive would reach 4 GiB at entry %d, more than its 32-bit offsets can address", n);
    return Failure::file_write;
  }
  // The offset is that of the fill, not of the declared size. With 2 fill bytes and a 10-byte
  // stream, a first entry at 1,740 puts the next at 1,756.
  placer.offsets[n] = static_cast<uint32_t>(placer.size);
  placer.size += e->fill + 4 + e->stream.size();
  return Failure::none;
}

void archive_entry_head(const BuildEntry& e, uint8_t* head) {
  std::memset(head, 0xFF, e.fill);
  store_u32le(head + e.fill, e.declared);
}

void archive_index(const ArchivePlacer& placer, uint8_t* index) {
  for (int32_t n = 0; n < kEntryCount; ++n) store_u32le(index + 4 * n, placer.offsets[n]);
}

Failure lay_out_archive(const std::vector<BuildEntry>& entries, ArchiveLayout& layout, Reason* why) try {
  // Where each stored entry goes, checked against the 32-bit offsets
  // before anything is made.
  ArchivePlacer placer;
  uint64_t heads = 4 * kEntryCount;
  size_t stored = 0;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    const BuildEntry* e = static_cast<size_t>(n) < entries.size() ? &entries[n] : nullptr;
    if (const Failure f = archive_place(placer, n, e, why); f != Failure::none) return f;
    if (e && e->same_as < 0) {
      heads += e->fill + 4;
      ++stored;
    }
  }
  layout.size = placer.size;
  // Sized in full before any piece points into it: growing it later could move the bytes and leave
  // those pointers dangling.
  layout.heads.resize(static_cast<size_t>(heads));
  layout.pieces.clear();
  layout.pieces.reserve(1 + 2 * stored);
  uint8_t* head = layout.heads.data();
  archive_index(placer, head);
  layout.pieces.push_back({head, 4 * kEntryCount});
  head += 4 * kEntryCount;
  for (int32_t n = 0; n < static_cast<int32_t>(entries.size()) && n < kEntryCount; ++n) {
    const BuildEntry& e = entries[n];
    if (e.same_as >= 0) continue;
    archive_entry_head(e, head);
    layout.pieces.push_back({head, e.fill + size_t{4}});
    head += e.fill + 4;
    if (!e.stream.empty()) layout.pieces.push_back({e.stream.data(), e.stream.size()});
  }
  return Failure::none;
} catch (...) {
  set_reason(why, "no memory for the archive");
  return Failure::no_memory;
}

Failure build_archive(const std::vector<BuildEntry>& entries, std::vector<uint8_t>& out, Reason* why) try {
  char a[32];
  // Entries given decoded are compressed first; the others are taken as
  // they stand.
  std::vector<BuildEntry> streams(entries.size());
  LzssWork work;
  for (size_t n = 0; n < entries.size() && n < kEntryCount; ++n) {
    const BuildEntry& e = entries[n];
    BuildEntry& s = streams[n];
    s.fill = e.fill;
    s.same_as = e.same_as;
    s.declared = e.declared;
    if (e.same_as >= 0) continue;
    if (!e.stream.empty()) {
      s.stream = e.stream;
      continue;
    }
    std::vector<uint8_t> padded;
    const std::vector<uint8_t>* decoded = &e.decoded;
    // A size of 767 (0x2FF) is stored as 768 (0x300), whose low byte is 0.
    if (e.decoded.size() % 256 == 255) {
      padded = e.decoded;
      padded.push_back(0);
      decoded = &padded;
    }
    // Tested after padding, so 4,294,967,295 bytes, padded to the limit itself, is refused and the
    // cast to 32 bits below loses nothing.
    if (decoded->size() >= kArchiveLimit) {
      set_reason(why, "entry %d: %s bytes is more than a declared size can say", static_cast<int>(n),
                 with_commas(decoded->size(), a));
      return Failure::file_write;
    }
    if (!lzss_encode(decoded->data(), decoded->size(), s.stream, work)) {
      set_reason(why, "no memory to compress entry %d", static_cast<int>(n));
      return Failure::no_memory;
    }
    s.declared = static_cast<uint32_t>(decoded->size());
  }
  ArchiveLayout layout;
  if (const Failure f = lay_out_archive(streams, layout, why); f != Failure::none) return f;
  // Reached only once the layout has succeeded, so earlier failures leave `out` as it was.
  out.clear();
  out.reserve(static_cast<size_t>(layout.size));
  for (const ArchivePiece& p : layout.pieces) out.insert(out.end(), p.bytes, p.bytes + p.size);
  return Failure::none;
} catch (...) {
  set_reason(why, "no memory for the archive");
  return Failure::no_memory;
}

}  // namespace moxcv
