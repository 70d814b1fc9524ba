// Where the archive is: \mox\pic.pak on the drive the user names.
//
// The path is always built the Windows way, "d:\mox\pic.pak", and that text
// is what messages show. Windows opens it as it stands. Elsewhere the drive
// letter L names a root directory:
//   $MOXCV_DRIVE_L (the letter in upper case), e.g. MOXCV_DRIVE_D=/media/cdrom,
//   and when it is set nothing else; it may also name the mox folder or
//   pic.pak itself. When it is not set, the first of
//     $WINEPREFIX/dosdevices/l:  (WINEPREFIX defaults to ~/.wine)
//     /mnt/l                     (WSL)
//   that holds the archive;
// and under it "mox" and "pic.pak" are matched without regard to case, as
// discs of that era hold MOX\PIC.PAK.
//
// When the drive finds no archive, a drive argument that names an existing
// file or directory, or that holds a path separator and is no drive ("d:\x"
// is drive D), is taken as a path: the archive itself, a directory holding
// pic.pak, or one holding mox/pic.pak. Messages then show the path opened,
// or, when there is none, the argument as given (unless it starts with a
// letter: then the drive's path, "d:\mox\pic.pak", as without this rule).
#pragma once

#include <string>
#include <vector>

#include "failure.h"

namespace moxcv {

// "d:\mox\pic.pak" for the drive "d"; empty for an empty drive.
std::string archive_path(const std::string& drive);

struct ArchiveLookup {
  std::string shown;               // the archive as messages name it
  std::vector<std::string> tried;  // host paths looked at, for the reason line
  int error = 0;                   // errno of an archive that would not open
  std::string failed;              // ... and its path
  char unmapped = 0;               // the drive letter looked for without its MOXCV_DRIVE_ variable
};

// Opens the archive named by the drive argument for binary reading into
// fd. Failure::file_open when it is not there or cannot be opened,
// Failure::no_memory when memory ran out on the way.
Failure open_archive(const std::string& drive_arg, ArchiveLookup& lookup, int& fd);

}  // namespace moxcv
