// Archives and streams for fixtures, built with the product's own writer
// and encoder: a failure there is a broken fixture, so these abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/archive_writer.h"

namespace moxcv_testing {

std::vector<uint8_t> build_archive(const std::vector<moxcv::BuildEntry>& entries);
std::vector<uint8_t> lzss_encode(const uint8_t* data, size_t size);

// Little-endian numbers written into a byte buffer at `at`, for building
// entries, archives and damaged copies of them.
void put_u16le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
void put_u32le_at(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

// The entry offset that slot n of an archive holds.
uint32_t slot_offset(const std::vector<uint8_t>& archive, int n);

}  // namespace moxcv_testing
