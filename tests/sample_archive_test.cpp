// The whole sample archive, every entry: what we compose is the picture that
// was drawn, and every PIC file we write decodes back to it.
#include <gtest/gtest.h>

#include <memory>

#include "archive/entry.h"
#include "archive_builder.h"
#include "compose/compose.h"
#include "pic_decoder.h"
#include "sample_pictures.h"
#include "writers/pic_writer.h"

namespace {

struct SampleArchive {
  std::vector<moxcv_tools::SamplePicture> pictures;
  std::vector<uint8_t> bytes;
  SampleArchive() {
    std::vector<moxcv_tools::BuildEntry> entries(moxcv_tools::kSlots);
    for (int n = 0; n < moxcv_tools::kSlots; ++n) {
      pictures.push_back(moxcv_tools::sample_picture(n));
      entries[n].decoded = pictures.back().entry;
      entries[n].fill = n % 11 == 5 ? 2 : 0;
    }
    bytes = moxcv_tools::build_archive(entries);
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
  if (n < 10)
    moxcv::compose_full_screen(entry, picture);
  else
    moxcv::compose_tiled(entry, picture);
}

}  // namespace

TEST(SampleArchive, EveryEntryComposesToItsPicture) {
  auto picture = std::make_unique<moxcv::Picture>();
  for (int n = 0; n < moxcv_tools::kSlots; ++n) {
    compose(n, *picture);
    const moxcv_tools::SamplePicture& want = sample().pictures[n];
    ASSERT_EQ(picture->width, 512) << n;
    ASSERT_EQ(picture->height, want.height) << n;
    ASSERT_TRUE(std::equal(want.expected.begin(), want.expected.end(), picture->pixels)) << "entry " << n;
  }
}

TEST(SampleArchive, EveryPicFileDecodesBackAtBothWidths) {
  auto picture = std::make_unique<moxcv::Picture>();
  auto expect = std::make_unique<moxcv::Picture>();
  for (int n = 0; n < moxcv_tools::kSlots; ++n) {
    for (int half : {0, 1}) {
      compose(n, *picture);
      *expect = *picture;
      moxcv::convert_to_grb(*expect, half);
      moxcv::ByteSink sink;
      moxcv::encode_pic(*picture, half, sink);
      DecodedPic back = decode_pic(sink.bytes);
      ASSERT_TRUE(back.ok) << "entry " << n << " half " << half << ": " << back.error;
      ASSERT_EQ(back.width, expect->width);
      ASSERT_EQ(back.height, expect->height);
      for (int i = 0; i < back.width * back.height; ++i)
        ASSERT_EQ(back.colours[i], expect->pixels[i] >> 1) << "entry " << n << " half " << half << " pixel " << i;
    }
  }
}
