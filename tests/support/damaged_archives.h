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

// For each case of damaged_archives() that fails (by its `what`): what its
// reason line on standard error says.
std::map<std::string, std::string> damaged_reasons();

// Sound archives built to cost the most: 435 slots sharing one tile table
// of 65,535 large records, two such tables taking turns, and every slot
// behind 16 MiB of fill bytes. (The benchmark adds 64 MiB of fill.)
struct CostlyArchive {
  std::string what;
  std::vector<uint8_t> archive;
};
std::vector<CostlyArchive> costly_archives(bool with_largest = true);

// Every slot inside one run of `fill` fill bytes, a slot every 4 KiB, all
// leading to the one entry behind it (sample picture 0).
std::vector<uint8_t> archive_behind_fill(uint32_t fill);

}  // namespace moxcv_testing
