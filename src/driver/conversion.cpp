#include "driver/conversion.h"

#include <cerrno>
#include <filesystem>
#include <new>

#include "compose/compose.h"
#include "driver/output_name.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/png_writer.h"

namespace moxcv {

void run_state_free(RunState& state) {
  output_discard(state.out);
}

Failure load_picture(ArchiveFile& archive, int32_t n, RunState& state) {
  if (Failure f = decode_entry(archive, n, state.entry, state.input, &state.why); f != Failure::none) {
    state.composed_offset = DecodedEntry::kNoEntry;
    return f;
  }
  bool full_screen = is_full_screen(n);
  if (state.entry.offset == state.composed_offset && full_screen == state.composed_full_screen) return Failure::none;
  compose_entry(n, state.entry, *state.picture);
  state.composed_offset = state.entry.offset;
  state.composed_full_screen = full_screen;
  return Failure::none;
}

const char* output_extension(const Options& options) { return options.png ? "png" : options.pic ? "pic" : "bmp"; }

Failure prepare_output(int32_t n, const Options& options, RunState& state, std::string& output_name) {
  output_path_for(n, options.output_dir, output_name);
  if (!options.output_dir.empty() && !state.output_dir_ready) {
    std::error_code ec;
    std::filesystem::create_directories(options.output_dir, ec);
    if (ec || !std::filesystem::is_directory(options.output_dir, ec)) {
      output_name += output_extension(options);
      set_reason(&state.why, "cannot make the output directory %s: %s", options.output_dir.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
      return Failure::file_create;
    }
    state.output_dir_ready = true;
  }
  return Failure::none;
}

Failure encode_file(const Options& options, Picture& picture, std::string& output_name, ByteSink& sink,
                    Reason* why) {
  if (options.png) {
    if (Failure f = png_check(picture, output_name, why); f != Failure::none) return f;
    encode_png(picture, options.half, sink);
  } else if (options.pic) {
    encode_pic(picture, options.half, sink);
  } else {
    encode_bmp(picture, options.half, sink);
  }
  // (A sink that writes to a file can also have failed to write: the
  // file's commit tells that.)
  if (sink.no_memory) {
    set_reason(why, "no memory for the file of %s", output_name.c_str());
    return Failure::no_memory;
  }
  return Failure::none;
}

Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, RunState& state,
                      std::string& output_name) {
  if (Failure f = load_picture(archive, n, state); f != Failure::none) return f;
  if (Failure f = prepare_output(n, options, state, output_name); f != Failure::none) return f;
  if (options.png) return write_png(*state.picture, options.half, output_name, state.out, &state.why);
  if (!options.pic) return write_bmp(*state.picture, options.half, output_name, state.out, &state.why);
  // The encoder works in place, so the picture no longer shows the entry:
  // a next slot sharing it composes it again. Only such slots pay that,
  // where a copy for the encoder would cost every slot.
  state.composed_offset = DecodedEntry::kNoEntry;
  return write_pic(*state.picture, options.half, output_name, state.out, &state.why);
}

}  // namespace moxcv
