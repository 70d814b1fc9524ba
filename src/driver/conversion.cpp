#include "driver/conversion.h"

#include <cstring>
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
  if (Failure f = decode_entry(archive, n, state.entry, state.input); f != Failure::none) {
    state.composed_offset = DecodedEntry::kNoEntry;
    return f;
  }
  bool full_screen = n < 10;
  if (state.entry.offset == state.composed_offset && full_screen == state.composed_full_screen) return Failure::none;
  if (full_screen)
    compose_full_screen(state.entry, *state.picture);
  else
    compose_tiled(state.entry, *state.picture);
  state.composed_offset = state.entry.offset;
  state.composed_full_screen = full_screen;
  return Failure::none;
}

Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, RunState& state,
                      std::string& output_name) {
  if (Failure f = load_picture(archive, n, state); f != Failure::none) return f;
  output_name = output_name_for(n);
  if (!options.pic) return write_bmp(*state.picture, options.half, output_name, state.out);
  // The encoder works in place: give it a copy, so the picture can serve
  // the next slot if that shares the entry.
  if (!state.scratch) state.scratch = new (std::nothrow) Picture;
  if (!state.scratch) return Failure::no_memory;
  const Picture& p = *state.picture;
  state.scratch->width = p.width;
  state.scratch->height = p.height;
  std::memcpy(state.scratch->pixels, p.pixels, sizeof(uint16_t) * static_cast<size_t>(p.width) * p.height);
  return write_pic(*state.scratch, options.half, output_name, state.out);
}

static int fail(std::FILE* out, Failure failure, const std::string& subject) {
  if (failure == Failure::interrupted) unfinished_exit_interrupted();
  put_failure(out, failure, subject.c_str());
  std::fflush(out);
  return 1;
}

// The run proper; memory running out anywhere in it comes back as an
// exception that run_moxcv turns into the message.
static int run(const Options& options, Picture& picture, ArchiveFile& archive, RunState& state, std::FILE* out,
               std::FILE* err) {
  std::string path = archive_path(options.drive);
  std::vector<std::string> tried;
  int fd = -1;
  if (Failure f = open_archive(options.drive, path, tried, fd); f != Failure::none) {
    if (f == Failure::file_open && !tried.empty()) {
      std::fputs("moxcv: no archive at", err);
      for (size_t i = 0; i < tried.size(); ++i) {
        std::fputs(i ? ", " : " ", err);
        std::fputs(tried[i].c_str(), err);
      }
      std::fputs("\n", err);
    }
    return fail(out, f, path);
  }
  if (!archive_attach(archive, fd)) return fail(out, Failure::file_read, path);

  state.picture = &picture;
  std::string output_name;
  output_name.reserve(16);
  for (int32_t n = options.first; n <= options.last; ++n) {
    std::fprintf(out, "%3d\r", options.last - n);
    std::fflush(out);
    if (unfinished_interrupted()) unfinished_exit_interrupted();
    Failure f = convert_entry(archive, n, options, state, output_name);
    if (f != Failure::none) return fail(out, f, f == Failure::file_read ? path : output_name);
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
    if (Failure f = parse_command_line(argc, argv, options); f != Failure::none) {
      status = fail(out, f, "");
    } else if (!(picture = new (std::nothrow) Picture)) {
      status = fail(out, Failure::no_memory, "");
    } else {
      status = run(options, *picture, archive, state, out, err);
    }
  } catch (...) {
    // Only memory can run out here: no other exception is thrown.
    run_state_free(state);
    status = fail(out, Failure::no_memory, "");
  }
  run_state_free(state);
  archive_close(archive);
  delete picture;
  return status;
}

}  // namespace moxcv
