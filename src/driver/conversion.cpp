#include "driver/conversion.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "compose/compose.h"
#include "driver/output_name.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/png_writer.h"

namespace moxcv {

void run_state_free(RunState& state) { output_discard(state.out); }

static void copy_picture(const Picture& from, Picture& to) {
  to.width = from.width;
  to.height = from.height;
  std::memcpy(to.pixels, from.pixels, sizeof(uint16_t) * static_cast<size_t>(from.width) * static_cast<size_t>(from.height));
}

Failure load_picture(ArchiveFile& archive, int32_t n, Converter& c, Reason* why) {
  if (Failure f = decode_entry(archive, n, c.entry, c.input, why); f != Failure::none) {
    c.last = Shown{};
    c.repeat = false;
    return f;
  }
  const Shown now{c.entry.stream_at, is_full_screen(n)};
  c.repeat = now == c.last;
  c.last = now;
  if (now == c.shows) return Failure::none;
  if (c.kept && now == c.kept_shows) {
    copy_picture(*c.kept, *c.picture);
  } else {
    compose_entry(n, c.entry, *c.picture);
  }
  c.shows = now;
  return Failure::none;
}

// Before the PIC encoder rewrites the picture: where it is the second (or a
// later) slot in a row to show this entry, a copy is kept for the next one.
static void use_up_picture(Converter& c) {
  if (c.repeat && !(c.kept && c.kept_shows == c.shows)) {
    if (!c.kept) c.kept.reset(new (std::nothrow) Picture);
    if (c.kept) {
      copy_picture(*c.picture, *c.kept);
      c.kept_shows = c.shows;
    }
  }
  c.shows = Shown{};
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

void encode_picture(const Options& options, Converter& c, ByteSink& sink) {
  if (options.png) {
    encode_png(*c.picture, options.half, sink);
  } else if (options.pic) {
    use_up_picture(c);
    encode_pic(*c.picture, options.half, sink);
  } else {
    encode_bmp(*c.picture, options.half, sink);
  }
}

Failure check_picture(const Options& options, const Picture& picture, std::string& output_name, Reason* why) {
  return options.png ? png_check(picture, output_name, why) : Failure::none;
}

Failure encode_file(const Options& options, Converter& c, std::string& output_name, ByteSink& sink, Reason* why) {
  if (Failure f = check_picture(options, *c.picture, output_name, why); f != Failure::none) return f;
  encode_picture(options, c, sink);
  // (A sink that writes to a file can also have failed to write: the
  // file's commit tells that.)
  if (sink.no_memory) {
    set_reason(why, "no memory for the file of %s", output_name.c_str());
    return Failure::no_memory;
  }
  return Failure::none;
}

Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, Converter& c, RunState& state,
                      std::string& output_name) {
  if (Failure f = load_picture(archive, n, c, &state.why); f != Failure::none) return f;
  if (Failure f = prepare_output(n, options, state, output_name); f != Failure::none) return f;
  if (Failure f = check_picture(options, *c.picture, output_name, &state.why); f != Failure::none) return f;
  return output_write(state.out, output_name, output_extension(options), &state.why,
                      [&](ByteSink& sink) { encode_picture(options, c, sink); });
}

}  // namespace moxcv
