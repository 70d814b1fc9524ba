// Where a writer's bytes go: a file, through one large buffer, or memory.
//
// Writers hand over whole rows or words; the sink passes them on in large
// blocks and remembers the first failure, so a writer checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace moxcv {

struct ByteSink {
  std::FILE* file = nullptr;   // null: the bytes stay in `bytes`
  std::vector<uint8_t> bytes;  // pending bytes (or, in memory, all of them)
  bool failed = false;         // a write to the file failed
};

void sink_put(ByteSink& sink, const uint8_t* data, size_t count);
void sink_byte(ByteSink& sink, uint8_t byte);
// Passes pending bytes to the file; false once any write has failed.
bool sink_flush(ByteSink& sink);

}  // namespace moxcv
