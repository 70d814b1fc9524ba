// moxpak replace: edited pictures put back into their entries.
//
// In steps, each a function below:
// - read: where every slot's entry is (the archive is read where it lies);
// - trace: each picture is read and compared with what its slot shows now;
//   one that differs goes into a copy of the decoded entry through the
//   reverse of its composition (put_back.h), is composed again and checked
//   against the picture, and is compressed again;
// - put back: slots that share one stored entry (the same offset, or
//   offsets inside one run of fill) and all change alike get it in place;
//   where some keep the old picture, the changed ones get a new entry at
//   the end of the archive;
// - splice: the new archive is the old one with each changed stream in
//   place of the old stream and every offset behind it moved by the
//   difference; fill, declared sizes and any bytes after a stream (up to
//   the next entry, or after the last one) stay as they were;
// - verify: each new stream decodes to its entry, and every other slot
//   reads the same bytes (or, where they moved, decodes the same picture
//   bytes) as before;
// - report: a line per changed entry, and for a folder a summary.
// Nothing is written unless every step succeeds; --dry-run stops before
// the write, with the same lines.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_writer.h"
#include "archive/entry.h"
#include "archive/lzss.h"
#include "archive/lzss_encoder.h"
#include "compose/put_back.h"
#include "little_endian.h"
#include "moxpak/pak_commands.h"
#include "moxpak/pak_workers.h"
#include "moxpak/pak_write.h"
#include "readers/picture_reader.h"
#include "readers/read_file.h"
#include "writers/output_name.h"
#include "writers/png_writer.h"

