// The icon's first image as the window draws it: colours, mask, alpha, PNG entries.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstring>
#include <filesystem>

#include "app/icon_image.h"
#include "app_testing.h"
#include "export/exporter.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/picture.h"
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

// ---- The exports of an icon: the image the window draws, laid over white ----

namespace {

// A 32-bit entry whose alpha goes from clear to opaque, colours everywhere.
std::vector<uint8_t> Dib32WithAlpha(int W, int H) {
  std::vector<uint8_t> d;
  PutU32LE(d, 40);
  PutU32LE(d, uint32_t(W));
  PutU32LE(d, uint32_t(2 * H));
  PutU16LE(d, 1);
  PutU16LE(d, 32);
  for (int i = 0; i < 6; ++i) PutU32LE(d, 0);
  for (int y = H - 1; y >= 0; --y)
    for (int x = 0; x < W; ++x)
      d.insert(d.end(),
               {uint8_t(x * 40), uint8_t(y * 50), uint8_t(200 - x * 10), uint8_t((x + y * W) * 255 / (W * H - 1))});
  for (int y = 0; y < H; ++y) PutU32LE(d, 0xFFFFFFFF);  // a mask that alpha overrides
  return d;
}

// An 8-bit entry under a palette of its own, with a mask hiding the odd pixels.
std::vector<uint8_t> Dib8WithMask(int W, int H) {
  std::vector<uint8_t> d;
  PutU32LE(d, 40);
  PutU32LE(d, uint32_t(W));
  PutU32LE(d, uint32_t(2 * H));
  PutU16LE(d, 1);
  PutU16LE(d, 8);
  for (int i = 0; i < 4; ++i) PutU32LE(d, 0);
  PutU32LE(d, 16);  // colours used
  PutU32LE(d, 0);
  for (int i = 0; i < 16; ++i) d.insert(d.end(), {uint8_t(i * 16), uint8_t(255 - i * 8), uint8_t(i * 3), 0});
  const int stride = (W + 3) / 4 * 4;
  for (int y = H - 1; y >= 0; --y)
    for (int x = 0; x < stride; ++x) d.push_back(uint8_t(x < W ? (x + y) % 16 : 0));
  for (int y = H - 1; y >= 0; --y) {
    uint8_t row[4] = {};
    for (int x = 0; x < W; ++x)
      if ((x + y) % 2) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    d.insert(d.end(), row, row + 4);
  }
  return d;
}

uint8_t OverWhite(int V, int A) { return uint8_t((V * A + 255 * (255 - A) + 127) / 255); }

// The three bands of the drawn image over white.
void DrawnBands(const QImage& Image, std::string (&Bands)[3]) {
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      const QRgb p = Image.pixel(x, y);
      Bands[0] += char(OverWhite(qRed(p), qAlpha(p)));
      Bands[1] += char(OverWhite(qGreen(p), qAlpha(p)));
      Bands[2] += char(OverWhite(qBlue(p), qAlpha(p)));
    }
}

std::string FileText(const std::string& Path) {
  auto b = ReadFileBytes(Path);
  return std::string(b.begin(), b.end());
}

// Loads the icon file and exports its BSQ bands and its bitmap; both must be the
// window's image over white.
void ExpectExportsOfTheDrawnImage(const std::vector<uint8_t>& File) {
  QImage drawn = FirstIconImage(File.data(), File.size());
  ASSERT_FALSE(drawn.isNull());
  std::string bands[3];
  DrawnBands(drawn, bands);
  TempDir dir;
  WriteFileBytes(dir.file("i.ico"), File);
  TImage image;
  LoadImageFile(image, dir.file("i.ico"));
  ExportPicture(image, dir.file("x.bsq"), 3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(FileText(dir.file(std::string("x") + "RVB"[c] + ".BSQ")), bands[c]) << c;
  // The bitmap output is a Windows bitmap of the same pixels, which reads back.
  TBitmap back;
  back.LoadFromFile(dir.file("x.bmp"));
  ASSERT_EQ(back.Width(), drawn.width());
  ASSERT_EQ(back.Height(), drawn.height());
  std::string read[3];
  for (int y = 0; y < back.Height(); ++y)
    for (int x = 0; x < back.Width(); ++x) {
      TColor c = back.Canvas().Pixel(x, y);
      read[0] += char(GetRValue(c)), read[1] += char(GetGValue(c)), read[2] += char(GetBValue(c));
    }
  for (int c = 0; c < 3; ++c) EXPECT_EQ(read[c], bands[c]) << c;
}

// Stands in for the PNG reader of the format list, which this program may be
// built without: decodes through Qt into 32 bits with the alpha kept.
class TQtPngGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TQtPngGraphic)
public:
  void LoadFromStream(TStream& Stream) override {
    std::vector<uint8_t> bytes = ReadRemaining(Stream);
    QImage image = QImage::fromData(bytes.data(), int(bytes.size()), "PNG").convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) throw Exception("not a PNG");
    SetPixelFormat(TPixelFormat::pf32bit);
    SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y)
      std::memcpy(ScanLine(y), image.constScanLine(y), size_t(4 * image.width()));
  }
};
CORVANE_GRAPHIC_CLASS(TQtPngGraphic, TBitmap)

std::vector<uint8_t> PngBytes(const QImage& Image) {
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  Image.save(&buf, "PNG");
  return std::vector<uint8_t>(png.begin(), png.end());
}

}  // namespace

TEST(IconExports, DibEntriesAsTheWindowDrawsThem) {
  app_testing::TestApplication();
  struct Case {
    const char* What;
    std::vector<uint8_t> File;
  } cases[] = {
      {"24 bits, a pixel masked", IconFile(Dib24WithMask(), 2, 2)},
      {"32 bits with alpha", IconFile(Dib32WithAlpha(5, 3), 5, 3)},
      {"8 bits under 16 colours, half masked", IconFile(Dib8WithMask(7, 6), 7, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ExpectExportsOfTheDrawnImage(c.File);
  }
}

// A PNG entry goes through the reader the format list holds for "png".
TEST(IconExports, PngEntryThroughThePngReader) {
  app_testing::TestApplication();
  QImage src(4, 3, QImage::Format_ARGB32);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.setPixel(x, y, qRgba(x * 60, y * 100, 255 - x * 30, x * 85));
  const auto file = IconFile(PngBytes(src), 4, 3);
  // And a palette PNG whose transparency is a chunk of its own.
  QImage indexed(4, 3, QImage::Format_Indexed8);
  indexed.setColorTable({qRgba(200, 10, 10, 0), qRgba(10, 200, 10, 100), qRgba(10, 10, 200, 255)});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) indexed.setPixel(x, y, uint((x + y) % 3));
  const auto palette = IconFile(PngBytes(indexed), 4, 3);
  const bool ownReader = GetFileFormats().FindExt("png") != nullptr;
  if (!ownReader) {
    // None: the icon has no image to give.
    TIcon icon;
    TMemoryStream s(file);
    icon.LoadFromStream(s);
    TBitmap drawn;
    EXPECT_FALSE(icon.DrawnImage(drawn));
    RegisterFileFormat("png", "PNG", TQtPngGraphic::StaticClass());
  }
  ExpectExportsOfTheDrawnImage(file);
  ExpectExportsOfTheDrawnImage(palette);
  if (!ownReader) UnregisterGraphicClass(TQtPngGraphic::StaticClass());
}
