/*
 * Reads a bitmap or PNG file into RGB pixels, top row first, and compares them with the pixels
 * worked out from the picture words. The two check functions look at decoding errors first, then
 * the size, then the contents, and return the first trouble as text. Bitmap and PNG share one
 * expected result, from bmp_pixels_of; PIC goes through decode_pic and is compared as 15-bit
 * colours from pic_colours_of. Those two index 512 words for each row, so the picture must hold at
 * least 512 x height.
 */
#include "image_check.h"

#include <png.h>

#include <cstring>

#include "pic_decoder.h"

static uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast first because shifting it by 24 as a signed int could reach the sign bit.
  // The caller must know that at + 3 is inside the vector.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

ReadBmp read_bmp(const std::vector<uint8_t>& file) {
  ReadBmp r;
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return r.error = "no BMP signature", r;
  if (le32(file, 2) != file.size()) return r.error = "size field is not the file's size", r;
  uint32_t data = le32(file, 10);
  int32_t w = static_cast<int32_t>(le32(file, 18)), h = static_cast<int32_t>(le32(file, 22));
  if (le32(file, 14) != 40 || (file[26] | file[27] << 8) != 1 || (file[28] | file[29] << 8) != 24 || le32(file, 30) != 0)
    return r.error = "not an uncompressed 24-bit bitmap", r;
  // A negative height means the top row is stored first.
  bool bottom_up = h >= 0;
  if (h < 0) h = -h;
  // Rows are padded to four bytes: a width of 3 takes 9 bytes and a stride of 12.
  size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
  if (data + stride * h > file.size()) return r.error = "pixel data cut short", r;
  r.width = w;
  r.height = h;
  for (int y = 0; y < h; ++y) {
    size_t row = data + stride * static_cast<size_t>(bottom_up ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) r.pixels.push_back({file[row + 3 * x + 2], file[row + 3 * x + 1], file[row + 3 * x]});
  }
  r.ok = true;
  return r;
}

static unsigned red(uint16_t p) { return p & 31; }
static unsigned green(uint16_t p) { return p >> 5 & 31; }
static unsigned blue(uint16_t p) { return p >> 10 & 31; }

std::vector<Rgb> bmp_pixels_of(const std::vector<uint16_t>& picture, int height, bool half, bool full_range) {
  // 16 becomes 128, or 132 in full range.
  auto byte = [&](unsigned c) { return full_range ? 8 * c + c / 4 : 8 * c; };
  std::vector<Rgb> out;
  for (int i = 0; i < 512 * height; i += half ? 2 : 1) {
    uint16_t a = picture[i];
    if (!half) {
      out.push_back({static_cast<uint8_t>(byte(red(a))), static_cast<uint8_t>(byte(green(a))), static_cast<uint8_t>(byte(blue(a)))});
    } else {
      uint16_t b = picture[i + 1];
      // The average is taken after widening, so channels 1 and 2 give (8 + 16) / 2 = 12, a value
      // no single 5-bit channel has.
      out.push_back({static_cast<uint8_t>((byte(red(a)) + byte(red(b))) / 2),
                     static_cast<uint8_t>((byte(green(a)) + byte(green(b))) / 2),
                     static_cast<uint8_t>((byte(blue(a)) + byte(blue(b))) / 2)});
    }
  }
  return out;
}

std::vector<uint16_t> pic_colours_of(const std::vector<uint16_t>& picture, int height, bool half) {
  std::vector<uint16_t> out;
  for (int i = 0; i < 512 * height; i += half ? 2 : 1) {
    // At full width b is a, and averaging leaves each channel unchanged.
    uint16_t a = picture[i], b = half ? picture[i + 1] : a;
    unsigned r = (red(a) + red(b)) / 2, g = (green(a) + green(b)) / 2, bl = (blue(a) + blue(b)) / 2;
    // Red moves up from the low bits: 0x001F becomes 0x03E0.
    out.push_back(static_cast<uint16_t>(g << 10 | r << 5 | bl));
  }
  return out;
}

std::string check_shows(const std::vector<uint8_t>& file, bool pic, bool half, const std::vector<uint16_t>& picture,
                        int height, bool full_range) {
  int width = half ? 256 : 512;
  if (pic) {
    DecodedPic d = decode_pic(file);
    if (!d.ok) return "PIC: " + d.error;
    if (d.width != width || d.height != height)
      return "PIC of " + std::to_string(d.width) + " x " + std::to_string(d.height);
    if (d.colours != pic_colours_of(picture, height, half)) return "PIC colours differ";
    return "";
  }
  ReadBmp b = read_bmp(file);
  if (!b.ok) return "BMP: " + b.error;
  if (b.width != width || b.height != height) return "BMP of " + std::to_string(b.width) + " x " + std::to_string(b.height);
  if (b.pixels != bmp_pixels_of(picture, height, half, full_range)) return "BMP pixels differ";
  return "";
}

ReadBmp read_png(const std::vector<uint8_t>& file) {
  ReadBmp r;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    r.error = std::string("libpng: ") + image.message;
    return r;
  }
  // Noted now because the next line overwrites the format, but returned only after the read has
  // finished and libpng has released the image.
  if (image.format != PNG_FORMAT_RGB) r.error = "not 8-bit RGB";
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    r.error = std::string("libpng: ") + image.message;
    return r;
  }
  if (!r.error.empty()) return r;
  r.width = static_cast<int>(image.width);
  r.height = static_cast<int>(image.height);
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) r.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  r.ok = true;
  return r;
}

std::string check_png_shows(const std::vector<uint8_t>& file, bool half, const std::vector<uint16_t>& picture,
                            int height, bool full_range) {
  ReadBmp p = read_png(file);
  if (!p.ok) return "PNG: " + p.error;
  int width = half ? 256 : 512;
  if (p.width != width || p.height != height) return "PNG of " + std::to_string(p.width) + " x " + std::to_string(p.height);
  if (p.pixels != bmp_pixels_of(picture, height, half, full_range)) return "PNG pixels differ from the bitmap's";
  return "";
}
