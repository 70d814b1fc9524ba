// make_sample: draws the sample pictures and writes them as an archive.
//
//   make_sample ROOT [--busy | --photo] [--expected DIR]
//
// writes ROOT/mox/pic.pak, laid out like the disc, so that
// MOXCV_DRIVE_D=ROOT moxcv d * finds it. --busy draws busy pictures
// instead (smooth shading under noise on every pixel), --photo photographs
// (soft shading, texture, a little sensor noise); --expected also writes DIR/expNNN.raw, the picture each
// entry should compose to (512 x height pixel words, little-endian).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive/archive_writer.h"
#include "little_endian.h"
#include "sample_pictures.h"
#include "writers/whole_file.h"

// Writes a whole file, or says why it could not.
static bool save(moxcv::OutputFile& out, const std::string& path, const std::vector<uint8_t>& bytes) {
  moxcv::Reason why;
  if (moxcv::write_whole_file(out, path, bytes.data(), bytes.size(), &why) == moxcv::Failure::none) return true;
  std::fprintf(stderr, "make_sample: %s\n", why.text);
  return false;
}

int main(int argc, char** argv) {
  std::string root, expected;
  moxcv_tools::Look look = moxcv_tools::Look::flat;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--busy")) {
      look = moxcv_tools::Look::busy;
    } else if (!std::strcmp(argv[i], "--photo")) {
      look = moxcv_tools::Look::photo;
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
    std::fprintf(stderr, "usage: make_sample ROOT [--busy | --photo] [--expected DIR]\n");
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(root) / "mox", ec);
  if (!expected.empty()) std::filesystem::create_directories(expected, ec);

  std::vector<moxcv::BuildEntry> entries(moxcv::kEntryCount);
  moxcv::OutputFile out;
  size_t decoded = 0;
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    moxcv_tools::SamplePicture pic = moxcv_tools::drawn_picture(n, look);
    decoded += pic.entry.size();
    entries[n].decoded = std::move(pic.entry);
    entries[n].fill = n % 17 == 3 ? 1 + n % 5 : 0;  // a few entries stand behind fill bytes
    if (!expected.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/exp%03d.raw", n);
      std::vector<uint8_t> raw(pic.expected.size() * 2);
      for (size_t i = 0; i < pic.expected.size(); ++i) moxcv::store_u16le(&raw[2 * i], pic.expected[i]);
      if (!save(out, expected + name, raw)) return 1;
    }
  }
  std::vector<uint8_t> archive;
  moxcv::Reason why;
  if (moxcv::build_archive(entries, archive, &why) != moxcv::Failure::none) {
    std::fprintf(stderr, "make_sample: %s\n", why.text);
    return 1;
  }
  std::string path = (std::filesystem::path(root) / "mox" / "pic.pak").string();
  if (!save(out, path, archive)) return 1;
  std::printf("%s: %d entries, %zu bytes decoded, %zu bytes stored (%.1f%%)\n", path.c_str(), moxcv::kEntryCount,
              decoded, archive.size(), 100.0 * archive.size() / decoded);
  return 0;
}
