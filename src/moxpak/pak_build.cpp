// moxpak build: an archive from 435 decoded entry files, slot n from the
// n-th, or from a folder holding mox000.bin to mox434.bin (what extract
// writes). Entries with the same bytes are stored once, the later slots
// sharing the first one's entry: so the extract of an archive whose slots
// share entries builds back to the same sharing, not to one copy each.
// The files are read and compressed on several threads, keeping only the
// streams, and the archive is written in slot order as they come; it is
// the same whatever the number of threads.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/lzss_encoder.h"
#include "moxpak/pak_commands.h"
#include "moxpak/pak_workers.h"
#include "moxpak/pak_write.h"
#include "readers/read_file.h"
#include "writers/byte_sink.h"
#include "writers/output_name.h"

namespace moxcv {

namespace {

// The files of a folder, as extract names them; 1 (with the line said) if
// any is missing. (One that is there but is not a file, a folder or a
// pipe, is refused when it is read, with its reason.)
int folder_files(const char* dir, std::vector<std::string>& files, PakOutput io) {
  files.clear();
  std::string name, missing;
  int absent = 0;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    output_path_for(n, dir, name);
    name += "bin";
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
      if (++absent <= 3) missing += (missing.empty() ? "" : ", ") + name;
    }
    files.push_back(name);
  }
  if (absent == 0) return 0;
  std::fprintf(io.err, "moxpak: %s lacks %d of the 435 entry files (%s%s); extract writes them as mox000.bin to "
               "mox434.bin\n", dir, absent, missing.c_str(), absent > 3 ? ", ..." : "");
  return 1;
}

// What reading one file came to, said in slot order once all are read.
struct FileRead {
  std::string said;
  uint64_t size = 0;
  bool padded = false;
  bool no_memory = false;
  uint32_t key = 0;  // of the stream, which entries with the same stream share
};

// What a thread reads and compresses with, kept from file to file.
struct BuildWork {
  std::vector<uint8_t> bytes;
  LzssWork lzss;
};

