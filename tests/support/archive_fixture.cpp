/*
 * Wraps the archive writer and LZSS encoder for tests, stopping the process when either fails, and
 * patches or reads numbers in the finished bytes.
 */
#include "archive_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "archive/lzss_encoder.h"
#include "little_endian.h"

namespace moxcv_testing {

std::vector<uint8_t> build_archive(const std::vector<moxcv::BuildEntry>& entries) {
  std::vector<uint8_t> archive;
  moxcv::Reason why;
  if (moxcv::build_archive(entries, archive, &why) != moxcv::Failure::none) {
    std::fprintf(stderr, "fixture: %s\n", why.text);
    std::abort();
  }
  return archive;
}

std::vector<uint8_t> lzss_encode(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream;
  if (!moxcv::lzss_encode(data, size, stream)) std::abort();
  return stream;
}

// Only the low 16 bits of value are stored; at() throws if the position lies outside the buffer.
void put_u16le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes.at(at) = static_cast<uint8_t>(value);
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void put_u32le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Unchecked: the archive must hold at least 4 * n + 4 bytes.
uint32_t slot_offset(const std::vector<uint8_t>& archive, int n) { return moxcv::load_u32le(archive.data() + 4 * n); }

}  // namespace moxcv_testing
