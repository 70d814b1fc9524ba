// Arbitrary bytes as a picture to put back: byte 0 gives the height the
// reader expects (0 to 16 rows of 512), the rest is the PNG, BMP or PIC
// file. The reader must stay inside the file and give a picture of exactly
// that size or a failure with a reason; a PNG read with the fast rows and
// with the plain ones must come out the same.
#include <cstdlib>
#include <vector>

#include "readers/picture_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t height = data[0] % 17;
  std::vector<uint8_t> file(data + 1, data + size);  // exactly its length, so any overread is caught
  moxcv::ReadPicture picture;
  moxcv::Reason why;
  moxcv::Failure f = moxcv::read_picture(file.data(), file.size(), 512, height, picture, &why);
  if (f == moxcv::Failure::none) {
    if (picture.width != 512 || picture.height != height || picture.pixels.size() != 512u * height) std::abort();
    for (uint16_t p : picture.pixels)
      if (p & 0x8000) std::abort();
  } else if (why.text[0] == 0) {
    std::abort();  // a failure always says why
  }
  if (file.size() >= 8 && file[0] == 0x89 && file[1] == 'P') {
    moxcv::ReadPicture plain;
    moxcv::Reason plain_why;
    moxcv::Failure g = moxcv::read_png(file.data(), file.size(), 512, height, plain, &plain_why, true);
    if (g != f) std::abort();
    if (f == moxcv::Failure::none && (plain.pixels != picture.pixels || plain.rounded != picture.rounded)) std::abort();
  }
  return 0;
}