namespace moxcv {

namespace {

constexpr uint64_t kPictureFileLimit = 64u << 20;

// A slot of the archive being edited.
struct Slot {
  uint32_t offset = 0;
  Failure state = Failure::none;  // of finding its entry
  EntryPlace place;
};

// The archive is read where it lies, never whole: what a replacement
// needs of it is its index, the entries it puts back, and the bytes it
// copies into the new archive.
struct Pak {
  std::string path;
  ArchiveFile file;
  Slot slots[kEntryCount];
  ~Pak() { archive_close(file); }
};

// The picture files given for one slot.
struct Given {
  int32_t n = 0;
  std::vector<std::string> files;
};

// A slot whose picture changed: its new entry, compressed.
struct Edit {
  int32_t n = 0;
  uint64_t stream_at = 0;   // where the old stream starts
  uint64_t stream_end = 0;  // and ends
  std::vector<uint8_t> stream;
  PutBackCounts counts;
  uint64_t rounded = 0;
  uint64_t with_them = 0;  // unedited pixels that changed with the page words they show
  bool unchanged = false;  // the entry came out as it was
  uint64_t new_at = 0;     // where its stream goes in the new archive
  bool appended = false;
  std::vector<uint8_t> mask;  // with --mask: the PNG file of its mask
};

// Everything a picture needs, allocated once.
struct Work {
  Picture shown, now, mask;
  PixelSources sources;
  ReadPicture edited, other;
  DecodedEntry entry;
  std::vector<uint8_t> input, file;
};

struct Run {
  Pak& pak;
  PakOutput io;
  bool folder;
  const char* mask_dir = nullptr;  // --mask
};

// A line for standard error, kept until the lines of earlier pictures are
// said.
void say(std::string& said, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void say(std::string& said, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  said += line;
}

std::unique_ptr<Work> new_work() { return std::unique_ptr<Work>(new (std::nothrow) Work); }

// --- mask -----------------------------------------------------------------

// What became of each pixel of a picture put back, as a colour of its
// mask: a changed pixel that shows its new colour now was stored; one that
// still shows the old colour was dropped (it shows no page word, or one of
// the table); one that shows neither lost to another place showing the same
// page word. An unedited pixel that changed shows a word edited elsewhere.
constexpr uint16_t kMaskStored = 31 << 5;                  // green
constexpr uint16_t kMaskDropped = 31;                      // red
constexpr uint16_t kMaskLost = 31 | 31 << 5;               // yellow
constexpr uint16_t kMaskWithThem = 31 | 31 << 10;          // magenta
constexpr uint16_t kMaskAsItWas = 0;                       // black

// `shown` before, `edited` as given (bit 15 clear), `now` composed from the
// new entry, all of one size.
void make_mask(const Picture& shown, const uint16_t* edited, const Picture& now, Picture& mask) {
  mask.width = shown.width;
  mask.height = shown.height;
  const uint32_t area = static_cast<uint32_t>(shown.width * shown.height);
  for (uint32_t p = 0; p < area; ++p) {
    const uint16_t before = shown.pixels[p] & 0x7FFF, want = edited[p], got = now.pixels[p] & 0x7FFF;
    mask.pixels[p] = before != want ? (got == want ? kMaskStored : got == before ? kMaskDropped : kMaskLost)
                                    : (got != before ? kMaskWithThem : kMaskAsItWas);
  }
}

// The edit's mask as a PNG file in e.mask; 1 with the line said.
int encode_mask(Work& w, const Picture& now, Edit& e, std::string& said) {
  make_mask(w.shown, w.edited.pixels.data(), now, w.mask);
  ByteSink png;
  if (!encode_png(w.mask, 0, png)) {
    say(said, "moxpak: no memory for the mask of entry %d\n", e.n);
    return 1;
  }
  e.mask = std::move(png.bytes);
  return 0;
}

// --- read -----------------------------------------------------------------

int replace_read(const char* given, Pak& pak, PakOutput io) {
  if (pak_archive_path(given, pak.path, io)) return 1;
  if (pak_open_archive(pak.path.c_str(), pak.file, io)) return 1;
  char a[32];
  if (pak.file.size >= kArchiveLimit) {
    std::fprintf(io.err, "moxpak: %s is %s bytes, more than an archive's 32-bit offsets can address\n",
                 pak.path.c_str(), with_commas(pak.file.size, a));
    return 1;
  }
  FillSeen fill;
  for (int32_t m = 0; m < kEntryCount; ++m) {
    Slot& s = pak.slots[m];
    s.state = read_slot(pak.file, m, s.offset, nullptr);
    if (s.state == Failure::none) s.state = locate_entry(pak.file, m, s.offset, s.place, nullptr, &fill);
  }
  return 0;
}

// --- trace ----------------------------------------------------------------

const char* kind_of(int32_t n) { return is_full_screen(n) ? "a full-screen picture" : "a tiled picture"; }

// Reads one picture file for slot n into `picture`; 1 with the line said.
int read_one(Work& w, int32_t n, const std::string& path, ReadPicture& picture, std::string& said) {
  Reason why;
  if (read_whole_file(path.c_str(), kPictureFileLimit, w.file, &why) != Failure::none) {
    say(said, "moxpak: %s\n", why.text);
    return 1;
  }
  if (read_picture(w.file.data(), w.file.size(), w.shown.width, w.shown.height, picture, &why) != Failure::none) {
    const bool half = picture.found_width == kPictureWidth / 2 && picture.found_height == w.shown.height;
    say(said, "moxpak: %s: %s (entry %d is %s)%s\n", path.c_str(), why.text, n, kind_of(n),
                 half ? "; a half-width picture (b1, p1) cannot be put back: it keeps one pixel of each pair" : "");
    return 1;
  }
  return 0;
}

// The picture given for slot n, compared with what it shows now; an Edit
// if it differs (or, with `always`, even if it does not). 1 with the line
// said for a picture or slot that cannot be used.
int replace_trace(const Run& run, Work& w, const Given& g, bool always, std::vector<Edit>& edits, std::string& said) {
  Reason why;
  const int32_t n = g.n;
  const Slot& slot = run.pak.slots[n];
  if (slot.state == Failure::none && slot.offset < 4 * kEntryCount) {
    say(said, "moxpak: %s: entry %d: its offset %u lies inside the index table\n",
                 run.pak.path.c_str(), n, slot.offset);
    return 1;
  }
  // What the slot shows, from what a picture reads of its entry.
  if (decode_entry(run.pak.file, n, w.entry, w.input, &why) != Failure::none) {
    say(said, "moxpak: %s: %s\n", run.pak.path.c_str(), why.text);
    return 1;
  }
  compose_entry(n, w.entry, w.shown);
  if (read_one(w, n, g.files[0], w.edited, said)) return 1;
  for (size_t i = 1; i < g.files.size(); ++i) {
    if (read_one(w, n, g.files[i], w.other, said)) return 1;
    if (w.other.pixels != w.edited.pixels) {
      say(said, "moxpak: %s and %s are different pictures for entry %d; keep one of them\n",
                   g.files[0].c_str(), g.files[i].c_str(), n);
      return 1;
    }
  }
  const uint32_t area = static_cast<uint32_t>(w.shown.width * w.shown.height);
  // Compared 64 pixels at a time, a block without a branch inside.
  bool same = true;
  for (uint32_t p = 0; p < area && same; p += 64) {
    uint32_t differ = 0;
    for (uint32_t q = p, end = std::min(area, p + 64); q < end; ++q) differ |= (w.shown.pixels[q] & 0x7FFFu) ^ w.edited.pixels[q];
    same = differ == 0;
  }
  if (same && !always) return 0;

  // The whole entry, to be stored again.
  if (decode_entry(run.pak.file, n, w.entry, w.input, &why, ~uint32_t{0}) != Failure::none) {
    say(said, "moxpak: %s: %s\n", run.pak.path.c_str(), why.text);
    return 1;
  }
  Edit e;
  e.n = n;
  e.stream_at = w.entry.stream_at;
  e.stream_end = w.entry.stream_end;
  e.rounded = w.edited.rounded;
  trace_entry(n, w.entry, w.sources);
  std::vector<uint8_t> bytes(w.entry.bytes.get(), w.entry.bytes.get() + w.entry.size);
  const ReadBytes keep = structure_bytes(n, w.entry);
  if (!put_back(w.sources, w.shown.pixels, w.edited.pixels.data(), keep, bytes.data(), w.entry.size, e.counts)) {
    say(said, "moxpak: no memory to put the picture back into entry %d\n", n);
    return 1;
  }
  e.unchanged = std::equal(bytes.begin(), bytes.end(), w.entry.bytes.get());
  if (e.unchanged) {
    if (run.mask_dir && encode_mask(w, w.shown, e, said)) return 1;
    edits.push_back(std::move(e));
    return 0;
  }

  // The new entry composed again: every changed pixel shows its colour
  // unless it was dropped or lost a conflict, and the unedited pixels that
  // changed are those showing a page word that was edited.
  DecodedEntry changed;
  changed.bytes.reset(bytes.data());
  changed.size = changed.capacity = static_cast<uint32_t>(std::min<size_t>(bytes.size(), kEntryReadable));
  compose_entry(n, changed, w.now);
  changed.bytes.release();
  uint64_t not_shown = 0;
  for (uint32_t p = 0; p < area; ++p) {
    const uint16_t before = w.shown.pixels[p] & 0x7FFF, now = w.now.pixels[p] & 0x7FFF, want = w.edited.pixels[p];
    if (before != want) not_shown += now != want;
    else e.with_them += now != before;
  }
  if (w.now.width != w.shown.width || w.now.height != w.shown.height ||
      not_shown != e.counts.dropped + e.counts.lost) {
    say(said, "moxpak: entry %d would not show the picture as given (%s); nothing was written\n", n,
                 g.files[0].c_str());
    return 1;
  }
  if (!lzss_encode(bytes.data(), bytes.size(), e.stream)) {
    say(said, "moxpak: no memory to compress entry %d\n", n);
    return 1;
  }
  std::vector<uint8_t> back(bytes.size());
  const LzssResult r = lzss_decode(e.stream.data(), e.stream.size(), back.data(), static_cast<uint32_t>(back.size()));
  if (!r.complete || back != bytes) {
    say(said, "moxpak: entry %d does not read back as written; nothing was written\n", n);
    return 1;
  }
  if (run.mask_dir && encode_mask(w, w.now, e, said)) return 1;
  edits.push_back(std::move(e));
  return 0;
}

std::string slot_list(const std::vector<int32_t>& slots) {
  std::string s;
  for (int32_t m : slots) s += (s.empty() ? "" : ", ") + std::to_string(m);
  return s;
}

// --- put back -------------------------------------------------------------

// Slots sharing a stored entry with slot n, in order.
std::vector<int32_t> sharing_slots(const Pak& pak, int32_t n) {
  std::vector<int32_t> out;
  for (int32_t m = 0; m < kEntryCount; ++m)
    if (m != n && pak.slots[m].state == Failure::none && pak.slots[n].state == Failure::none &&
        pak.slots[m].place.stream_at == pak.slots[n].place.stream_at)
      out.push_back(m);
  return out;
}

// Each slot's edit, or null: where the edits are looked up by slot.
std::vector<const Edit*> edits_by_slot(const std::vector<Edit>& edits) {
  std::vector<const Edit*> of(kEntryCount, nullptr);
  for (const Edit& e : edits) of[static_cast<size_t>(e.n)] = &e;
  return of;
}

// Decides where each changed stream goes: in place of the old one when
// every slot sharing it changes to the same entry, else at the end. Each
// stored entry is decided once, comparing each of its slots' streams with
// one of them (not every pair: 435 slots may share one entry).
void replace_place(const Pak& pak, std::vector<Edit>& edits) {
  const std::vector<const Edit*> of = edits_by_slot(edits);
  std::vector<std::pair<uint64_t, bool>> decided;  // stream_at, all alike
  for (Edit& e : edits) {
    if (e.unchanged) continue;
    auto known = std::find_if(decided.begin(), decided.end(), [&](const auto& d) { return d.first == e.stream_at; });
    if (known == decided.end()) {
      bool all_alike = true;
      for (int32_t m : sharing_slots(pak, e.n)) {
        const Edit* x = of[static_cast<size_t>(m)];
        all_alike &= x && !x->unchanged && x->stream == e.stream;
      }
      decided.push_back({e.stream_at, all_alike});
      known = decided.end() - 1;
    }
    e.appended = !known->second;
  }
}

// --- splice ---------------------------------------------------------------

// A stretch of the old archive replaced: [from, to) gives way to `with`.
struct Cut {
  uint64_t from, to;
  const std::vector<uint8_t>* with;
};

// Where old byte `at` is in the new archive, behind the cuts before it.
uint64_t moved_to(const std::vector<Cut>& cuts, uint64_t at) {
  int64_t shift = 0;
  for (const Cut& c : cuts) {
    if (at < c.to || (at == c.from && c.from == c.to)) break;
    shift += static_cast<int64_t>(c.with->size()) - static_cast<int64_t>(c.to - c.from);
  }
  return static_cast<uint64_t>(static_cast<int64_t>(at) + shift);
}

// The new archive as pieces, in order: its index, then the old bytes
// between the cuts, each cut's new stream, and the entries added at the
// end. Nothing is copied: the pieces point into the old archive and the
// edits.
struct Spliced {
  ArchiveFile* old = nullptr;
  std::vector<uint8_t> index;
  std::vector<uint8_t> tail;  // the entries added at the end: declared size and stream each
  std::vector<PakPiece> pieces;
  uint64_t size = 0;
};

// The bytes [at, at + count) of the new archive; false on a read error.
bool spliced_read(const Spliced& s, uint64_t at, uint8_t* dst, size_t count) {
  uint64_t start = 0;
  for (const PakPiece& p : s.pieces) {
    if (count == 0) break;
    if (at < start + p.length) {
      const uint64_t from = at - start;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, p.length - from));
      if (p.bytes) std::memcpy(dst, p.bytes + from, n);
      else if (archive_read_at(*s.old, p.from + from, dst, n) != static_cast<int64_t>(n)) return false;
      dst += n, at += n, count -= n;
    }
    start += p.length;
  }
  return count == 0;
}

bool replace_splice(Pak& pak, std::vector<Edit>& edits, Spliced& out, std::vector<Cut>& cuts, Reason* why) {
  const uint64_t old_size = pak.file.size;
  out.old = &pak.file;
  // In place: one cut per stored entry, the first edit of it carrying it.
  for (const Edit& e : edits)
    if (!e.unchanged && !e.appended &&
        std::none_of(cuts.begin(), cuts.end(), [&](const Cut& c) { return c.from == e.stream_at; }))
      cuts.push_back({e.stream_at, e.stream_end, &e.stream});
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from < b.from; });
  for (size_t i = 1; i < cuts.size(); ++i)
    if (cuts[i].from < cuts[i - 1].to) {
      set_reason(why, "two changed entries' streams overlap; put them back one at a time");
      return false;
    }
  uint64_t size = old_size;
  for (const Cut& c : cuts) size = size - (c.to - c.from) + c.with->size();
  // Added: a declared size and the stream, once for each new entry.
  std::vector<const Edit*> added;
  for (Edit& e : edits) {
    if (e.unchanged) continue;
    if (!e.appended) {
      e.new_at = moved_to(cuts, e.stream_at);
      continue;
    }
    auto first = std::find_if(added.begin(), added.end(), [&](const Edit* t) { return t->stream == e.stream; });
    if (first != added.end()) {
      e.new_at = (*first)->new_at;
      continue;
    }
    added.push_back(&e);
    uint8_t declared[4];
    store_u32le(declared, pak.slots[e.n].place.declared);
    out.tail.insert(out.tail.end(), declared, declared + 4);
    e.new_at = size + out.tail.size();
    out.tail.insert(out.tail.end(), e.stream.begin(), e.stream.end());
  }
  size += out.tail.size();
  if (size >= kArchiveLimit) {
    set_reason(why, "the archive would reach 4 GiB, more than its 32-bit offsets can address");
    return false;
  }
  // The index: every offset moves with the bytes it points at; a slot
  // whose entry was added points at the new one.
  const size_t index = static_cast<size_t>(std::min<uint64_t>(old_size, 4 * kEntryCount));
  out.index.resize(index);
  if (archive_read_at(pak.file, 0, out.index.data(), index) != static_cast<int64_t>(index)) {
    set_reason(why, "cannot read the index of %s again", pak.path.c_str());
    return false;
  }
  for (int32_t m = 0; 4 * m + 4 <= static_cast<int64_t>(index); ++m)
    store_u32le(out.index.data() + 4 * m, static_cast<uint32_t>(moved_to(cuts, load_u32le(out.index.data() + 4 * m))));
  for (const Edit& e : edits)
    if (!e.unchanged && e.appended) store_u32le(out.index.data() + 4 * e.n, static_cast<uint32_t>(e.new_at - 4));
  out.pieces.push_back({out.index.data(), 0, out.index.size()});
  uint64_t at = index;
  for (const Cut& c : cuts) {
    out.pieces.push_back({nullptr, at, c.from - at});
    out.pieces.push_back({c.with->data(), 0, c.with->size()});
    at = c.to;
  }
  out.pieces.push_back({nullptr, at, old_size - at});
  out.pieces.push_back({out.tail.data(), 0, out.tail.size()});
  out.size = size;
  return true;
}

