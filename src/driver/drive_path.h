// Where the archive is: \mox\pic.pak on the drive the user names.
//
// The path is always built the Windows way, "d:\mox\pic.pak", and that text
// is what messages show. Windows opens it as it stands. Elsewhere the drive
// letter L names a root directory:
//   $MOXCV_DRIVE_L (the letter in upper case), e.g. MOXCV_DRIVE_D=/media/cdrom,
//   and when it is set nothing else; when it is not, the first of
//     $WINEPREFIX/dosdevices/l:  (WINEPREFIX defaults to ~/.wine)
//     /mnt/l                     (WSL)
//   that holds the archive;
// and under it "mox" and "pic.pak" are matched without regard to case, as
// discs of that era hold MOX\PIC.PAK.
#pragma once

#include <string>
#include <vector>

#include "failure.h"

namespace moxcv {

// "d:\mox\pic.pak" for the drive "d"; empty for an empty drive.
std::string archive_path(const std::string& drive);

// Opens the archive for binary reading into fd. Failure::file_open when it
// is not there or cannot be opened, Failure::no_memory when memory ran out
// on the way. `tried` receives the host paths that were looked at (none on
// Windows).
Failure open_archive(const std::string& drive, const std::string& path, std::vector<std::string>& tried, int& fd);

}  // namespace moxcv
