#include "driver/drive_path.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "archive/archive_file.h"
#include "archive/archive_place.h"

namespace moxcv {

namespace fs = std::filesystem;

std::string archive_path(const std::string& drive) {
  if (drive.empty()) return "";
  return drive + ":\\mox\\pic.pak";
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Opens what find_archive found; false (with the reason noted) if it is not
// a file that opens.
static bool open_found(const fs::path& file, ArchiveLookup& lookup, int& fd) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    throw_if_no_memory(ec);
    lookup.tried.push_back(file.string() + " (not a file)");
    return false;
  }
  fd = archive_open(file.string().c_str());
  if (fd >= 0) return true;
  if (errno == ENOMEM) throw std::bad_alloc();
  lookup.error = errno;
  lookup.failed = file.string();
  return false;
}

#ifndef _WIN32
static bool open_drive(char letter, ArchiveLookup& lookup, int& fd) {
  char upper = static_cast<char>(letter & ~0x20), low = static_cast<char>(letter | 0x20);
  if (const char* mapped = std::getenv((std::string("MOXCV_DRIVE_") + upper).c_str()); mapped && *mapped) {
    // The user said where the drive is: look nowhere else.
    fs::path file = find_archive(mapped, ArchivePlace::root_mox_or_file, lookup.tried);
    return !file.empty() && open_found(file, lookup, fd);
  }
  lookup.unmapped = upper;
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  fs::path wine = prefix && *prefix ? fs::path(prefix) : home && *home ? fs::path(home) / ".wine" : fs::path();
  std::vector<fs::path> roots;
  if (!wine.empty()) roots.push_back(wine / "dosdevices" / (std::string(1, low) + ":"));
  roots.push_back(fs::path("/mnt") / std::string(1, low));
  for (const fs::path& root : roots) {
    fs::path file = find_archive(root, ArchivePlace::root, lookup.tried);
    if (!file.empty() && open_found(file, lookup, fd)) return true;
  }
  return false;
}
#endif

// A drive argument that should be read as a path once the drive found
// nothing: one that exists, or one with a separator that is no "l:..." drive.
static bool looks_like_path(const std::string& arg) {
  std::error_code ec;
  if (!arg.empty() && fs::exists(arg, ec)) return true;
  throw_if_no_memory(ec);
  bool drive_form = arg.size() >= 2 && is_letter(arg[0]) && arg[1] == ':';
  return !drive_form && arg.find_first_of("/\\") != std::string::npos;
}

Failure open_archive(const std::string& drive_arg, ArchiveLookup& lookup, int& fd) {
  fd = -1;
  try {
    std::string drive = drive_arg.empty() ? std::string() : drive_arg.substr(0, 1);
    lookup.shown = archive_path(drive);
#ifdef _WIN32
    if (!lookup.shown.empty()) {
      fd = archive_open(lookup.shown.c_str());
      if (fd >= 0) return Failure::none;
      if (errno == ENOMEM) return Failure::no_memory;
      lookup.tried.push_back(lookup.shown);
    }
#else
    // Only a letter names a drive.
    if (drive.size() == 1 && is_letter(drive[0]) && open_drive(drive[0], lookup, fd)) return Failure::none;
#endif
    if (!looks_like_path(drive_arg)) {
      // A word that names no drive form and nothing here: say it was tried
      // as a path too (a typing slip, `moxcv rael 42`).
      if (drive_arg.size() > 1 && drive_arg[1] != ':') lookup.tried.push_back(drive_arg + " (no such file or folder)");
      return Failure::file_open;
    }
    fs::path file = find_archive(drive_arg, ArchivePlace::root_mox_or_file, lookup.tried);
    if (!file.empty() && open_found(file, lookup, fd)) {
      lookup.shown = file.string();
      return Failure::none;
    }
    // Not found as a path either. An argument that starts with a letter
    // keeps the drive's own message, as it always had; any other names
    // itself instead of a meaningless "/:\mox\pic.pak".
    if (!is_letter(drive_arg[0])) lookup.shown = drive_arg;
  } catch (...) {
    return Failure::no_memory;
  }
  return Failure::file_open;
}

}  // namespace moxcv
