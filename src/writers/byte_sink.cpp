/*
 * Gathers small writes in a buffer and passes them to a file descriptor in large blocks, or
 * appends them to a growing vector when `fd` is negative. For a file the vector's size is the
 * room, so sink_reserve comes first; with an empty vector each put would go straight to the file.
 * Once `failed` is set no more bytes reach the file, and sink_flush reports it.
 */
#include "writers/byte_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "writers/unfinished_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace moxcv {

constexpr size_t kFlushAt = 1 << 16;
// A put leaves fewer than kFlushAt bytes pending, so in a buffer of this size one of up to 4097
// bytes always fits: 65535 + 4097 = 69632.
constexpr size_t kBuffer = kFlushAt + 4096;

// Writes every byte, going on after a partial write or an interrupted call.
static bool write_all(int fd, const uint8_t* data, size_t count, int& error) {
  while (count > 0) {
    // At most 2^30 bytes a call, so that the count fits the int that _write returns.
    unsigned chunk = count > (1u << 30) ? 1u << 30 : static_cast<unsigned>(count);
#ifdef _WIN32
    int written = _write(fd, data, chunk);
#else
    ssize_t written = write(fd, data, chunk);
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // No progress and no errno: without an error here the loop could spin forever.
    if (written == 0) {
      error = EIO;
      return false;
    }
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool file_buffer_make(std::vector<uint8_t>& bytes) {
  if (bytes.size() >= kBuffer) return true;  // (its bytes are never read before they are written)
  try {
    bytes.resize(kBuffer);
  } catch (...) {
    return false;
  }
  return true;
}

bool sink_reserve(ByteSink& sink) {
  if (file_buffer_make(sink.bytes)) return true;
  sink.failed = sink.no_memory = true;
  return false;
}

// To the file, unless something failed before or the run was asked to stop.
static void sink_write(ByteSink& sink, const uint8_t* data, size_t count) {
  if (unfinished_interrupted()) sink.failed = sink.interrupted = true;
  if (!sink.failed && !write_all(sink.fd, data, count, sink.error)) sink.failed = true;
  if (!sink.failed) sink.written += count;
}

bool sink_flush(ByteSink& sink) {
  if (sink.fd < 0 || sink.pending == 0) return !sink.failed;
  sink_write(sink, sink.bytes.data(), sink.pending);
  // Emptied after a failure too, so later puts still find room and stay inside the buffer.
  sink.pending = 0;
  return !sink.failed;
}

void sink_put(ByteSink& sink, const uint8_t* data, size_t count) {
  if (sink.fd >= 0) {
    if (sink.pending + count > sink.bytes.size()) {
      sink_flush(sink);
      if (count > sink.bytes.size()) {
        sink_write(sink, data, count);  // larger than the buffer: straight to the file
        return;
      }
    }
    if (count) std::memcpy(sink.bytes.data() + sink.pending, data, count);
    sink.pending += count;
    if (sink.pending >= kFlushAt) sink_flush(sink);
    return;
  }
  try {
    sink.bytes.insert(sink.bytes.end(), data, data + count);
  } catch (...) {
    sink.failed = sink.no_memory = true;
  }
}

// Moves the file's offset, remembering a failure as a write does.
static void sink_seek(ByteSink& sink, bool to_end) {
  if (sink.failed) return;
#ifdef _WIN32
  const bool ok = _lseeki64(sink.fd, 0, to_end ? SEEK_END : SEEK_SET) >= 0;
#else
  const bool ok = lseek(sink.fd, 0, to_end ? SEEK_END : SEEK_SET) >= 0;
#endif
  if (!ok) {
    sink.error = errno;
    sink.failed = true;
  }
}

void sink_put_front(ByteSink& sink, const uint8_t* data, size_t count) {
  const uint64_t total = sink.fd < 0 ? sink.bytes.size() : sink.written + sink.pending;
  if (count > total) {
    sink.failed = true;
    sink.error = EINVAL;
    return;
  }
  if (sink.fd < 0) {
    if (count) std::memcpy(sink.bytes.data(), data, count);
    return;
  }
  // The bytes to overwrite may still be pending; they must be in the file before the offset moves.
  if (!sink_flush(sink)) return;
  sink_seek(sink, false);
  const uint64_t written = sink.written;
  sink_write(sink, data, count);
  // Overwriting does not lengthen the file, so the count goes back to what it was.
  sink.written = written;
  sink_seek(sink, true);
}

void sink_byte(ByteSink& sink, uint8_t byte) { sink_put(sink, &byte, 1); }

}  // namespace moxcv
