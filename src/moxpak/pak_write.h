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

#include "moxpak/pak_commands.h"
#include "writers/output_file.h"

namespace moxcv {

// 0, or 1 with the reason said on io.err. `out` keeps its buffer.
int pak_write_file(OutputFile& out, const std::string& name, const uint8_t* bytes, size_t size, PakOutput io);

// The same for a file made of pieces, written one after another.
int pak_write_pieces(OutputFile& out, const std::string& name,
                     const std::vector<std::pair<const uint8_t*, size_t>>& pieces, PakOutput io);

// Makes the folder files go into, with its parents, as moxcv -o makes
// its folder; 0, or 1 with the reason said on io.err.
int pak_make_directory(const char* dir, PakOutput io);

}  // namespace moxcv
