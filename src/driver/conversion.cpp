#include "driver/conversion.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "compose/compose.h"
#include "driver/drive_path.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/unfinished_file.h"

namespace moxcv {

void run_state_free(RunState& state) {
  output_discard(state.out);
  delete state.scratch;
  state.scratch = nullptr;
}

std::string output_name_for(int32_t n) {
  std::string name = "mox000.";
  name[3] = static_cast<char>('0' + n / 100);
  name[4] = static_cast<char>('0' + n % 100 / 10);
  name[5] = static_cast<char>('0' + n % 10);
  return name;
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

Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, RunState& state,
                      std::string& output_name) {
  if (Failure f = load_picture(archive, n, state); f != Failure::none) return f;
  output_name = options.output_dir;
  if (!output_name.empty() && output_name.back() != '/' && output_name.back() != '\\') output_name += '/';
  output_name += output_name_for(n);
  if (!options.output_dir.empty() && !state.output_dir_ready) {
    // Made (with its parents) when the first file is due, so that a run
    // that fails before it leaves nothing behind.
    std::error_code ec;
    std::filesystem::create_directories(options.output_dir, ec);
    if (ec || !std::filesystem::is_directory(options.output_dir, ec)) {
      output_name += options.pic ? "pic" : "bmp";
      set_reason(&state.why, "cannot make the output directory %s: %s", options.output_dir.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
      return Failure::file_create;
    }
    state.output_dir_ready = true;
  }
  Failure f;
  if (!options.pic) {
    f = write_bmp(*state.picture, options.half, output_name, state.out);
  } else {
    // The encoder works in place: give it a copy, so the picture can serve
    // the next slot if that shares the entry.
    if (!state.scratch) state.scratch = new (std::nothrow) Picture;
    if (!state.scratch) {
      set_reason(&state.why, "no memory for the picture of entry %d", n);
      return Failure::no_memory;
    }
    const Picture& p = *state.picture;
    state.scratch->width = p.width;
    state.scratch->height = p.height;
    std::memcpy(state.scratch->pixels, p.pixels, sizeof(uint16_t) * static_cast<size_t>(p.width) * p.height);
    f = write_pic(*state.scratch, options.half, output_name, state.out);
  }
  if (f == Failure::file_create || f == Failure::file_write || f == Failure::no_memory) {
    if (state.out.step[0] || state.out.sink.no_memory)
      output_reason(state.out, &state.why);
    else
      set_reason(&state.why, "no memory to write %s", output_name.c_str());
  }
  return f;
}

// The message on standard output, the reason on standard error.
static int fail(std::FILE* out, std::FILE* err, Failure failure, const std::string& subject, const char* reason) {
  if (failure == Failure::interrupted) unfinished_exit_interrupted();
  put_failure(out, failure, subject.c_str());
  std::fflush(out);
  std::fputs("moxcv: ", err);
  std::fputs(reason && *reason ? reason : failure == Failure::no_memory ? "memory ran out" : "failed", err);
  std::fputs("\n", err);
  return 1;
}

// "no archive at A, B" or why the one found would not open.
static void lookup_reason(const ArchiveLookup& lookup, Reason* why) {
  if (lookup.error) {
    set_reason(why, "cannot open %s: %s", lookup.failed.c_str(), os_error_text(lookup.error));
    return;
  }
  std::string places;
  for (size_t i = 0; i < lookup.tried.size(); ++i) places += (i ? ", " : "") + lookup.tried[i];
  if (places.empty()) places = lookup.shown.empty() ? "an empty drive" : lookup.shown;
  set_reason(why, "no archive at %s", places.c_str());
}

// The run proper; memory running out anywhere in it comes back as an
// exception that run_moxcv turns into the message.
static int run(const Options& options, Picture& picture, ArchiveFile& archive, RunState& state, std::FILE* out,
               std::FILE* err) {
  ArchiveLookup lookup;
  int fd = -1;
  if (Failure f = open_archive(options.drive_arg, lookup, fd); f != Failure::none) {
    if (f == Failure::file_open) lookup_reason(lookup, &state.why);
    return fail(out, err, f, lookup.shown, state.why.text);
  }
  const std::string& path = lookup.shown;
  if (!archive_attach(archive, fd)) {
    set_reason(&state.why, "cannot read %s: %s", path.c_str(), os_error_text(errno));
    return fail(out, err, Failure::file_read, path, state.why.text);
  }

  state.picture = &picture;
  std::string output_name;
  output_name.reserve(options.output_dir.size() + 16);
  for (int32_t n = options.first; n <= options.last; ++n) {
    std::fprintf(out, "%3d\r", options.last - n);
    std::fflush(out);
    if (unfinished_interrupted()) unfinished_exit_interrupted();
    Failure f = convert_entry(archive, n, options, state, output_name);
    if (f != Failure::none) return fail(out, err, f, f == Failure::file_read ? path : output_name, state.why.text);
  }
  std::fputs("\ncompleted.\n", out);
  std::fflush(out);
  return 0;
}

int run_moxcv(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  Picture* picture = nullptr;
  ArchiveFile archive;
  RunState state;
  int status = 1;
  try {
    std::string reason;
    Failure f = parse_command_line(argc, argv, options, reason);
    for (const std::string& hint : options.hints) std::fprintf(err, "moxcv: %s\n", hint.c_str());
    if (f != Failure::none) {
      status = fail(out, err, f, "", reason.c_str());
    } else if (options.help) {
      std::fputs(help_text(), out);
      status = 0;
    } else if (options.version) {
      std::fputs("moxcv " MOXCV_VERSION "\n", out);
      status = 0;
    } else if (!(picture = new (std::nothrow) Picture)) {
      status = fail(out, err, Failure::no_memory, "", "no memory for the picture buffer");
    } else {
      status = run(options, *picture, archive, state, out, err);
    }
  } catch (...) {
    // Only memory can run out here: no other exception is thrown.
    run_state_free(state);
    status = fail(out, err, Failure::no_memory, "", "memory ran out");
  }
  run_state_free(state);
  archive_close(archive);
  delete picture;
  return status;
}

}  // namespace moxcv
