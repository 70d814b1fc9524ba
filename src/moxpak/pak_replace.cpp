// moxpak replace: an edited picture put back into its entry.
//
// The picture goes into a copy of the decoded entry through the reverse of
// its composition (put_back.h), the entry is compressed again, and the
// archive is written with only that entry's stored bytes changed:
// - if no other slot shares the entry, its stored bytes (from its offset up
//   to where the next entry starts) give way to its fill bytes, declared
//   size and new stream, and every later offset moves by the difference;
// - if other slots share it, they keep the old entry and the new one is
//   added at the end of the archive.
// An entry that comes out as it was keeps its old stream, so the archive is
// written unchanged. Before anything is written, every other slot is
// decoded from the old and the new archive and must come out the same.
#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_writer.h"
#include "archive/entry.h"
#include "archive/lzss_encoder.h"
#include "compose/put_back.h"
#include "little_endian.h"
#include "moxpak/pak_commands.h"
#include "readers/picture_reader.h"
#include "readers/read_file.h"
#include "moxpak/pak_write.h"

namespace moxcv {

namespace {

// Everything a replacement needs, allocated once.
struct Work {
  Picture shown;
  PixelSources sources;
};

// The bytes of the new archive, or a reason why it cannot be made.
// The entry's stored bytes are [offset, next).
bool splice(const std::vector<uint8_t>& old, int32_t n, uint32_t offset, uint64_t next, uint64_t stream_at,
            uint32_t declared, const std::vector<uint8_t>& stream, bool shared, std::vector<uint8_t>& out, Reason* why) {
  const uint64_t fill = stream_at - 4 - offset;
  const uint64_t stored = fill + 4 + stream.size();
  const uint64_t size = shared ? old.size() + stored : old.size() - (next - offset) + stored;
  if (size >= kArchiveLimit) {
    set_reason(why, "the archive would reach 4 GiB, more than its 32-bit offsets can address");
    return false;
  }
  const uint64_t place = shared ? old.size() : offset;
  out.reserve(static_cast<size_t>(size));
  out.assign(old.begin(), old.begin() + static_cast<ptrdiff_t>(place));
  out.insert(out.end(), fill, 0xFF);
  uint8_t size_bytes[4];
  store_u32le(size_bytes, declared);
  out.insert(out.end(), size_bytes, size_bytes + 4);
  out.insert(out.end(), stream.begin(), stream.end());
  if (!shared) out.insert(out.end(), old.begin() + static_cast<ptrdiff_t>(next), old.end());
  // The index: slot n to the new entry; behind a spliced entry, every
  // offset moves with the bytes after it.
  const int64_t moved = static_cast<int64_t>(stored) - static_cast<int64_t>(next - offset);
  for (int32_t m = 0; m < kEntryCount && 4 * m + 4 <= static_cast<int64_t>(old.size()); ++m) {
    uint32_t at = load_u32le(old.data() + 4 * m);
    if (m == n) at = static_cast<uint32_t>(place);
    else if (!shared && at > offset) at = static_cast<uint32_t>(at + moved);
    store_u32le(out.data() + 4 * m, at);
  }
  return true;
}

// Every slot but n (and those sharing n's old entry, which keep it) decodes
// from `after` as it did from `before`.
bool others_unchanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int32_t n,
                      int32_t& differs) {
  ArchiveFile a, b;
  archive_attach_memory(a, before.data(), before.size());
  archive_attach_memory(b, after.data(), after.size());
  DecodedEntry x, y;
  std::vector<uint8_t> input;
  for (int32_t m = 0; m < kEntryCount; ++m) {
    if (m == n) continue;
    Failure fa = decode_entry(a, m, x, input, nullptr, ~uint32_t{0});
    Failure fb = decode_entry(b, m, y, input, nullptr, ~uint32_t{0});
    bool same = fa == fb && (fa != Failure::none || (x.size == y.size && x.declared == y.declared &&
                                                       std::equal(x.bytes.get(), x.bytes.get() + x.size, y.bytes.get())));
    if (!same) {
      differs = m;
      return false;
    }
  }
  return true;
}

}  // namespace