// --- verify ---------------------------------------------------------------

bool touches_cut(const std::vector<Cut>& cuts, uint64_t from, uint64_t to) {
  return std::any_of(cuts.begin(), cuts.end(), [&](const Cut& c) { return from < c.to && c.from < to; });
}

// True if the new archive holds, from `at_new`, the bytes the old one holds
// in [from, to).
bool same_bytes(const Spliced& after, uint64_t at_new, ArchiveFile& old, uint64_t from, uint64_t to) {
  uint8_t piece[4096], was[4096];
  if (at_new + (to - from) > after.size) return false;
  for (uint64_t at = from; at < to; at += sizeof piece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof piece, to - at));
    if (!spliced_read(after, at_new + (at - from), piece, n) ||
        archive_read_at(old, at, was, n) != static_cast<int64_t>(n) || std::memcmp(piece, was, n) != 0)
      return false;
  }
  return true;
}

// Every slot not changed reads as before, checked at the least cost that
// proves it: no cut touches the bytes from its offset to past the most its
// picture's stream can need (or, decoded, to where its stream really
// ends), and its offset moved with them; or its fill and declared size are
// the same at its new offset and its stream, decoded from the new bytes,
// gives the same picture bytes. A damaged slot must be damaged by bytes
// that moved unchanged. -1, or the first slot that would change.
int32_t replace_verify(const Run& run, const std::vector<Edit>& edits, const Spliced& after,
                       const std::vector<Cut>& cuts) {
  Pak& pak = run.pak;
  const uint64_t old_size = pak.file.size;
  DecodedEntry x;
  std::vector<uint8_t> input, window, y;
  const std::vector<const Edit*> of = edits_by_slot(edits);
  for (int32_t m = 0; m < kEntryCount; ++m) {
    if (of[static_cast<size_t>(m)] && !of[static_cast<size_t>(m)]->unchanged) continue;
    const Slot& s = pak.slots[m];
    const bool moved_alike =
        uint64_t{4} * m + 4 > after.index.size() || load_u32le(after.index.data() + 4 * m) == moved_to(cuts, s.offset);
    if (s.state != Failure::none) {
      // Damaged by what lies at or after its offset, which moved unchanged,
      // or by an offset past the end, which stays past it.
      if (moved_alike && (s.offset >= old_size || !touches_cut(cuts, s.offset, old_size))) continue;
      return m;
    }
    if (!moved_alike) return m;
    const uint64_t new_stream_at = moved_to(cuts, s.place.stream_at);
    // (The rest of the archive behind it must still be able to hold its
    // declared size, as a reader checks.)
    if (s.place.declared > lzss_max_output(after.size - new_stream_at)) return m;
    const uint64_t most = std::min<uint64_t>(
        old_size, s.place.stream_at + lzss_max_input(std::min(s.place.declared, kEntryReadable)));
    if (!touches_cut(cuts, s.offset, most)) continue;
    if (decode_entry(pak.file, m, x, input) != Failure::none) return m;
    if (!touches_cut(cuts, s.offset, x.stream_end)) continue;
    if (touches_cut(cuts, s.offset, s.place.stream_at) ||
        !same_bytes(after, moved_to(cuts, s.offset), pak.file, s.offset, s.place.stream_at))
      return m;
    window.resize(static_cast<size_t>(std::min<uint64_t>(after.size - new_stream_at, lzss_max_input(x.size))));
    if (!spliced_read(after, new_stream_at, window.data(), window.size())) return m;
    y.resize(x.size);
    const LzssResult r = lzss_decode(window.data(), window.size(), y.data(), x.size);
    if (!r.complete || !std::equal(y.begin(), y.end(), x.bytes.get())) return m;
  }
  return -1;
}

