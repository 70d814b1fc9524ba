// moxpak build: an archive from 435 decoded entry files, slot n from the
// n-th, or from a folder holding mox000.bin to mox434.bin (what extract
// writes). Entries with the same bytes are stored once, the later slots
// sharing the first one's entry: so the extract of an archive whose slots
// share entries builds back to the same sharing, not to one copy each.
// The entries are compressed on several threads; the archive is the same
// whatever their number.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/lzss_encoder.h"
#include "cpu_count.h"
#include "moxpak/pak_commands.h"
#include "moxpak/pak_workers.h"
#include "moxpak/pak_write.h"
#include "readers/read_file.h"
#include "writers/output_name.h"

namespace moxcv {

namespace {

// The files of a folder, as extract names them; 1 (with the line said) if
// any is missing.
int folder_files(const char* dir, std::vector<std::string>& files, PakOutput io) {
  files.clear();
  std::string name, missing;
  int absent = 0;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    output_path_for(n, dir, name);
    name += "bin";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
      if (++absent <= 3) missing += (missing.empty() ? "" : ", ") + name;
    }
    files.push_back(name);
  }
  if (absent == 0) return 0;
  std::fprintf(io.err, "moxpak: %s lacks %d of the 435 entry files (%s%s); extract writes them as mox000.bin to "
               "mox434.bin\n", dir, absent, missing.c_str(), absent > 3 ? ", ..." : "");
  return 1;
}

uint32_t content_key(const std::vector<uint8_t>& bytes) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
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
  std::vector<BuildEntry> entries(kEntryCount);
  std::map<std::string, int32_t> first;
  std::multimap<std::pair<size_t, uint32_t>, int32_t> by_content;
  uint64_t decoded = 0;
  for (int32_t n = 0; n < kEntryCount; ++n) {
    auto [at, fresh] = first.emplace(files[n], n);
    if (!fresh) {
      entries[n].same_as = at->second;
      continue;
    }
    Reason why;
    std::vector<uint8_t>& bytes = entries[n].decoded;
    if (read_whole_file(files[n].c_str(), kArchiveLimit - 1, bytes, &why) != Failure::none) {
      std::fprintf(io.err, "moxpak: %s\n", why.text);
      return 1;
    }
    const size_t size = bytes.size();
    if (size == 0) {
      std::fprintf(io.err, "moxpak: %s is empty: an entry needs at least one byte\n", files[n].c_str());
      return 1;
    }
    // The same bytes as an earlier entry: share it.
    const auto key = std::make_pair(size, content_key(bytes));
    auto range = by_content.equal_range(key);
    auto same = std::find_if(range.first, range.second, [&](const auto& e) { return entries[e.second].decoded == bytes; });
    if (same != range.second) {
      entries[n].same_as = same->second;
      bytes = {};
      continue;
    }
    by_content.emplace(key, n);
    if (size % 256 == 255)
      std::fprintf(io.err, "moxpak: note: %s (slot %d) is stored with a 0 byte added, as its size would read as fill; "
                   "its picture is the same\n", files[n].c_str(), n);
    decoded += size;
  }

  // Every entry stored once, compressed beforehand on the threads there are.
  std::vector<int32_t> stored;
  for (int32_t n = 0; n < kEntryCount; ++n)
    if (entries[n].same_as < 0) stored.push_back(n);
  const bool compressed = pak_for_each(static_cast<int32_t>(stored.size()), default_jobs(), [&](int32_t i, int32_t) {
    BuildEntry& e = entries[static_cast<size_t>(stored[i])];
    if (e.decoded.size() % 256 == 255) e.decoded.push_back(0);  // as build_archive would store it
    if (e.decoded.size() >= kArchiveLimit) return true;       // build_archive says why
    if (!lzss_encode(e.decoded.data(), e.decoded.size(), e.stream)) return false;
    e.declared = static_cast<uint32_t>(e.decoded.size());
    e.decoded = {};
    return true;
  });
  if (!compressed) {
    std::fprintf(io.err, "moxpak: no memory to compress the entries of %s\n", output);
    return 1;
  }
  std::vector<uint8_t> archive;
  Reason why;
  if (build_archive(entries, archive, &why) != Failure::none) {
    std::fprintf(io.err, "moxpak: %s: %s\n", output, why.text);
    return 1;
  }
  entries.clear();
  OutputFile out;
  if (pak_write_file(out, output, archive.data(), archive.size(), io)) return 1;
  std::fprintf(io.out, "%s: %llu bytes decoded, %llu bytes stored (%.1f%%)\n", output,
               static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(archive.size()), 100.0 * archive.size() / decoded);
  return 0;
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to build %s\n", output);
  return 1;
}

}  // namespace moxcv
