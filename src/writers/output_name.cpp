/*
 * Writes an entry's three digits into a fixed name, optionally behind a directory.
 */
#include "writers/output_name.h"

namespace moxcv {

std::string output_name_for(int32_t n) {
  std::string name = "mox000.";
  // Needs n in 0 to 999: 1000 would give ':' here.
  name[3] = static_cast<char>('0' + n / 100);
  name[4] = static_cast<char>('0' + n % 100 / 10);
  name[5] = static_cast<char>('0' + n % 10);
  return name;
}

void output_path_for(int32_t n, const std::string& dir, std::string& name) {
  name = dir;
  // A slash after an empty dir would name the root.
  if (!name.empty() && name.back() != '/' && name.back() != '\\') name += '/';
  name += output_name_for(n);
}

}  // namespace moxcv
