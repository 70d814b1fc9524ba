#include "driver/conversion.h"

#include <memory>
#include <new>

#include "compose/compose.h"
#include "driver/drive_path.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"

namespace moxcv {

std::string output_name_for(int32_t n) {
  std::string name = "mox000.";
  name[3] = static_cast<char>('0' + n / 100);
  name[4] = static_cast<char>('0' + n % 100 / 10);
  name[5] = static_cast<char>('0' + n % 10);
  return name;
}

Failure load_picture(ArchiveFile& archive, int32_t n, RunState& state) {
  if (Failure f = decode_entry(archive, n, state.entry, state.input); f != Failure::none) return f;
  if (n < 10)
    compose_full_screen(state.entry, *state.picture);
  else
    compose_tiled(state.entry, *state.picture);
  return Failure::none;
}

Failure convert_entry(ArchiveFile& archive, int32_t n, const Options& options, RunState& state,
                      std::string& output_name) {
  Failure f = load_picture(archive, n, state);
  if (f == Failure::none) {
    output_name = output_name_for(n);
    f = options.pic ? write_pic(*state.picture, options.half, output_name)
                    : write_bmp(*state.picture, options.half, output_name);
  }
  state.entry.size = 0;  // done with this entry; its block serves the next
  return f;
}

static int fail(std::FILE* out, Failure failure, const std::string& subject) {
  std::fputs(failure_message(failure, subject).c_str(), out);
  std::fflush(out);
  return 1;
}

int run_moxcv(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  if (Failure f = parse_command_line(argc, argv, options); f != Failure::none) return fail(out, f, "");

  std::unique_ptr<Picture> picture(new (std::nothrow) Picture);
  if (!picture) return fail(out, Failure::no_memory, "");

  std::string path = archive_path(options.drive);
  std::vector<std::string> tried;
  ArchiveFile archive;
  std::FILE* file = open_archive(options.drive, path, tried);
  if (!file) {
    if (!tried.empty()) {
      std::string line = "moxcv: no archive at";
      for (size_t i = 0; i < tried.size(); ++i) line += (i ? ", " : " ") + tried[i];
      std::fprintf(err, "%s\n", line.c_str());
    }
    return fail(out, Failure::file_open, path);
  }
  if (!archive_attach(archive, file)) {
    archive_close(archive);
    return fail(out, Failure::file_read, path);
  }

  RunState state;
  state.picture = picture.get();
  for (int32_t n = options.first; n <= options.last; ++n) {
    std::fprintf(out, "%3d\r", options.last - n);
    std::fflush(out);
    std::string output_name;
    Failure f = convert_entry(archive, n, options, state, output_name);
    if (f != Failure::none) {
      archive_close(archive);
      return fail(out, f, f == Failure::file_read ? path : output_name);
    }
  }
  std::fputs("\ncompleted.\n", out);
  std::fflush(out);
  archive_close(archive);
  return 0;
}

}  // namespace moxcv