int pak_replace(const char* path, int32_t n, const char* picture_path, const char* output, PakOutput io) try {
  char a[32], b[32], c[32], d[32], e[32], f6[32];
  Reason why;
  std::vector<uint8_t> old;
  std::string found;
  if (pak_archive_path(path, found, io)) return 1;
  path = found.c_str();
  if (read_whole_file(path, kArchiveLimit - 1, old, &why) != Failure::none) {
    std::fprintf(io.err, "moxpak: %s\n", why.text);
    return 1;
  }
  ArchiveFile archive;
  archive_attach_memory(archive, old.data(), old.size());
  uint32_t offset = 0;
  EntryPlace place;
  DecodedEntry entry;
  std::vector<uint8_t> input;
  Failure f = read_slot(archive, n, offset, &why);
  if (f == Failure::none && offset < 4 * kEntryCount) {
    set_reason(&why, "entry %d: its offset %u lies inside the index table", n, offset);
    f = Failure::file_read;
  }
  if (f == Failure::none) f = locate_entry(archive, n, offset, place, &why);
  if (f == Failure::none) f = decode_entry(archive, n, entry, input, &why, ~uint32_t{0});
  if (f != Failure::none) {
    std::fprintf(io.err, "moxpak: %s: %s\n", path, why.text);
    return 1;
  }

  std::unique_ptr<Work> work(new (std::nothrow) Work);
  if (!work) {
    std::fprintf(io.err, "moxpak: no memory for the picture\n");
    return 1;
  }
  compose_entry(n, entry, work->shown);
  std::vector<uint8_t> picture_file;
  ReadPicture edited;
  if (read_whole_file(picture_path, 64u << 20, picture_file, &why) != Failure::none) {
    std::fprintf(io.err, "moxpak: %s\n", why.text);
    return 1;
  }
  if (read_picture(picture_file.data(), picture_file.size(), work->shown.width, work->shown.height, edited, &why) !=
      Failure::none) {
    std::fprintf(io.err, "moxpak: %s: %s (entry %d is %s)\n", picture_path, why.text, n,
                 is_full_screen(n) ? "a full-screen picture" : "a tiled picture");
    return 1;
  }
  picture_file = {};
  trace_entry(n, entry, work->sources);
  std::vector<uint8_t> bytes(entry.bytes.get(), entry.bytes.get() + entry.size);
  PutBackCounts counts;
  if (!put_back(work->sources, work->shown.pixels, edited.pixels.data(), bytes.data(), entry.size, counts)) {
    std::fprintf(io.err, "moxpak: no memory to put the picture back\n");
    return 1;
  }

  // Which slots share the entry, and so keep the old picture.
  std::string sharing;
  for (int32_t m = 0; m < kEntryCount; ++m) {
    uint32_t at = 0;
    if (m != n && read_slot(archive, m, at, nullptr) == Failure::none && at == offset)
      sharing += (sharing.empty() ? "" : ", ") + std::to_string(m);
  }

  const bool unchanged = std::equal(bytes.begin(), bytes.end(), entry.bytes.get());
  uint64_t next = old.size();
  next_entry_start(archive, offset, next);  // in memory: cannot fail
  const uint64_t old_stored = next - offset;
  uint64_t new_stored = 0;
  std::vector<uint8_t> result;
  if (unchanged) {
    new_stored = old_stored;
  } else {
    std::vector<uint8_t> stream;
    if (!lzss_encode(bytes.data(), bytes.size(), stream)) {
      std::fprintf(io.err, "moxpak: no memory to compress entry %d\n", n);
      return 1;
    }
    if (!splice(old, n, offset, next, place.stream_at, place.declared, stream, !sharing.empty(), result, &why)) {
      std::fprintf(io.err, "moxpak: %s: %s\n", output, why.text);
      return 1;
    }
    new_stored = place.stream_at - offset + stream.size();
    // The new entry must read back as what was put in, and nothing else may move.
    ArchiveFile check;
    archive_attach_memory(check, result.data(), result.size());
    DecodedEntry back;
    int32_t differs = -1;
    if (decode_entry(check, n, back, input, nullptr, ~uint32_t{0}) != Failure::none || back.size != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), back.bytes.get())) {
      std::fprintf(io.err, "moxpak: entry %d does not read back as written; nothing was written\n", n);
      return 1;
    }
    if (!others_unchanged(old, result, n, differs)) {
      std::fprintf(io.err, "moxpak: %s: entry %d's stream runs into the bytes of entry %d; replacing it would change "
                   "that entry, so nothing was written\n", path, differs, n);
      return 1;
    }
  }
  const std::vector<uint8_t>& written = unchanged ? old : result;
  OutputFile out;
  if (pak_write_file(out, output, written.data(), written.size(), io)) return 1;
  std::fprintf(io.out,
               "entry %d: %s pixels changed, %s rounded, %s dropped, %s conflicts; stored %s -> %s bytes%s\n", n,
               with_commas(counts.changed, a), with_commas(edited.rounded, b), with_commas(counts.dropped, c),
               with_commas(counts.conflicts, d), with_commas(old_stored, e), with_commas(new_stored, f6),
               unchanged ? " (unchanged)" : "");
  if (counts.dropped)
    std::fprintf(io.err, "moxpak: %s changed pixels lie where the picture shows no page pixel (%s) and were not "
                 "stored\n", with_commas(counts.dropped, a),
                 is_full_screen(n) ? "column 511" : "places no tile record draws");
  if (counts.conflicts)
    std::fprintf(io.err, "moxpak: %s page pixels shown in several places were changed differently in them; the last "
                 "drawn place was taken\n", with_commas(counts.conflicts, a));
  if (!sharing.empty() && !unchanged)
    std::fprintf(io.err, "moxpak: slot%s %s shared entry %d and still show%s the old picture\n",
                 sharing.find(',') != std::string::npos ? "s" : "", sharing.c_str(), n,
                 sharing.find(',') != std::string::npos ? "" : "s");
  return 0;
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to replace entry %d\n", n);
  return 1;
}

}  // namespace moxcv
