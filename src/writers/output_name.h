// The names of the output files: mox000 to mox434, in the current
// directory or the one -o names.
#pragma once

#include <cstdint>
#include <string>

namespace moxcv {

// "mox042." for entry 42: the writer appends its extension.
std::string output_name_for(int32_t n);

// output_name_for(n) inside `dir` (the current directory when empty), into
// `name`, whose room is kept from entry to entry.
void output_path_for(int32_t n, const std::string& dir, std::string& name);

}  // namespace moxcv
