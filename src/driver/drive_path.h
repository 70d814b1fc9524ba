// Where the archive is: \mox\pic.pak on the drive the user names.
//
// The path is always built the Windows way, "d:\mox\pic.pak", and that text
// is what messages show. Windows opens it as it stands. Elsewhere the drive
// letter L names a root directory, the first of these that exists:
//   1. $MOXCV_DRIVE_L (the letter in upper case), e.g. MOXCV_DRIVE_D=/media/cdrom
//   2. $WINEPREFIX/dosdevices/l:  (WINEPREFIX defaults to ~/.wine)
//   3. /mnt/l                     (WSL)
// and under it "mox" and "pic.pak" are matched without regard to case, as
// discs of that era hold MOX\PIC.PAK.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace moxcv {

// "d:\mox\pic.pak" for the drive "d"; empty for an empty drive.
std::string archive_path(const std::string& drive);

// Opens the archive for binary reading, or returns null. `tried` receives
// the host paths that were looked at (none on Windows).
std::FILE* open_archive(const std::string& drive, const std::string& path, std::vector<std::string>& tried);

}  // namespace moxcv
