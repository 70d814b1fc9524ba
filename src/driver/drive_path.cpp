#include "driver/drive_path.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "archive/archive_file.h"

namespace moxcv {

std::string archive_path(const std::string& drive) {
  if (drive.empty()) return "";
  return drive + ":\\mox\\pic.pak";
}

#ifndef _WIN32
namespace fs = std::filesystem;

static std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The entry of dir whose name is `name` in any case: the name as given if it
// exists, else the first match in name order, so the choice is predictable.
// Memory running out inside the library comes back as an error code, not
// an exception; it is memory all the same.
static void throw_if_no_memory(const std::error_code& ec) {
  if (ec == std::errc::not_enough_memory) throw std::bad_alloc();
}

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

static std::vector<fs::path> drive_roots(char letter) {
  std::vector<fs::path> roots;
  char upper = static_cast<char>(letter & ~0x20), low = static_cast<char>(letter | 0x20);
  if (const char* mapped = std::getenv((std::string("MOXCV_DRIVE_") + upper).c_str()); mapped && *mapped) {
    // The user said where the drive is: look nowhere else.
    roots.emplace_back(mapped);
    return roots;
  }
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  fs::path wine = prefix && *prefix ? fs::path(prefix) : home && *home ? fs::path(home) / ".wine" : fs::path();
  if (!wine.empty()) roots.push_back(wine / "dosdevices" / (std::string(1, low) + ":"));
  roots.push_back(fs::path("/mnt") / std::string(1, low));
  return roots;
}
#endif

Failure open_archive(const std::string& drive, const std::string& path, std::vector<std::string>& tried, int& fd) {
  fd = -1;
#ifdef _WIN32
  (void)drive;
  (void)tried;
  if (path.empty()) return Failure::file_open;
  fd = archive_open(path.c_str());
  if (fd >= 0) return Failure::none;
  return errno == ENOMEM ? Failure::no_memory : Failure::file_open;
#else
  (void)path;
  // Only a letter names a drive; any other character opens nothing.
  if (drive.size() != 1 || !((drive[0] >= 'a' && drive[0] <= 'z') || (drive[0] >= 'A' && drive[0] <= 'Z')))
    return Failure::file_open;
  try {
    for (const fs::path& root : drive_roots(drive[0])) {
      std::error_code ec;
      if (!fs::is_directory(root, ec)) {
        throw_if_no_memory(ec);
        tried.push_back(root.string());
        continue;
      }
      fs::path dir = find_any_case(root, "mox");
      fs::path file = dir.empty() ? fs::path() : find_any_case(dir, "pic.pak");
      if (file.empty()) {
        tried.push_back((root / "mox" / "pic.pak").string());
        continue;
      }
      tried.push_back(file.string());
      bool regular = fs::is_regular_file(file, ec);
      throw_if_no_memory(ec);
      if (regular) {
        fd = archive_open(file.c_str());
        if (fd >= 0) return Failure::none;
        if (errno == ENOMEM) return Failure::no_memory;
      }
    }
  } catch (...) {
    return Failure::no_memory;
  }
  return Failure::file_open;
#endif
}

}  // namespace moxcv
