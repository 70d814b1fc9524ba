// The plain LZSS decoder, kept beside the fast one as the form it must
// equal: a real 2048-byte ring written beside the output, one byte at a time.
#pragma once

#include "archive/lzss.h"

namespace moxcv_testing {

moxcv::LzssResult lzss_decode_ring(const uint8_t* in, size_t in_size, uint8_t* out, uint32_t size);

}  // namespace moxcv_testing
