#include "archive/archive_place.h"

#include <new>

namespace moxcv {

namespace fs = std::filesystem;

static std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void throw_if_no_memory(const std::error_code& ec) {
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

// The archive under `place`: place/mox/pic.pak, and for a place the user
// named, also place/pic.pak or place itself.
fs::path find_archive(const fs::path& place, ArchivePlace form, std::vector<std::string>& tried) {
  std::error_code ec;
  if (form == ArchivePlace::root_mox_or_file && fs::is_regular_file(place, ec)) return place;
  throw_if_no_memory(ec);
  if (!fs::is_directory(place, ec)) {
    throw_if_no_memory(ec);
    tried.push_back(place.string());
    return {};
  }
  if (fs::path dir = find_any_case(place, "mox"); !dir.empty())
    if (fs::path file = find_any_case(dir, "pic.pak"); !file.empty()) return file;
  if (form == ArchivePlace::root_mox_or_file)
    if (fs::path file = find_any_case(place, "pic.pak"); !file.empty()) return file;
  tried.push_back((place / "mox" / "pic.pak").string());
  if (form == ArchivePlace::root_mox_or_file) tried.push_back((place / "pic.pak").string());
  return {};
}

}  // namespace moxcv