// --- report ---------------------------------------------------------------


// The lines said of edit e, into `out` and `err`: made before the archive
// is written, so that nothing after the write can fail.
void replace_report_edit(const Run& run, const Edit& e, const std::vector<const Edit*>& of, std::string& out,
                         std::string& err) {
  char a[32], b[32], c[32], d[32], f[32], g[32];
  const Slot& slot = run.pak.slots[e.n];
  const uint64_t old_stored = e.stream_end - slot.offset;
  const uint64_t new_stored = e.unchanged ? old_stored : e.appended ? 4 + e.stream.size()
                                                                    : e.stream_at - slot.offset + e.stream.size();
  say(out,
               "entry %d: %s pixels changed, %s rounded, %s dropped, %s conflicts; stored %s -> %s bytes%s\n", e.n,
               with_commas(e.counts.changed, a), with_commas(e.rounded, b), with_commas(e.counts.dropped, c),
               with_commas(e.counts.conflicts, d), with_commas(old_stored, f), with_commas(new_stored, g),
               e.unchanged ? " (unchanged)" : "");
  const uint64_t no_word = e.counts.dropped - e.counts.in_table;
  if (no_word)
    say(err, "moxpak: entry %d: %s changed pixels lie where the picture shows no page pixel (%s) and "
                 "were not stored\n", e.n, with_commas(no_word, a),
                 is_full_screen(e.n) ? "column 511" : "places no tile record draws");
  if (e.counts.in_table)
    say(err, "moxpak: entry %d: %s changed pixels show bytes of the entry's tile table and were not "
                 "stored: storing them would change which tiles are drawn\n", e.n, with_commas(e.counts.in_table, a));
  if (e.counts.conflicts)
    say(err, "moxpak: entry %d: %s page pixels shown in several places were changed differently in "
                 "them; the last drawn place was taken\n", e.n, with_commas(e.counts.conflicts, a));
  if (e.with_them)
    say(err, "moxpak: entry %d: %s unedited %s changed too: %s page pixels edited elsewhere in the "
                 "picture\n", e.n, with_commas(e.with_them, a), e.with_them == 1 ? "pixel" : "pixels",
                 e.with_them == 1 ? "it shows one of the" : "they show");
  if (e.unchanged || !e.appended) return;  // (in place: every slot sharing it changed alike)
  // Slots that do not show this new entry keep the old one; edits stored
  // as one new entry have the same place.
  std::vector<int32_t> kept;
  for (int32_t m : sharing_slots(run.pak, e.n)) {
    const Edit* x = of[static_cast<size_t>(m)];
    if (!x || x->unchanged || x->new_at != e.new_at) kept.push_back(m);
  }
  if (!kept.empty())
    say(err, "moxpak: slot%s %s shared entry %d and still show%s the old picture\n",
                 kept.size() > 1 ? "s" : "", slot_list(kept).c_str(), e.n, kept.size() > 1 ? "" : "s");
}

