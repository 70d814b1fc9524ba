#include "writers/byte_sink.h"

namespace moxcv {

constexpr size_t kFlushAt = 1 << 16;

bool sink_flush(ByteSink& sink) {
  if (sink.file && !sink.bytes.empty()) {
    if (!sink.failed && std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), sink.file) != sink.bytes.size())
      sink.failed = true;
    sink.bytes.clear();
  }
  return !sink.failed;
}

void sink_put(ByteSink& sink, const uint8_t* data, size_t count) {
  if (sink.file && sink.bytes.capacity() < kFlushAt + 4096) sink.bytes.reserve(kFlushAt + 4096);
  sink.bytes.insert(sink.bytes.end(), data, data + count);
  if (sink.file && sink.bytes.size() >= kFlushAt) sink_flush(sink);
}

void sink_byte(ByteSink& sink, uint8_t byte) {
  sink.bytes.push_back(byte);
  if (sink.file && sink.bytes.size() >= kFlushAt) sink_flush(sink);
}

}  // namespace moxcv
