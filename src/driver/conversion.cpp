/*
 * Takes one entry from the archive to one output file: decoded into the converter's entry,
 * composed into its picture, then encoded into a sink. Three Shown keys in the Converter steer the
 * reuse: the slot just loaded, what the picture holds, and what the kept file holds. Work is
 * skipped where these keys agree, so whatever alters a buffer must update its key. load_picture
 * comes first for each slot, since the later steps read the keys it sets.
 */
#include "driver/conversion.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "compose/compose.h"
#include "writers/output_name.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/png_writer.h"

namespace moxcv {

void run_state_free(RunState& state) { output_discard(state.out); }

// PIC and PNG are worth encoding once for a run of slots; BMP rows are
// made from the picture faster than its bytes could be kept.
static bool keeps_files(const Options& options) { return options.pic || options.png; }

// The last test matters after a failed load: c.last and c.file_shows can then both be the empty
// key, and their equality would pass off an empty buffer as a file.
bool file_at_hand(const Options& options, const Converter& c) {
  return keeps_files(options) && c.file_shows == c.last && !(c.last == Shown{});
}

Failure load_picture(ArchiveFile& archive, int32_t n, const Options& options, Converter& c, Reason* why) {
  // Forgetting c.last stops the next slot from counting as a repeat of this one. c.shows stays, as
  // the picture has not been touched.
  if (Failure f = decode_entry(archive, n, c.entry, c.input, why); f != Failure::none) {
    c.last = Shown{};
    c.repeat = false;
    return f;
  }
  const Shown now{c.entry.stream_at, is_full_screen(n)};
  c.repeat = now == c.last;
  c.last = now;
  // Three PIC slots in a row sharing one picture: the first composes and encodes, which clears
  // c.shows; the second composes again and keep_file stores the bytes; the third returns here.
  if (now == c.shows || file_at_hand(options, c)) return Failure::none;
  compose_entry(n, c.entry, *c.picture);
  c.shows = now;
  return Failure::none;
}

void keep_file(const Options& options, Converter& c, std::string& output_name) {
  if (!keeps_files(options) || !c.repeat || file_at_hand(options, c)) return;
  // Cleared before the buffer is lent out, so that no key vouches for bytes that are being
  // replaced.
  c.file_shows = Shown{};
  ByteSink memory;
  memory.bytes.swap(c.file);
  memory.bytes.clear();
  Reason ignored;
  const std::string::size_type name_length = output_name.size();
  Failure f = Failure::none;
  try {
    f = encode_file(options, c, output_name, memory, &ignored);
  } catch (...) {
    f = Failure::no_memory;
  }
  output_name.resize(name_length);  // (a refusal completes the name)
  c.file.swap(memory.bytes);
  if (f == Failure::none) {
    c.file_shows = c.last;
    return;
  }
  c.file.clear();
  c.file.shrink_to_fit();
  // The slot is encoded as any other: from its picture, which PIC used up.
  if (!(c.shows == c.last)) {
    // c.entry still holds the decoded entry, so composing again needs no read from the archive.
    if (c.last.full_screen)
      compose_full_screen(c.entry, *c.picture);
    else
      compose_tiled(c.entry, *c.picture);
    c.shows = c.last;
  }
}

const char* output_extension(const Options& options) { return options.png ? "png" : options.pic ? "pic" : "bmp"; }

Failure prepare_output(int32_t n, const Options& options, RunState& state, std::string& output_name) {
  output_path_for(n, options.output_dir, output_name);
  if (!options.output_dir.empty() && !state.output_dir_ready) {
    std::error_code ec;
    std::filesystem::create_directories(options.output_dir, ec);
    if (ec || !std::filesystem::is_directory(options.output_dir, ec)) {
      // A failure ends with the full file name for the message; on success the extension is left
      // to the caller.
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
    encode_png(*c.picture, options.half, sink, options.full_range, c.png_work, options.png_smallest);
  } else if (options.pic) {
    // Cleared before encoding starts, so an exception midway cannot leave a half-rewritten picture
    // marked as current.
    c.shows = Shown{};  // rewritten in place: the picture shows it no more
    encode_pic(*c.picture, options.half, sink);
  } else {
    encode_bmp(*c.picture, options.half, sink, options.full_range);
  }
}

Failure check_picture(const Options& options, const Picture& picture, std::string& output_name, Reason* why) {
  return options.png ? png_check(picture, output_name, why) : Failure::none;
}

Failure encode_file(const Options& options, Converter& c, std::string& output_name, ByteSink& sink, Reason* why) {
  if (file_at_hand(options, c)) {
    sink_put(sink, c.file.data(), c.file.size());
  } else {
    if (Failure f = check_picture(options, *c.picture, output_name, why); f != Failure::none) return f;
    encode_picture(options, c, sink);
  }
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
  if (Failure f = load_picture(archive, n, options, c, &state.why); f != Failure::none) return f;
  if (Failure f = prepare_output(n, options, state, output_name); f != Failure::none) return f;
  keep_file(options, c, output_name);
  // Asked only after keep_file, which may just have stored this slot's file and, for PIC, used up
  // the picture.
  const bool at_hand = file_at_hand(options, c);
  if (!at_hand)
    if (Failure f = check_picture(options, *c.picture, output_name, &state.why); f != Failure::none) return f;
  return output_write(state.out, output_name, output_extension(options), &state.why, [&](ByteSink& sink) {
    if (at_hand)
      sink_put(sink, c.file.data(), c.file.size());
    else
      encode_picture(options, c, sink);
  });
}

}  // namespace moxcv
