/*
 * Checks for fuzz targets that call std::abort on the first broken rule, so returning means every
 * check held. At each width a picture goes through the BMP and PIC writers; the PIC bytes are
 * decoded, compared with the converted picture, and then matched against the plain and portable
 * encoders.
 */
#include "fuzz_checks.h"

#include <cstdlib>
#include <memory>

#include "pic_decoder.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"

void check_message(const std::string& message) {
  // The first newline must also be the last character, so "a\nb\n" aborts.
  if (message.empty() || message.back() != '\n' || message.find('\n') != message.size() - 1) std::abort();
}

void check_picture_writers(const moxcv::Picture& picture) {
  if (picture.width != 512 || picture.height < 0 || picture.height > moxcv::kPictureRows) std::abort();
  for (int half : {0, 1}) {
    moxcv::ByteSink bmp;
    moxcv::encode_bmp(picture, half, bmp);
    // Rows of 1536 or 768 bytes are already multiples of 4, so no padding is counted: 512 x 400
    // gives 614454.
    size_t want = 54 + 3 * static_cast<size_t>(half ? 256 : 512) * picture.height;
    if (bmp.bytes.size() != want) std::abort();

    static moxcv::Picture* work = new moxcv::Picture;
    static moxcv::Picture* expect = new moxcv::Picture;
    *expect = picture;
    moxcv::convert_to_grb(*expect, half);
    // The fast conversion gives the plain one's words.
    *work = picture;
    moxcv::convert_to_grb_plain(*work, half);
    for (int i = 0; i < work->width * work->height; ++i)
      if (work->pixels[i] != expect->pixels[i]) std::abort();
    *work = picture;
    moxcv::ByteSink pic;
    // Needs the fresh copy above, since the conversion check left converted words in *work.
    moxcv::encode_pic(*work, half, pic);
    if ((pic.bytes.size() - 13) % 4 != 0) std::abort();
    DecodedPic back = decode_pic(pic.bytes);
    if (!back.ok || back.width != expect->width || back.height != expect->height) std::abort();
    // Decoded colours have 15 bits, so the lowest bit of each converted word is dropped before
    // comparing.
    for (int i = 0; i < back.width * back.height; ++i)
      if (back.colours[i] != expect->pixels[i] >> 1) std::abort();
    // The fast encoder writes what the plain one writes.
    *work = picture;
    moxcv::ByteSink plain;
    moxcv::encode_pic_plain(*work, half, plain);
    if (plain.bytes != pic.bytes) std::abort();
    // And so does the portable build of the fast one, where encode_pic is
    // the BMI2 build.
    *work = picture;
    moxcv::ByteSink portable;
    moxcv::encode_pic_portable(*work, half, portable);
    if (portable.bytes != pic.bytes) std::abort();
  }
}
