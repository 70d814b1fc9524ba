#include "driver/drive_path.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "archive/archive_file.h"

namespace moxcv {

namespace fs = std::filesystem;

std::string archive_path(const std::string& drive) {
  if (drive.empty()) return "";
  return drive + ":\\mox\\pic.pak";
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Memory running out inside the library comes back as an error code, not
// an exception; it is memory all the same.
static void throw_if_no_memory(const std::error_code& ec) {
  if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
}

// The entry of dir whose name is `name` in any case: the name as given if it
// exists, else the first match in name order, so the choice is predictable.
static fs::path find_any_case(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  if (fs::exists(dir / name, ec)) return dir / name;
  throw_if_no_memory(ec);
  std::string best;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (lower(entry) == name && (best.empty() || entry < best)) best = entry;
  }
  throw_if_no_memory(ec);
  return best.empty() ? fs::path() : dir / best;
}

enum class Form { root, root_mox_or_file };

// The archive under `place`: place/mox/pic.pak, and for a place the user
// named, also place/pic.pak or place itself.
static fs::path find_archive(const fs::path& place, Form form, ArchiveLookup& lookup) {
  std::error_code ec;
  if (form == Form::root_mox_or_file && fs::is_regular_file(place, ec)) return place;
  throw_if_no_memory(ec);
  if (!fs::is_directory(place, ec)) {
    throw_if_no_memory(ec);
    lookup.tried.push_back(place.string());
    return {};
  }
  if (fs::path dir = find_any_case(place, "mox"); !dir.empty())
    if (fs::path file = find_any_case(dir, "pic.pak"); !file.empty()) return file;
  if (form == Form::root_mox_or_file)
    if (fs::path file = find_any_case(place, "pic.pak"); !file.empty()) return file;
  lookup.tried.push_back((place / "mox" / "pic.pak").string());
  if (form == Form::root_mox_or_file) lookup.tried.push_back((place / "pic.pak").string());
  return {};
}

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
    fs::path file = find_archive(mapped, Form::root_mox_or_file, lookup);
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
    fs::path file = find_archive(root, Form::root, lookup);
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
    fs::path file = find_archive(drive_arg, Form::root_mox_or_file, lookup);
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
