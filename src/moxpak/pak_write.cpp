/*
 * Writes output files by one path: the file is created, its bytes go into the sink, and the commit
 * puts it under its name. A buffer in memory is written as a list of one piece. Failures print a
 * line on io.err and return 1; a source that cannot be read again has the new file discarded
 * before any commit.
 */
#include "moxpak/pak_write.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>


namespace moxcv {

int pak_write_file(OutputFile& out, const std::string& name, const uint8_t* bytes, size_t size, PakOutput io) {
  return pak_write_pieces(out, name, nullptr, {{bytes, 0, size}}, io);
}

// Why creating or committing `name` failed, said; 1.
static int said_failure(OutputFile& out, Failure f, PakOutput io) {
  Reason why;
  if (f != Failure::interrupted) output_reason(out, &why);
  std::fprintf(io.err, "moxpak: %s\n", f == Failure::interrupted ? "interrupted" : why.text);
  return 1;
}

int pak_write_begin(OutputFile& out, const std::string& name, PakOutput io) {
  out.whole_only = true;
  const Failure f = output_create(out, name);
  return f == Failure::none ? 0 : said_failure(out, f, io);
}

int pak_write_end(OutputFile& out, const std::string& name, PakOutput io) {
  const Failure f = output_commit(out);
  if (f != Failure::none) return said_failure(out, f, io);
  // Only a notice: the commit has succeeded, so the result is still 0.
  if (out.left_links)
    std::fprintf(io.err, "moxpak: %s had other hard links; they still name the old file\n", name.c_str());
  return 0;
}

int pak_write_pieces(OutputFile& out, const std::string& name, ArchiveFile* source, const std::vector<PakPiece>& pieces,
                     PakOutput io) {
  // The buffer for pieces of the source, had before the file is made:
  // after that nothing can fail but reads and writes.
  std::vector<uint8_t> buffer;
  try {
    if (std::any_of(pieces.begin(), pieces.end(), [](const PakPiece& p) { return !p.bytes && p.length; }))
      buffer.resize(1u << 20);
  } catch (...) {
    std::fprintf(io.err, "moxpak: no memory to write %s\n", name.c_str());
    return 1;
  }
  if (pak_write_begin(out, name, io)) return 1;
  bool read_failed = false;
  for (const PakPiece& p : pieces) {
    if (p.bytes) {
      if (p.length != 0) sink_put(out.sink, p.bytes, static_cast<size_t>(p.length));
      continue;
    }
    // A piece of 2.5 MiB is read as 1, 1 and 0.5 MiB. The buffer is empty only if no source piece
    // has a length, and then this loop is not entered, so a step of 0 cannot occur.
    for (uint64_t at = 0; at < p.length && !read_failed; at += buffer.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), p.length - at));
      // Cleared so that a short read without a system error leaves 0, which the message below
      // tells apart from a real error.
      errno = 0;
      read_failed = archive_read_at(*source, p.from + at, buffer.data(), n) != static_cast<int64_t>(n);
      if (!read_failed) sink_put(out.sink, buffer.data(), n);
    }
  }
  if (read_failed) {
    // Saved first, as discarding the file may change errno.
    const int error = errno;
    output_discard(out);
    std::fprintf(io.err, "moxpak: cannot read the archive again while writing %s: %s\n", name.c_str(),
                 error ? os_error_text(error) : "it became shorter");
    return 1;
  }
  return pak_write_end(out, name, io);
}

int pak_make_directory(const char* dir, PakOutput io) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The second call sets `ec` again, so an error from either call reaches the message; a clear
  // `ec` there means the path exists but is no directory.
  if (!ec && std::filesystem::is_directory(dir, ec)) return 0;
  std::fprintf(io.err, "moxpak: cannot make the directory %s: %s\n", dir,
               ec ? ec.message().c_str() : "a file of that name is in the way");
  return 1;
}

}  // namespace moxcv