// The steps, for the pictures given.
int replace_pictures(Run& run, const std::vector<Given>& given, const char* output, bool dry_run,
                     std::vector<Edit>& edits) {
  Reason why;
  if (run.mask_dir && pak_make_directory(run.mask_dir, run.io)) return 1;
  // Each picture on its own: read, compared and put back by whichever
  // thread takes it; what is said and found is gathered in order.
  struct Traced {
    int status = 0;
    std::string said;
    std::vector<Edit> edit;
  };
  std::vector<Traced> traced(given.size());
  const int32_t jobs = std::min<int32_t>(pak_jobs(), static_cast<int32_t>(given.size()));
  std::vector<std::unique_ptr<Work>> works(static_cast<size_t>(std::max(jobs, 1)));
  const bool done = pak_for_each(static_cast<int32_t>(given.size()), jobs, [&](int32_t i, int32_t worker) {
    Traced& t = traced[static_cast<size_t>(i)];
    std::unique_ptr<Work>& w = works[static_cast<size_t>(worker)];
    if (!w) w = new_work();
    if (!w) {
      say(t.said, "moxpak: no memory to read the picture for entry %d\n", given[i].n);
      t.status = 1;
      return false;
    }
    t.status = replace_trace(run, *w, given[i], !run.folder, t.edit, t.said);
    return true;
  });
  works.clear();
  int failed = done ? 0 : 1;
  for (Traced& t : traced) {
    std::fputs(t.said.c_str(), run.io.err);
    failed |= t.status;
    for (Edit& e : t.edit) edits.push_back(std::move(e));
  }
  if (!done) std::fprintf(run.io.err, "moxpak: no memory to put the pictures back\n");
  if (failed) {
    if (run.folder) std::fprintf(run.io.err, "moxpak: nothing was written\n");
    return 1;
  }
  replace_place(run.pak, edits);
  const bool any = std::any_of(edits.begin(), edits.end(), [](const Edit& e) { return !e.unchanged; });
  Spliced result;
  std::vector<Cut> cuts;
  if (any) {
    if (!replace_splice(run.pak, edits, result, cuts, &why)) {
      std::fprintf(run.io.err, "moxpak: %s: %s\n", output, why.text);
      return 1;
    }
    // Each changed slot leads to its entry's declared size and new stream:
    // the bytes from its new offset on, read back from the pieces.
    std::vector<uint8_t> head;
    for (const Edit& e : edits) {
      if (e.unchanged) continue;
      const uint64_t at = load_u32le(result.index.data() + 4 * e.n);
      bool good = at + 4 <= e.new_at && e.new_at + e.stream.size() <= result.size;
      if (good) {
        head.resize(static_cast<size_t>(e.new_at - at) + e.stream.size());
        good = spliced_read(result, at, head.data(), head.size());
        ArchiveFile check;
        archive_attach_memory(check, head.data(), head.size());
        EntryPlace place;
        good = good && locate_entry(check, e.n, 0, place, nullptr) == Failure::none && place.stream_at == e.new_at - at &&
               place.declared == run.pak.slots[e.n].place.declared &&
               std::equal(e.stream.begin(), e.stream.end(), head.begin() + static_cast<ptrdiff_t>(place.stream_at));
      }
      if (!good) {
        std::fprintf(run.io.err, "moxpak: entry %d does not read back as written; nothing was written\n", e.n);
        return 1;
      }
    }
    const int32_t differs = replace_verify(run, edits, result, cuts);
    if (differs >= 0) {
      std::vector<int32_t> changed;
      for (const Edit& e : edits)
        if (!e.unchanged) changed.push_back(e.n);
      std::fprintf(run.io.err, "moxpak: %s: entry %d's stream runs into the bytes of entr%s %s; putting %s back would "
                   "change that entry, so nothing was written\n", run.pak.path.c_str(), differs,
                   changed.size() > 1 ? "ies" : "y", slot_list(changed).c_str(),
                   changed.size() > 1 ? "the pictures" : "the picture");
      return 1;
    }
  }
  if (!any) result.pieces = {{nullptr, 0, run.pak.file.size}};
  const std::vector<const Edit*> of = edits_by_slot(edits);
  std::string out_lines, err_lines;
  for (const Edit& e : edits) replace_report_edit(run, e, of, out_lines, err_lines);
  OutputFile out;
  // The masks first, in slot order: a mask that cannot be written fails
  // the run before the archive is.
  std::string name;
  if (run.mask_dir)
    for (const Edit& e : edits) {
      output_path_for(e.n, run.mask_dir, name);
      name.pop_back();
      name += "-mask.png";
      if (pak_write_file(out, name, e.mask.data(), e.mask.size(), run.io)) return 1;
    }
  if (!dry_run && pak_write_pieces(out, output, &run.pak.file, result.pieces, run.io)) return 1;
  std::fputs(out_lines.c_str(), run.io.out);
  std::fputs(err_lines.c_str(), run.io.err);
  return 0;
}

