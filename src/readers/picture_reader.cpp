#include "readers/picture_reader.h"

namespace moxcv {

Failure picture_start(ReadPicture& picture, int32_t width, int32_t height, Reason* why) {
  try {
    picture.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (...) {
    set_reason(why, "no memory for the picture");
    return Failure::no_memory;
  }
  picture.width = width;
  picture.height = height;
  picture.rounded = 0;
  return Failure::none;
}

// The signature picks the format.
Failure read_picture(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                     Reason* why) {
  if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return read_bmp(bytes, size, width, height, picture, why);
  if (size >= 3 && bytes[0] == 'P' && bytes[1] == 'I' && bytes[2] == 'C')
    return read_pic(bytes, size, width, height, picture, why);
  set_reason(why, "neither a BMP nor a PIC file");
  return Failure::file_read;
}

}  // namespace moxcv
