// Whole files in and out, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace moxcv_testing {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool read_file(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace moxcv_testing
