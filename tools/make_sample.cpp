// make_sample: draws the sample pictures and writes them as an archive.
//
//   make_sample ROOT [--busy] [--expected DIR]
//
// writes ROOT/mox/pic.pak, laid out like the disc, so that
// MOXCV_DRIVE_D=ROOT moxcv d * finds it. --busy draws photograph-like
// pictures instead; --expected also writes DIR/expNNN.raw, the picture each
// entry should compose to (512 x height pixel words, little-endian).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive_builder.h"
#include "file_io.h"
#include "sample_pictures.h"

int main(int argc, char** argv) {
  std::string root, expected;
  bool busy = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--busy")) {
      busy = true;
    } else if (!std::strcmp(argv[i], "--expected") && i + 1 < argc) {
      expected = argv[++i];
    } else if (root.empty() && argv[i][0] != '-') {
      root = argv[i];
    } else {
      root.clear();
      break;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: make_sample ROOT [--busy] [--expected DIR]\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(root) / "mox", ec);
  if (!expected.empty()) std::filesystem::create_directories(expected, ec);

  std::vector<moxcv_tools::BuildEntry> entries(moxcv_tools::kSlots);
  size_t decoded = 0;
  for (int n = 0; n < moxcv_tools::kSlots; ++n) {
    moxcv_tools::SamplePicture pic = busy ? moxcv_tools::busy_picture(n) : moxcv_tools::sample_picture(n);
    decoded += pic.entry.size();
    entries[n].decoded = std::move(pic.entry);
    entries[n].fill = n % 17 == 3 ? 1 + n % 5 : 0;  // a few entries stand behind fill bytes
    if (!expected.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/exp%03d.raw", n);
      std::vector<uint8_t> raw(pic.expected.size() * 2);
      std::memcpy(raw.data(), pic.expected.data(), raw.size());
      if (!moxcv_tools::write_file(expected + name, raw)) {
        std::fprintf(stderr, "make_sample: cannot write %s%s\n", expected.c_str(), name);
        return 1;
      }
    }
  }
  std::vector<uint8_t> archive = moxcv_tools::build_archive(entries);
  std::string path = (std::filesystem::path(root) / "mox" / "pic.pak").string();
  if (!moxcv_tools::write_file(path, archive)) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s: %d entries, %zu bytes decoded, %zu bytes stored (%.1f%%)\n", path.c_str(), moxcv_tools::kSlots,
              decoded, archive.size(), 100.0 * archive.size() / decoded);
  return 0;
}
