// The open picture archive: a file descriptor and its length.
//
// The archive is read with absolute-position reads only, so one lookup never
// depends on where the previous one left the file. Knowing the length up
// front lets every offset and size be checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace moxcv {

struct ArchiveFile {
  int fd = -1;
  const uint8_t* memory = nullptr;  // or the archive's bytes, already in memory
  uint64_t size = 0;                // bytes in the archive
};

// Takes over a descriptor open for reading and measures it. Returns false
// if it cannot be measured (the descriptor is kept: archive_close closes it).
bool archive_attach(ArchiveFile& archive, int fd);
// Reads an archive that is already in memory (tests, fuzzing, benchmarks).
void archive_attach_memory(ArchiveFile& archive, const uint8_t* bytes, size_t size);
void archive_close(ArchiveFile& archive);

// Opens a file for binary reading: a descriptor, or -1 with errno set
// (kNotARegularFile for a pipe, a device or a folder, which are never read:
// a pipe would wait for a writer).
int archive_open(const char* path);

// Reads up to count bytes from the absolute position offset into dst.
// Returns the number of bytes read (short only at the end of the archive),
// or -1 on a read error.
int64_t archive_read_at(ArchiveFile& archive, uint64_t offset, uint8_t* dst, size_t count);

}  // namespace moxcv
