#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/readers/autodesk.h"
#include "platform/exceptions.h"
#include "platform/pixelrows.h"
#include "support/testing.h"

using testing_support::CorpusDir;
using testing_support::LoadError;
using testing_support::PutU16LE;
using testing_support::ReadFileBytes;
using testing_support::ScanLineBytes;

namespace {

constexpr const char* kOldStyleOnly = "Cannot load image. Only old style Autodesk images are supported.";

// An old-style CEL: header, palette entry i = (i % 64, 63 - i % 64, 7), pixels x + 10 y.
std::vector<uint8_t> BuildCel(int w, int h, uint16_t signature = 0x9119, uint8_t bits = 8, uint8_t compression = 0) {
  std::vector<uint8_t> d;
  PutU16LE(d, signature);
  PutU16LE(d, uint16_t(w));
  PutU16LE(d, uint16_t(h));
  PutU16LE(d, 3);  // x position
  PutU16LE(d, 4);  // y position
  d.push_back(bits);
  d.push_back(compression);
  d.resize(32, 0);
  for (int i = 0; i < 256; ++i) d.insert(d.end(), {uint8_t(i % 64), uint8_t(63 - i % 64), 7});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.push_back(uint8_t(x + 10 * y));
  return d;
}

}  // namespace

TEST(AutodeskReader, OldStylePictureWithSixBitPalette) {
  // Compression and bit depth in the header change nothing.
  for (auto d : {BuildCel(3, 2), BuildCel(3, 2, 0x9119, 4, 1)}) {
    TAutodeskGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    EXPECT_EQ(g.Width(), 3);
    EXPECT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_NE(g.Palette(), nullptr);
    ASSERT_EQ(g.Palette()->Count(), 256);
    const TPaletteEntry& e63 = g.Palette()->Entry(63);
    EXPECT_EQ(e63.peRed, 255);  // 6-bit levels widen by replication: 63 is 255
    EXPECT_EQ(e63.peGreen, 0);
    EXPECT_EQ(e63.peBlue, 28);
    EXPECT_EQ(g.Palette()->Entry(1).peRed, 4);
    EXPECT_EQ(g.ScanLine(0)[2], 2);
    EXPECT_EQ(g.ScanLine(1)[0], 10);  // rows top to bottom
    EXPECT_EQ(g.PixelColor(1, 1), RGBColor(44, 211, 28));
  }
}

TEST(AutodeskReader, PaletteBitsAboveTheSixthAreDropped) {
  std::vector<uint8_t> d = BuildCel(1, 1);
  d[32] = 0x7F;      // entry 0 red: 63 plus a stray bit
  d[32 + 1] = 0x41;  // entry 0 green: 1 plus a stray bit
  TAutodeskGraphic g;
  ASSERT_EQ(LoadError(g, d), "");
  EXPECT_EQ(g.Palette()->Entry(0).peRed, 255);
  EXPECT_EQ(g.Palette()->Entry(0).peGreen, 4);
}

TEST(AutodeskReader, RejectsOtherSignaturesAndKeepsTheBitmap) {
  for (uint16_t sig : {uint16_t(0x1234), uint16_t(0xAF12), uint16_t(0x1991), uint16_t(0)}) {
    TAutodeskGraphic g;
    g.SetPixelFormat(TPixelFormat::pf24bit);
    g.SetSize(2, 2);
    g.Canvas().SetPixel(0, 0, RGBColor(1, 2, 3));
    EXPECT_EQ(LoadError(g, BuildCel(3, 2, sig)), kOldStyleOnly) << sig;
    EXPECT_EQ(g.Width(), 2);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(1, 2, 3));
  }
  TAutodeskGraphic g;
  EXPECT_EQ(LoadError(g, {}), kOldStyleOnly);
  EXPECT_EQ(LoadError(g, {0x19}), kOldStyleOnly);
}

TEST(AutodeskReader, ShortFilesLoadWithoutError) {
  {
    // Cut inside the pixels: the missing rows keep the new bitmap's white.
    std::vector<uint8_t> d = BuildCel(4, 3);
    d.resize(800 + 4 + 2);
    TAutodeskGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    EXPECT_EQ(g.Height(), 3);
    EXPECT_EQ(g.ScanLine(0)[3], 3);
    EXPECT_EQ(g.ScanLine(1)[1], 11);
    TColor white = g.PixelColor(0, 2);
    EXPECT_EQ(white, g.PixelColor(3, 2));
    EXPECT_EQ(white, g.PixelColor(2, 1));
  }
  {
    // Cut inside the palette: missing entries are black.
    std::vector<uint8_t> d = BuildCel(2, 2);
    d.resize(32 + 3 * 10 + 1);
    TAutodeskGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    ASSERT_NE(g.Palette(), nullptr);
    EXPECT_EQ(g.Palette()->Entry(9).peGreen, Widen6(63 - 9));
    EXPECT_EQ(g.Palette()->Entry(10).peRed, 40);
    EXPECT_EQ(g.Palette()->Entry(10).peGreen, 0);
    EXPECT_EQ(g.Palette()->Entry(200).peRed, 0);
  }
  {
    // A header alone: size and palette set, no error; the pixel cap applies.
    std::vector<uint8_t> d = BuildCel(0, 0);
    d[2] = d[3] = d[4] = d[5] = 0xFF;
    d.resize(32);
    TAutodeskGraphic g;
    EXPECT_EQ(LoadError(g, d), "Image trop grande (65535 x 65535)");
  }
}

TEST(AutodeskReader, CorpusFiles) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // No independent decoder reads these files; the pixels are the file's bytes and
  // the palette its 6-bit values widened.
  for (const char* name : {"CRSHAIR.CEL", "ZIN.CEL", "ZOUT.CEL"}) {
    std::vector<uint8_t> d = ReadFileBytes((*corpus / "cel" / name).string());
    TAutodeskGraphic g;
    ASSERT_EQ(LoadError(g, d), "") << name;
    int w = d[2] | (d[3] << 8), h = d[4] | (d[5] << 8);
    ASSERT_EQ(g.Width(), w);
    ASSERT_EQ(g.Height(), h);
    ASSERT_EQ(d.size(), size_t(800 + w * h)) << name;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(g.Palette()->Entry(i).peBlue, Widen6(d[32 + 3 * i + 2] & 63));
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(ScanLineBytes(g, y, size_t(w)),
                std::vector<uint8_t>(d.begin() + 800 + y * w, d.begin() + 800 + (y + 1) * w))
          << name << " row " << y;
  }
  // Later-style Animator files and a Softimage picture under the same extension.
  for (const char* name : {"A4.pic", "LOGO.CEL", "PIC.pic", "SUN.CEL", "TEST.CEL"}) {
    TAutodeskGraphic g;
    EXPECT_EQ(LoadError(g, ReadFileBytes((*corpus / "cel" / name).string())), kOldStyleOnly) << name;
    EXPECT_TRUE(g.Empty());
  }
}