std::unique_ptr<Pak> new_pak() { return std::unique_ptr<Pak>(new (std::nothrow) Pak); }

// moxNNN.png, .bmp or .pic (any case), NNN 000 to 434: the slot, or -1.
int32_t picture_slot(const std::string& name) {
  if (name.size() != 10) return -1;
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (lower.compare(0, 3, "mox") != 0 || lower[6] != '.') return -1;
  const std::string ext = lower.substr(7);
  if (ext != "png" && ext != "bmp" && ext != "pic") return -1;
  int32_t n = 0;
  for (int i = 3; i < 6; ++i) {
    if (lower[i] < '0' || lower[i] > '9') return -1;
    n = n * 10 + (lower[i] - '0');
  }
  return n < kEntryCount ? n : -1;
}

}  // namespace

int pak_replace(const char* archive, int32_t n, const char* picture, const char* output,
                const ReplaceOptions& options, PakOutput io) try {
  std::unique_ptr<Pak> pak = new_pak();
  if (!pak) {
    std::fprintf(io.err, "moxpak: no memory to replace entry %d\n", n);
    return 1;
  }
  if (replace_read(archive, *pak, io)) return 1;
  Run run{*pak, io, false, options.mask_dir};
  std::vector<Edit> edits;
  return replace_pictures(run, {Given{n, {picture}}}, output, options.dry_run, edits);
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to replace entry %d\n", n);
  return 1;
}

