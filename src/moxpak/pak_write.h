// How moxpak writes a file: whole, or not at all. An archive (or an entry)
// is written to a new file and renamed onto its name; it is never rewritten
// in place, so a failure leaves the old file exactly as it was, other hard
// links included (they keep the old file, and a line says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_file.h"
#include "moxpak/pak_commands.h"
#include "writers/output_file.h"

namespace moxcv {

// 0, or 1 with the reason said on io.err. `out` keeps its buffer.
int pak_write_file(OutputFile& out, const std::string& name, const uint8_t* bytes, size_t size, PakOutput io);

// The same in steps, for a file written as its bytes come: created (its
// bytes then go into out.sink), and committed; each 0, or 1 with the
// reason said. A file begun and not ended is dropped with output_discard.
int pak_write_begin(OutputFile& out, const std::string& name, PakOutput io);
int pak_write_end(OutputFile& out, const std::string& name, PakOutput io);

// The same for a file made of pieces, written one after another: bytes in
// memory, or (bytes null) `length` bytes of `source` from `from` on
// (`source` may be null where every piece is in memory).
struct PakPiece {
  const uint8_t* bytes;
  uint64_t from;
  uint64_t length;
};
int pak_write_pieces(OutputFile& out, const std::string& name, ArchiveFile* source, const std::vector<PakPiece>& pieces,
                     PakOutput io);

// Makes the folder files go into, with its parents, as moxcv -o makes
// its folder; 0, or 1 with the reason said on io.err.
int pak_make_directory(const char* dir, PakOutput io);

}  // namespace moxcv
