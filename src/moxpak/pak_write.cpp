#include "moxpak/pak_write.h"

#include <filesystem>

#include "writers/whole_file.h"

namespace moxcv {

int pak_write_file(OutputFile& out, const std::string& name, const uint8_t* bytes, size_t size, PakOutput io) {
  out.whole_only = true;
  Reason why;
  if (write_whole_file(out, name, bytes, size, &why) != Failure::none) {
    std::fprintf(io.err, "moxpak: %s\n", why.text);
    return 1;
  }
  if (out.left_links)
    std::fprintf(io.err, "moxpak: %s had other hard links; they still name the old file\n", name.c_str());
  return 0;
}

int pak_write_pieces(OutputFile& out, const std::string& name,
                     const std::vector<std::pair<const uint8_t*, size_t>>& pieces, PakOutput io) {
  out.whole_only = true;
  Reason why;
  Failure f = output_create(out, name);
  if (f == Failure::none) {
    for (const auto& [bytes, size] : pieces)
      if (size != 0) sink_put(out.sink, bytes, size);
    f = output_commit(out);
  }
  if (f != Failure::none) {
    if (f != Failure::interrupted) output_reason(out, &why);
    std::fprintf(io.err, "moxpak: %s\n", f == Failure::interrupted ? "interrupted" : why.text);
    return 1;
  }
  if (out.left_links)
    std::fprintf(io.err, "moxpak: %s had other hard links; they still name the old file\n", name.c_str());
  return 0;
}

int pak_make_directory(const char* dir, PakOutput io) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec && std::filesystem::is_directory(dir, ec)) return 0;
  std::fprintf(io.err, "moxpak: cannot make the directory %s: %s\n", dir,
               ec ? ec.message().c_str() : "a file of that name is in the way");
  return 1;
}

}  // namespace moxcv