uint32_t content_key(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// Reads `file` into `bytes` and compresses it into the entry's stream.
bool read_and_compress(const std::string& file, BuildEntry& e, FileRead& r, BuildWork& work) {
  if (e.same_as >= 0) return true;
  std::vector<uint8_t>& bytes = work.bytes;
  Reason why;
  char line[600];
  if (read_whole_file(file.c_str(), kArchiveLimit - 2, bytes, &why) != Failure::none) {
    std::snprintf(line, sizeof line, "moxpak: %s\n", why.text);
    r.said = line;
    return false;
  }
  r.size = bytes.size();
  if (bytes.empty()) {
    std::snprintf(line, sizeof line, "moxpak: %s is empty: an entry needs at least one byte\n", file.c_str());
    r.said = line;
    return false;
  }
  // A size of 255 mod 256 would read as fill: one byte of 0 more, which no
  // picture sees (bytes past an entry's end read as 0).
  if (bytes.size() % 256 == 255) {
    bytes.push_back(0);
    r.padded = true;
  }
  if (!lzss_encode(bytes.data(), bytes.size(), e.stream, work.lzss)) {
    r.no_memory = true;
    return false;
  }
  r.key = content_key(e.stream);
  e.declared = static_cast<uint32_t>(bytes.size());
  return true;
}

// The archive written as the entries come, in slot order, while the later
// ones are still being compressed; its index goes in front last. The file
// is begun; it is committed, or dropped on any failure.
int build_written(OutputFile& out, const char* output, const std::vector<std::string>& files,
                  std::vector<BuildEntry>& entries, std::vector<FileRead>& reads, std::vector<BuildWork>& buffers,
                  PakOutput io) {
  const uint8_t placeholder[4 * kEntryCount] = {};
  sink_put(out.sink, placeholder, sizeof placeholder);
  ArchivePlacer placer;
  Reason why;
  bool too_large = false;
  uint64_t decoded = 0;
  // Files with the same bytes have the same stream: stored once.
  std::multimap<std::pair<size_t, uint32_t>, int32_t> by_stream;
  auto put_entry = [&](int32_t n) {
    BuildEntry& e = entries[static_cast<size_t>(n)];
    if (e.same_as < 0) {
      const auto key = std::make_pair(e.stream.size(), reads[n].key);
      auto range = by_stream.equal_range(key);
      auto same = std::find_if(range.first, range.second, [&](const auto& x) {
        return entries[x.second].declared == e.declared && entries[x.second].stream == e.stream;
      });
      if (same != range.second) {
        e.same_as = same->second;
        e.stream = {};
      }
    }
    if (archive_place(placer, n, &e, &why) != Failure::none) {
      too_large = true;
      return false;
    }
    if (e.same_as >= 0) return true;
    by_stream.emplace(std::make_pair(e.stream.size(), reads[n].key), n);
    decoded += reads[n].size;
    uint8_t head[4];
    archive_entry_head(e, head);  // (no fill: build stores none)
    sink_put(out.sink, head, sizeof head);
    sink_put(out.sink, e.stream.data(), e.stream.size());
    return !out.sink.failed;
  };
  const bool all_done = pak_for_each(
      kEntryCount, pak_jobs(),
      [&](int32_t n, int32_t worker) {
        try {
          return read_and_compress(files[n], entries[n], reads[n], buffers[static_cast<size_t>(worker)]);
        } catch (...) {
          reads[n].no_memory = true;
          return false;
        }
      },
      put_entry);
  buffers.clear();
  bool said = false;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    std::fputs(reads[n].said.c_str(), io.err);
    if (reads[n].no_memory) std::fprintf(io.err, "moxpak: no memory to read and compress %s\n", files[n].c_str());
    said |= !reads[n].said.empty() || reads[n].no_memory;
    if (reads[n].padded)
      std::fprintf(io.err, "moxpak: note: %s (slot %d) is stored with a 0 byte added, as its size would read as fill; "
                   "its picture is the same\n", files[n].c_str(), n);
  }
  if (said || too_large || (!all_done && !out.sink.failed)) {
    output_discard(out);
    if (too_large) std::fprintf(io.err, "moxpak: %s: %s\n", output, why.text);
    else if (!said) std::fprintf(io.err, "moxpak: no memory to build %s\n", output);
    return 1;
  }
  uint8_t index[4 * kEntryCount];
  archive_index(placer, index);
  sink_put_front(out.sink, index, sizeof index);
  if (pak_write_end(out, output, io)) return 1;
  std::fprintf(io.out, "%s: %llu bytes decoded, %llu bytes stored (%.1f%%)\n", output,
               static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(placer.size),
               100.0 * static_cast<double>(placer.size) / static_cast<double>(decoded));
  return 0;
}

}  // namespace

int pak_build(const char* output, const char* const* given, int count, PakOutput io) try {
  std::vector<std::string> files;
  std::error_code ec;
  if (count == 1 && std::filesystem::is_directory(given[0], ec)) {
    if (folder_files(given[0], files, io)) return 1;
  } else {
    files.assign(given, given + count);
  }
  count = static_cast<int>(files.size());
  if (count != kEntryCount) {
    if (count < kEntryCount)
      std::fprintf(io.err, "moxpak: %d entry files given, %d needed: %d missing\n", count, kEntryCount,
                   kEntryCount - count);
    else
      std::fprintf(io.err, "moxpak: %d entry files given, %d needed: %d too many\n", count, kEntryCount,
                   count - kEntryCount);
    return 1;
  }
  // Each file read and compressed on its own, on the threads there are;
  // only the streams are kept. A file named again is read once.
  std::vector<BuildEntry> entries(kEntryCount);
  std::map<std::string, int32_t> first;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    auto [at, fresh] = first.emplace(files[n], n);
    if (!fresh) entries[n].same_as = at->second;
  }
  std::vector<FileRead> reads(kEntryCount);
  std::vector<BuildWork> buffers(static_cast<size_t>(pak_jobs()));
  OutputFile out;
  if (pak_write_begin(out, output, io)) return 1;
  try {
    return build_written(out, output, files, entries, reads, buffers, io);
  } catch (...) {
    output_discard(out);
    throw;
  }
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to build %s\n", output);
  return 1;
}


}  // namespace moxcv
