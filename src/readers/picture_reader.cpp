/*
 * Sends a file to the BMP, PIC or PNG reader by its first bytes, and holds two helpers those
 * readers share: one sizes the pixel buffer once the dimensions match, the other makes a refusal a
 * single return expression.
 */
#include "readers/picture_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace moxcv {

Failure picture_start(ReadPicture& picture, int32_t width, int32_t height, Reason* why) {
  try {
    // Both sides are widened before multiplying, so the product is not formed in 32-bit int;
    // assign also clears pixels left from an earlier read.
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

Failure refused(Reason* why, const char* format, ...) {
  if (why) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(why->text, sizeof why->text, format, args);
    va_end(args);
  }
  return Failure::file_read;
}

// The signature picks the format.
Failure read_picture(const uint8_t* bytes, size_t size, int32_t width, int32_t height, ReadPicture& picture,
                     Reason* why) {
  // A file refused before its size is read then reports 0 x 0, not an earlier file's size.
  picture.found_width = picture.found_height = 0;
  if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return read_bmp(bytes, size, width, height, picture, why);
  if (size >= 3 && bytes[0] == 'P' && bytes[1] == 'I' && bytes[2] == 'C')
    return read_pic(bytes, size, width, height, picture, why);
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::equal(png, png + 8, bytes)) return read_png(bytes, size, width, height, picture, why);
  return refused(why, "neither a PNG, a BMP nor a PIC file");
}

}  // namespace moxcv
