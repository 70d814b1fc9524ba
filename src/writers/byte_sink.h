// Where a writer's bytes go: a file descriptor, through one large buffer,
// or memory.
//
// Writers hand over whole rows or words; the sink passes them on in large
// blocks and remembers the first failure, so a writer checks once at the
// end. Nothing here throws: a buffer that cannot grow is a failure too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace moxcv {

struct ByteSink {
  int fd = -1;                 // -1: the bytes stay in `bytes`
  // In memory, all the bytes; for a file, its buffer, whose first
  // `pending` bytes wait to be written (its length is the buffer's room).
  std::vector<uint8_t> bytes;
  size_t pending = 0;
  bool failed = false;         // a write failed, or memory ran out
  bool no_memory = false;      // the failure was memory
  bool interrupted = false;    // the failure was a request to stop
  int error = 0;               // errno of a failed write
  uint64_t written = 0;        // bytes passed to the file so far
};

// Makes the file buffer once, so that writing a file allocates nothing
// more (the caller empties it: pending = 0). False if the memory is not
// there.
bool sink_reserve(ByteSink& sink);
// Makes a file buffer (what sink_reserve makes), for a buffer that is a
// sink's only at times (one that reads an entry between files); no
// failure is marked anywhere.
bool file_buffer_make(std::vector<uint8_t>& bytes);
void sink_put(ByteSink& sink, const uint8_t* data, size_t count);
void sink_byte(ByteSink& sink, uint8_t byte);
// Passes pending bytes to the file; false once anything has failed.
bool sink_flush(ByteSink& sink);
// Writes `count` bytes over the first `count` written (a placeholder put
// first), for a table at the front of a file that is known only once the
// rest is written; writing then goes on at the end.
void sink_put_front(ByteSink& sink, const uint8_t* data, size_t count);

}  // namespace moxcv
