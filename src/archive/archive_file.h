// The open picture archive: a stream and its length.
//
// The archive is read with absolute-position reads only, so one lookup never
// depends on where the previous one left the stream. Knowing the length up
// front lets every offset and size be checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace moxcv {

struct ArchiveFile {
  std::FILE* file = nullptr;
  const uint8_t* memory = nullptr;  // or the archive's bytes, already in memory
  uint64_t size = 0;                // bytes in the archive
};

// Takes over an open stream (binary reading) and measures it.
// Returns false if the stream cannot be measured.
bool archive_attach(ArchiveFile& archive, std::FILE* file);
// Reads an archive that is already in memory (tests, fuzzing, benchmarks).
void archive_attach_memory(ArchiveFile& archive, const uint8_t* bytes, size_t size);
void archive_close(ArchiveFile& archive);

// Reads up to count bytes from the absolute position offset into dst.
// Returns the number of bytes read (short only at the end of the archive),
// or -1 on a read error.
int64_t archive_read_at(ArchiveFile& archive, uint64_t offset, uint8_t* dst, size_t count);

}  // namespace moxcv
