// Independent readings of our output files, written from the formats, not
// from the writers: a plain BMP reader, and what a file should show for a
// picture of pixel words (as the sample maker drew it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct ReadBmp {
  bool ok = false;
  std::string error;
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // top row first
};

// An uncompressed 24-bit bitmap, either row order.
ReadBmp read_bmp(const std::vector<uint8_t>& file);

// A PNG file read by libpng (a reader that is not ours), as 8-bit RGB.
ReadBmp read_png(const std::vector<uint8_t>& file);

// What the bitmap of a 512-wide picture shows: each channel c as c x 8 (in
// full range, 8c + c / 4, so that 31 is 255); at half width each pair of
// neighbours as the average of their bytes.
std::vector<Rgb> bmp_pixels_of(const std::vector<uint16_t>& picture, int height, bool half, bool full_range = false);

// What the PIC file shows, as 15-bit colours green 14-10, red 9-5, blue
// 4-0: at half width each channel floor((a + b) / 2).
std::vector<uint16_t> pic_colours_of(const std::vector<uint16_t>& picture, int height, bool half);

// Checks that a file of ours shows `picture` (512 x height pixel words):
// an empty string, or what is wrong.
std::string check_shows(const std::vector<uint8_t>& file, bool pic, bool half, const std::vector<uint16_t>& picture,
                        int height, bool full_range = false);
// The same for a PNG file, which must show exactly the bitmap's bytes.
std::string check_png_shows(const std::vector<uint8_t>& file, bool half, const std::vector<uint16_t>& picture,
                            int height, bool full_range = false);
