/*
 * Writes an edited picture's changed pixels back into the page words of its entry. put_back first
 * gathers each storable change with the offset and record that `sources` gives for it, then sorts
 * the changes so that those to one word stand together, and stores one colour per word. Byte
 * ranges of the kind structure_bytes returns come in as `keep` and are left alone.
 */
#include "compose/put_back.h"

#include <algorithm>
#include <vector>

#include "little_endian.h"

namespace moxcv {

namespace {

struct Change {
  uint32_t offset;  // the page word
  uint32_t record;  // the record that shows it here
  uint32_t pixel;   // where in the picture
};

}  // namespace

ReadBytes structure_bytes(int32_t n, const DecodedEntry& entry) {
  ReadBytes r;
  if (is_full_screen(n) || entry.size < 12) return r;
  const uint64_t table = 10 + uint64_t{load_u16le(entry.bytes.get() + 8)};
  const uint64_t end = table + 10 * uint64_t{load_u16le(entry.bytes.get() + 10)};
  r.from[0] = 8, r.to[0] = 12;
  // Both ends are cut to the entry, so a table wholly past it gives an empty range. Offset word 6
  // and count 3 give [16, 46).
  r.from[1] = static_cast<uint32_t>(std::min<uint64_t>(table, entry.size));
  r.to[1] = static_cast<uint32_t>(std::min<uint64_t>(end, entry.size));
  return r;
}

static bool overlaps(const ReadBytes& keep, uint32_t word) {
  for (int i = 0; i < 2; ++i)
    if (word + 2 > keep.from[i] && word < keep.to[i]) return true;
  return false;
}

bool put_back(const PixelSources& sources, const uint16_t* shown, const uint16_t* edited, const ReadBytes& keep,
              uint8_t* bytes, uint32_t entry_size, PutBackCounts& counts) try {
  counts = {};
  const uint32_t area = static_cast<uint32_t>(sources.width * sources.height);
  std::vector<Change> changes;
  for (uint32_t p = 0; p < area; ++p) {
    if ((shown[p] & 0x7FFF) == edited[p]) continue;
    ++counts.changed;
    uint32_t offset = sources.offset[p];
    // kNoSource has to be caught before overlaps, where word + 2 would wrap round in 32 bits.
    if (offset == kNoSource || uint64_t{offset} + 2 > entry_size) {
      ++counts.dropped;
      continue;
    }
    if (overlaps(keep, offset)) {
      ++counts.dropped;
      ++counts.in_table;
      continue;
    }
    // Nothing is written during this pass, so if memory runs out here `bytes` is still unchanged,
    // though `counts` is partly filled.
    changes.push_back({offset, sources.record[p], p});
  }
  // By word, then in drawing order: the last of each word's run wins.
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.record != b.record ? a.record < b.record : a.pixel < b.pixel;
  });
  for (size_t i = 0; i < changes.size();) {
    size_t j = i + 1;
    bool conflict = false;
    for (; j < changes.size() && changes[j].offset == changes[i].offset; ++j)
      conflict |= edited[changes[j].pixel] != edited[changes[i].pixel];
    const Change& last = changes[j - 1];
    for (size_t k = i; k < j; ++k) counts.lost += edited[changes[k].pixel] != edited[last.pixel];
    uint8_t* word = bytes + last.offset;
    store_u16le(word, static_cast<uint16_t>((load_u16le(word) & 0x8000) | edited[last.pixel]));
    counts.conflicts += conflict;
    ++counts.words;
    i = j;
  }
  return true;
} catch (...) {
  return false;
}

}  // namespace moxcv
