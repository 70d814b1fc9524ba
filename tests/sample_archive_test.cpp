// The whole sample archive, every entry: what we compose is the picture that
// was drawn, and every PIC file we write decodes back to it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "archive/entry.h"
#include "archive_fixture.h"
#include "compose/compose.h"
#include "image_check.h"
#include "sample_pictures.h"
#include "writers/bmp_writer.h"
#include "writers/pic_writer.h"
#include "writers/png_writer.h"

namespace {

struct SampleArchive {
  std::vector<moxcv_tools::SamplePicture> pictures;
  std::vector<uint8_t> bytes;
  SampleArchive() {
    std::vector<moxcv::BuildEntry> entries(moxcv::kEntryCount);
    for (int n = 0; n < moxcv::kEntryCount; ++n) {
      pictures.push_back(moxcv_tools::sample_picture(n));
      entries[n].decoded = pictures.back().entry;
      entries[n].fill = n % 11 == 5 ? 2 : 0;
    }
    bytes = moxcv_testing::build_archive(entries);
  }
};

const SampleArchive& sample() {
  static const SampleArchive archive;
  return archive;
}

void compose(int n, moxcv::Picture& picture) {
  moxcv::ArchiveFile file;
  moxcv::archive_attach_memory(file, sample().bytes.data(), sample().bytes.size());
  moxcv::DecodedEntry entry;
  std::vector<uint8_t> input;
  ASSERT_EQ(moxcv::decode_entry(file, n, entry, input), moxcv::Failure::none);
  moxcv::archive_close(file);
  ASSERT_EQ(entry.size, sample().pictures[n].entry.size());
  moxcv::compose_entry(n, entry, picture);
}

}  // namespace

TEST(SampleArchive, EveryEntryComposesToItsPicture) {
  auto picture = std::make_unique<moxcv::Picture>();
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    compose(n, *picture);
    const moxcv_tools::SamplePicture& want = sample().pictures[n];
    ASSERT_EQ(picture->width, 512) << n;
    ASSERT_EQ(picture->height, want.height) << n;
    ASSERT_TRUE(std::equal(want.expected.begin(), want.expected.end(), picture->pixels)) << "entry " << n;
  }
}

// Every file, at both widths, read back by the tests' own PIC decoder and
// BMP reader and by libpng, shows what the sample maker drew.
TEST(SampleArchive, EveryFileShowsTheDrawnPicture) {
  auto picture = std::make_unique<moxcv::Picture>();
  for (int n = 0; n < moxcv::kEntryCount; ++n) {
    const moxcv_tools::SamplePicture& want = sample().pictures[n];
    for (bool pic : {false, true}) {
      for (int half : {0, 1}) {
        compose(n, *picture);
        moxcv::ByteSink sink;
        if (pic)
          moxcv::encode_pic(*picture, half, sink);
        else
          moxcv::encode_bmp(*picture, half, sink);
        ASSERT_EQ(check_shows(sink.bytes, pic, half, want.expected, want.height), "")
            << "entry " << n << (pic ? " PIC" : " BMP") << " half " << half;
      }
    }
    for (int half : {0, 1}) {
      compose(n, *picture);
      moxcv::ByteSink sink;
      ASSERT_TRUE(moxcv::encode_png(*picture, half, sink));
      ASSERT_EQ(check_png_shows(sink.bytes, half, want.expected, want.height), "") << "entry " << n << " PNG half " << half;
    }
  }
}

// The photograph-like sample's first entries (full-screen and tiled) as
// PNG, read back by libpng: noise on every pixel, the hardest rows.
TEST(SampleArchive, BusyPicturesAsPngReadByLibpng) {
  auto picture = std::make_unique<moxcv::Picture>();
  for (int n = 0; n < 12; ++n) {
    moxcv_tools::SamplePicture want = moxcv_tools::busy_picture(n);
    moxcv::DecodedEntry entry;
    entry.bytes.reset(new uint8_t[want.entry.size()]);
    entry.size = static_cast<uint32_t>(want.entry.size());
    std::memcpy(entry.bytes.get(), want.entry.data(), want.entry.size());
    for (int half : {0, 1}) {
      moxcv::compose_entry(n, entry, *picture);
      moxcv::ByteSink sink;
      ASSERT_TRUE(moxcv::encode_png(*picture, half, sink));
      ASSERT_EQ(check_png_shows(sink.bytes, half, want.expected, want.height), "") << "busy entry " << n << " half " << half;
    }
  }
}