int pak_replace_folder(const char* archive, const char* dir, const char* output, const ReplaceOptions& options,
                       PakOutput io) try {
  char a[32], b[32], c[32], d[32];
  std::vector<Given> given(kEntryCount);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) {
    std::fprintf(io.err, "moxpak: cannot read the folder %s: %s\n", dir, ec.message().c_str());
    return 1;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const int32_t n = picture_slot(it->path().filename().string());
    if (n >= 0) given[n].files.push_back(it->path().string());
  }
  if (ec) {
    std::fprintf(io.err, "moxpak: cannot read the folder %s: %s\n", dir, ec.message().c_str());
    return 1;
  }
  std::vector<Given> pictures;
  for (int32_t n = 0; n < kEntryCount; ++n)
    if (!given[n].files.empty()) {
      std::sort(given[n].files.begin(), given[n].files.end());
      given[n].n = n;
      pictures.push_back(given[n]);
    }
  if (pictures.empty()) {
    std::fprintf(io.err, "moxpak: %s holds no pictures named as moxcv names them (mox000.png to mox434.png, .bmp "
                 "or .pic)\n", dir);
    return 1;
  }
  std::unique_ptr<Pak> pak = new_pak();
  if (!pak) {
    std::fprintf(io.err, "moxpak: no memory to put the pictures back\n");
    return 1;
  }
  if (replace_read(archive, *pak, io)) return 1;
  Run run{*pak, io, true, options.mask_dir};
  std::vector<Edit> edits;
  if (replace_pictures(run, pictures, output, options.dry_run, edits)) return 1;
  uint64_t changed = 0, stored = 0;
  for (const Edit& e : edits) {
    changed += !e.unchanged;
    stored += e.counts.words;
  }
  uint64_t with_them = 0;
  for (const Edit& e : edits) with_them += e.with_them;
  std::fprintf(io.out, "%s of %s pictures changed, %s page pixels stored, %s other pixels changed with them; %s%s%s\n",
               with_commas(changed, a), with_commas(pictures.size(), b), with_commas(stored, c),
               with_commas(with_them, d), changed == 0 ? "the archive is unchanged, " : "",
               options.dry_run ? "nothing written (dry run)" : "wrote ", options.dry_run ? "" : output);
  return 0;
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to put the pictures back\n");
  return 1;
}

}  // namespace moxcv
