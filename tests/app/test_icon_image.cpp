// The icon's first image as the window draws it: colours, mask, alpha, PNG entries.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>

#include "app/icon_image.h"
#include "app_testing.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "support/testing.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::vector<uint8_t> IconFile(const std::vector<uint8_t>& Entry, int W, int H) {
  std::vector<uint8_t> d;
  PutU16LE(d, 0);
  PutU16LE(d, 1);
  PutU16LE(d, 1);
  d.push_back(static_cast<uint8_t>(W));
  d.push_back(static_cast<uint8_t>(H));
  d.push_back(0);
  d.push_back(0);
  PutU16LE(d, 1);
  PutU16LE(d, 24);
  PutU32LE(d, static_cast<uint32_t>(Entry.size()));
  PutU32LE(d, 22);
  d.insert(d.end(), Entry.begin(), Entry.end());
  return d;
}

// 2 x 2, 24 bits: top row red, green; bottom row blue, white; the mask hides the
// bottom-right pixel.
std::vector<uint8_t> Dib24WithMask() {
  std::vector<uint8_t> d;
  PutU32LE(d, 40);
  PutU32LE(d, 2);
  PutU32LE(d, 4);  // colour rows and mask
  PutU16LE(d, 1);
  PutU16LE(d, 24);
  for (int i = 0; i < 6; ++i) PutU32LE(d, 0);
  const uint8_t rows[] = {255, 0, 0,   255, 255, 255, 0, 0,   // bottom: blue, white
                          0,   0, 255, 0,   255, 0,   0, 0};  // top: red, green
  d.insert(d.end(), rows, rows + sizeof rows);
  const uint8_t mask[] = {0x40, 0, 0, 0, 0x00, 0, 0, 0};  // bottom row: second pixel masked
  d.insert(d.end(), mask, mask + sizeof mask);
  return d;
}

TEST(IconImage, DibEntryWithItsMask) {
  const auto file = IconFile(Dib24WithMask(), 2, 2);
  QImage img = FirstIconImage(file.data(), file.size());
  ASSERT_EQ(img.size(), QSize(2, 2));
  EXPECT_EQ(img.pixel(0, 0), qRgba(255, 0, 0, 255));
  EXPECT_EQ(img.pixel(1, 0), qRgba(0, 255, 0, 255));
  EXPECT_EQ(img.pixel(0, 1), qRgba(0, 0, 255, 255));
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
}

TEST(IconImage, PngEntry) {
  app_testing::TestApplication();  // Qt's PNG writer needs the application
  QImage src(3, 2, QImage::Format_ARGB32);
  src.fill(qRgba(10, 20, 30, 255));
  src.setPixel(2, 1, qRgba(0, 0, 0, 0));
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  ASSERT_TRUE(src.save(&buf, "PNG"));
  const auto file = IconFile(std::vector<uint8_t>(png.begin(), png.end()), 3, 2);
  QImage img = FirstIconImage(file.data(), file.size());
  ASSERT_EQ(img.size(), QSize(3, 2));
  EXPECT_EQ(img.pixel(0, 0), qRgba(10, 20, 30, 255));
  EXPECT_EQ(qAlpha(img.pixel(2, 1)), 0);
}

TEST(IconImage, DamagedEntriesGiveNoImage) {
  auto dib = Dib24WithMask();
  struct TCase {
    const char* What;
    std::vector<uint8_t> File;
  } cases[] = {
      {"entry past the end",
       [&] {
         auto f = IconFile(dib, 2, 2);
         f.resize(f.size() - 20);
         return f;
       }()},
      {"colour rows cut",
       [&] {
         auto d = dib;
         d.resize(40 + 8);
         return IconFile(d, 2, 2);
       }()},
      {"huge size",
       [&] {
         auto d = dib;
         PutU32LE(d, 0);
         d[4] = 0xFF;
         d[5] = 0xFF;
         d[6] = 0xFF;
         d[7] = 0x7F;
         return IconFile(d, 2, 2);
       }()},
      {"no directory", std::vector<uint8_t>(10, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_TRUE(FirstIconImage(c.File.data(), c.File.size()).isNull());
  }
}

TEST(IconImage, RealWorldIcons) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus beside the source tree";
  int n = 0;
  for (const auto& f : fs::directory_iterator(*corpus / "ico")) {
    SCOPED_TRACE(f.path().string());
    TIcon icon;
    try {
      icon.LoadFromFile(f.path().string());
    } catch (const Exception&) {
      continue;  // refused by the icon graphic itself
    }
    QImage img = FirstIconImage(icon);
    if (f.path().filename() == "decompression_bomb.ico" || f.path().filename() == "hopper_unexpected.ico") {
      // The DIB's own size is what is drawn, when it can be drawn at all.
      continue;
    }
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), icon.Width());
    EXPECT_EQ(img.height(), icon.Height());
    ++n;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
