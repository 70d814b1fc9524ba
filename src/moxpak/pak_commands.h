// moxpak's four commands. Each prints its result on standard output and
// any failure as one "moxpak: ..." line on standard error, and returns the
// exit status: 0, or 1 for any failure. A command that writes a file writes
// it whole through a temporary name, so a failure changes no file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace moxcv {

struct PakOutput {
  std::FILE* out;
  std::FILE* err;
};

// json: one object a slot, in an array, with the same fields as the text.
int pak_list(const char* archive, bool json, PakOutput io);
// entry: 0..434, or -1 for all of them.
int pak_extract(const char* archive, int32_t entry, const char* dir, PakOutput io);
int pak_build(const char* output, const char* const* entry_files, int count, PakOutput io);
// How replace runs: with dry_run everything but the write; with mask_dir,
// a mask picture of each picture put back goes into that folder.
struct ReplaceOptions {
  bool dry_run = false;
  const char* mask_dir = nullptr;
};
// One picture into one slot.
int pak_replace(const char* archive, int32_t entry, const char* picture, const char* output,
                const ReplaceOptions& options, PakOutput io);
// Every moxNNN.png, .bmp or .pic in DIR into its slot, in one pass: the
// pictures that show what the archive shows are skipped.
int pak_replace_folder(const char* archive, const char* dir, const char* output, const ReplaceOptions& options,
                       PakOutput io);
// DIR/index.html and a half-width PNG thumbnail of each slot's picture.
int pak_gallery(const char* archive, const char* dir, PakOutput io);

// The archive a path names, as moxcv takes it: the file itself, a folder
// holding pic.pak, or one holding mox/pic.pak (names in any case); 1 (with
// the line said) if there is none.
int pak_archive_path(const char* path, std::string& archive, PakOutput io);

// The archive file, opened and measured; 1 (with the line said) if it
// cannot be.
struct ArchiveFile;
int pak_open_archive(const char* path, ArchiveFile& archive, PakOutput io);

}  // namespace moxcv
