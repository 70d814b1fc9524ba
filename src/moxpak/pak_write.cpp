#include "moxpak/pak_write.h"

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

}  // namespace moxcv
