// Where the archive is under a place on disk: place/mox/pic.pak, and for a
// place the user named, also place/pic.pak or the file itself. Discs of the
// time hold MOX\PIC.PAK, so "mox" and "pic.pak" are matched in any case.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace moxcv {

enum class ArchivePlace { root, root_mox_or_file };

// The archive's path, or an empty path with the places looked at added to
// `tried`. Throws std::bad_alloc when memory runs out.
std::filesystem::path find_archive(const std::filesystem::path& place, ArchivePlace form,
                                   std::vector<std::string>& tried);

// Memory running out inside the file system library comes back as an error
// code, not an exception; it is memory all the same.
void throw_if_no_memory(const std::error_code& ec);

}  // namespace moxcv
