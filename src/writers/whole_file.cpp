/*
 * Creates, fills and commits one output file; if creation fails, nothing is put or committed.
 */
#include "writers/whole_file.h"

namespace moxcv {

Failure write_whole_file(OutputFile& out, const std::string& name, const uint8_t* bytes, size_t size, Reason* why) {
  Failure f = output_create(out, name);
  if (f == Failure::none) {
    sink_put(out.sink, bytes, size);
    f = output_commit(out);
  }
  // An interrupted write returns its code but leaves `why` untouched.
  if (f != Failure::none && f != Failure::interrupted) output_reason(out, why);
  return f;
}

}  // namespace moxcv
