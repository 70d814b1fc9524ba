// moxpak list: one line per slot, as the index and the entries say.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_place.h"
#include "archive/index.h"
#include "moxpak/pak_commands.h"
#include "moxpak/pak_slots.h"

namespace moxcv {

// A path that is not a folder comes back as given with status 0, even if nothing exists there; the
// open that follows reports that. So a path already resolved passes through unchanged, as when
// replace resolves it first and then calls pak_open_archive.
int pak_archive_path(const char* path, std::string& archive, PakOutput io) try {
  std::error_code ec;
  archive = path;
  // With `ec` passed, a failed lookup gives false instead of throwing, and is handled as a plain
  // file name.
  if (!std::filesystem::is_directory(path, ec)) return 0;
  // A folder holding pic.pak, or one holding mox/pic.pak, as moxcv takes it.
  std::vector<std::string> tried;
  std::filesystem::path found = find_archive(path, ArchivePlace::root_mox_or_file, tried);
  if (found.empty()) {
    std::string places;
    for (const std::string& t : tried) places += (places.empty() ? "" : ", ") + t;
    std::fprintf(io.err, "moxpak: no archive at %s\n", places.c_str());
    return 1;
  }
  archive = found.string();
  return 0;
} catch (...) {
  std::fprintf(io.err, "moxpak: no memory to look for the archive in %s\n", path);
  return 1;
}

// After 0 the caller owns the open archive and must call archive_close; after 1 callers may simply
// return.
int pak_open_archive(const char* given, ArchiveFile& archive, PakOutput io) {
  std::string path;
  if (pak_archive_path(given, path, io)) return 1;
  int fd = archive_open(path.c_str());
  if (fd < 0) {
    std::fprintf(io.err, "moxpak: cannot open %s: %s\n", path.c_str(), os_error_text(errno));
    return 1;
  }
  if (!archive_attach(archive, fd)) {
    // The message comes before archive_close, which could overwrite errno.
    std::fprintf(io.err, "moxpak: cannot read %s: %s\n", path.c_str(), os_error_text(errno));
    archive_close(archive);
    return 1;
  }
  return 0;
}

// A string as JSON: quoted, with its quotes, backslashes and control
// characters escaped.
static void put_json_string(std::FILE* out, const char* text) {
  std::fputc('"', out);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\')
      std::fprintf(out, "\\%c", *p);
    else if (*p < 0x20)
      std::fprintf(out, "\\u%04x", *p);
    else
      std::fputc(*p, out);
  }
  std::fputc('"', out);
}

// The column widths repeat those of the heading in pak_list, so change both together. A negative
// `shares` or `records` means there is none and prints as "-".
static void put_text_line(std::FILE* out, const SlotInfo& s) {
  if (s.damaged) {
    std::fprintf(out, "%4d damaged: %s\n", s.n, s.why.text);
    return;
  }
  char shares[16] = "-", size[24], records[24] = "-";
  if (s.shares >= 0) std::snprintf(shares, sizeof shares, "%d", s.shares);
  std::snprintf(size, sizeof size, "%dx%d", s.width, s.height);
  if (s.records >= 0) std::snprintf(records, sizeof records, "%lld", static_cast<long long>(s.records));
  std::fprintf(out, "%4d %10u %4llu %9u %9llu %6s %-6s %-9s %7s\n", s.n, s.offset,
               static_cast<unsigned long long>(s.fill), s.declared, static_cast<unsigned long long>(s.stored), shares,
               s.full_screen ? "screen" : "tiled", size, records);
}

// One object a line, in an array; absent values are null.
static void put_json_object(std::FILE* out, const SlotInfo& s) {
  // The comma goes before each object but slot 0's, so none trails the last one; this needs slot 0
  // to come first. The line stays open until the next object or the closing bracket.
  std::fprintf(out, "%s{\"slot\": %d, ", s.n ? ",\n" : "", s.n);
  // A damaged slot has just these two fields: the others are left out, not null, so a reader must
  // test "damaged" first.
  if (s.damaged) {
    std::fputs("\"damaged\": ", out);
    put_json_string(out, s.why.text);
    std::fputc('}', out);
    return;
  }
  std::fprintf(out, "\"damaged\": null, \"offset\": %u, \"fill\": %llu, \"declared\": %u, \"stored\": %llu, ", s.offset,
               static_cast<unsigned long long>(s.fill), s.declared, static_cast<unsigned long long>(s.stored));
  if (s.shares >= 0)
    std::fprintf(out, "\"shares\": %d, ", s.shares);
  else
    std::fputs("\"shares\": null, ", out);
  std::fprintf(out, "\"kind\": \"%s\", \"width\": %d, \"height\": %d, ", s.full_screen ? "screen" : "tiled", s.width,
               s.height);
  if (s.records >= 0)
    std::fprintf(out, "\"records\": %lld}", static_cast<long long>(s.records));
  else
    std::fputs("\"records\": null}", out);
}

int pak_list(const char* path, bool json, PakOutput io) {
  ArchiveFile archive;
  if (pak_open_archive(path, archive, io)) return 1;
  int damaged = 0;
  const int failed = pak_walk_slots(archive, io, damaged, [&](const SlotInfo& s, const Picture*) {
    // Opening the output here means that a walk failing before its first slot prints no heading or
    // bracket.
    if (s.n == 0) {  // (once the walk has what it needs)
      if (json)
        std::fputs("[\n", io.out);
      else
        std::fprintf(io.out, "%4s %10s %4s %9s %9s %6s %-6s %-9s %7s\n", "slot", "offset", "fill", "declared", "stored",
                     "shares", "kind", "picture", "records");
    }
    if (json)
      put_json_object(io.out, s);
    else
      put_text_line(io.out, s);
  });
  archive_close(archive);
  if (failed) return 1;
  if (json) std::fputs("\n]\n", io.out);
  // Damaged slots are listed with the rest and the array is already closed, so the output is
  // complete even though the status is 1.
  if (damaged) {
    std::fprintf(io.err, "moxpak: %s: %d of %d slots are damaged\n", path, damaged, kEntryCount);
    return 1;
  }
  return 0;
}

}  // namespace moxcv
