// One table of damaged and hostile archives, each with what the command
// must do with it: run in memory entry by entry (the archive tests) and
// through the real binary (the command tests), and saved as fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace moxcv_testing {

struct DamagedArchive {
  std::string what;
  std::vector<uint8_t> archive;
  std::vector<std::string> args;        // moxcv's arguments, with the archive on drive D
  std::string out;                      // its exact standard output
  int status;                           // and exit status
  std::map<std::string, size_t> files;  // the files it leaves: name -> size
};

std::vector<DamagedArchive> damaged_archives();

}  // namespace moxcv_testing
