// The main window with the platform's own formats: bitmaps, icons, metafiles and
// JPEG files, opened and drawn.
#include <QImage>
#include <QPainter>

#include "app/imageview.h"
#include "app_testing.h"
#include "platform/icon.h"
#include "platform/jpeg.h"
#include "platform/metafile.h"
#include "support/testing.h"

using namespace app_testing;
using testing_support::PutU16LE;
using testing_support::PutU32LE;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// BITMAPINFOHEADER of a DIB of the given stored height.
void PutInfoHeader(std::vector<uint8_t>& v, int Width, int StoredHeight, int Bits, uint32_t Colours,
                   uint32_t ImageBytes) {
  PutU32LE(v, 40);
  PutU32LE(v, uint32_t(Width));
  // A positive height marks the rows as stored bottom row first. An icon passes twice its image
  // height here, because its mask rows are counted too.
  PutU32LE(v, uint32_t(StoredHeight));
  PutU16LE(v, 1);
  PutU16LE(v, uint16_t(Bits));
  // No compression, which is why callers may pass 0 for ImageBytes, as MakeIcon does.
  PutU32LE(v, 0);
  PutU32LE(v, ImageBytes);
  PutU32LE(v, 2835);
  PutU32LE(v, 2835);
  PutU32LE(v, Colours);
  PutU32LE(v, 0);
}

// A bottom-up Windows bitmap file: 24-bit with Colour(x, y), or 8-bit whose index
// is x + 4 y under a palette of Colour(index, 0).
std::vector<uint8_t> MakeBmp(int Width, int Height, int Bits, TColor (*Colour)(int, int, uint32_t)) {
  // Each stored row is rounded up to a multiple of four bytes: 5 pixels of 24 bits give (120 + 31)
  // / 32 = 4 units, so 16 bytes for 15 of pixel data.
  const int rowBytes = ((Width * Bits + 31) / 32) * 4;
  const uint32_t paletteBytes = Bits == 8 ? 256 * 4 : 0;
  std::vector<uint8_t> v = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels start after them and
  // the palette, if there is one.
  PutU32LE(v, uint32_t(54 + paletteBytes + rowBytes * Height));
  PutU32LE(v, 0);
  PutU32LE(v, 54 + paletteBytes);
  PutInfoHeader(v, Width, Height, Bits, Bits == 8 ? 256 : 0, uint32_t(rowBytes * Height));
  if (Bits == 8)
    for (int i = 0; i < 256; ++i) {
      // Palette entries use seed 3 and 24-bit pixels seed 2, so the expected colours in the tests
      // must use the same seeds.
      TColor c = Colour(i, 0, 3);
      v.insert(v.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
    }
  for (int y = Height - 1; y >= 0; --y) {
    size_t start = v.size();
    for (int x = 0; x < Width; ++x) {
      if (Bits == 8) {
        v.push_back(uint8_t(x + 4 * y));
      } else {
        TColor c = Colour(x, y, 2);
        v.insert(v.end(), {GetBValue(c), GetGValue(c), GetRValue(c)});
      }
    }
    // Pads the row with zeros up to rowBytes, measured from where this row began.
    v.resize(start + size_t(rowBytes), 0);
  }
  return v;
}

// An icon of one 24-bit 2 x 2 image with an all-opaque mask.
std::vector<uint8_t> MakeIcon() {
  std::vector<uint8_t> dib;
  // The stored height is 4 for a 2 x 2 image: two colour rows, then two mask rows.
  PutInfoHeader(dib, 2, 4, 24, 0, 0);
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 2; ++x) {
      TColor c = TestPictureColor(x, y, 4);
      dib.insert(dib.end(), {GetBValue(c), GetGValue(c), GetRValue(c)});
    }
    // Two pixels take 6 bytes, so two more complete the 8-byte row.
    dib.insert(dib.end(), {0, 0});
  }
  // The mask has one bit per pixel, in rows padded to four bytes; a zero bit leaves the pixel
  // opaque.
  for (int y = 0; y < 2; ++y) dib.insert(dib.end(), {0, 0, 0, 0});
  std::vector<uint8_t> v;
  PutU16LE(v, 0);
  PutU16LE(v, 1);
  PutU16LE(v, 1);
  v.insert(v.end(), {2, 2, 0, 0});
  PutU16LE(v, 1);
  PutU16LE(v, 24);
  PutU32LE(v, uint32_t(dib.size()));
  // The image data follows the 6-byte directory header and its single 16-byte entry.
  PutU32LE(v, 22);
  v.insert(v.end(), dib.begin(), dib.end());
  return v;
}

// A plain WMF whose window extent is Width x Height, with nothing drawn.
std::vector<uint8_t> MakeWmf(int Width, int Height) {
  std::vector<uint8_t> v;
  PutU16LE(v, 1);
  PutU16LE(v, 9);
  PutU16LE(v, 0x300);
  // Sizes in a WMF are counted in 16-bit words: header, extent record and end record make 34
  // bytes, so 17 words.
  PutU32LE(v, (18 + 10 + 6) / 2);
  PutU16LE(v, 0);
  // The largest record, the window extent, is 5 words: two for its size, one for its function and
  // two for its parameters.
  PutU32LE(v, 5);
  PutU16LE(v, 0);
  PutU32LE(v, 5);  // SetWindowExt: height, then width
  PutU16LE(v, 0x020C);
  PutU16LE(v, uint16_t(Height));
  PutU16LE(v, uint16_t(Width));
  PutU32LE(v, 3);  // end of file
  PutU16LE(v, 0);
  return v;
}

class PlatformPictureTest : public AppTest {
protected:
  // Answers the dialog with Path while the action is triggered, then clears Answer so that a later
  // dialog does not get this path.
  void Open(const std::string& Path) {
    Answer = [Path](TFileDialog& d) {
      d.FileName = Path;
      return true;
    };
    Form->Ouvrir1->Action->trigger();
    Answer = nullptr;
  }
  // The window's pixel at X, Y of the picture.
  QRgb Drawn(int X, int Y) {
    // Grabs the window anew on each call, so the pixel comes from the picture held now. The
    // mapping from the client area adds the offset of the menu bar.
    QImage shot = Form->grab().toImage();
    QPoint o = Form->Client()->mapTo(Form.get(), QPoint(16 + X, 16 + Y));
    return shot.pixel(o);
  }
  static QRgb Rgb(TColor c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }
  TempDir Dir;
};

}  // namespace

TEST_F(PlatformPictureTest, BitmapsOpenWithTheirSizeAndDrawTheirPixels) {
  Form->show();
  std::string truecolour = Dir.file("colour.BMP");
  WriteFileBytes(truecolour, MakeBmp(5, 3, 24, TestPictureColor));
  Open(truecolour);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Text;
  EXPECT_EQ(Form->Label3->Caption(), "5 x 3");
  EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 5, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Drawn(x, y), Rgb(TestPictureColor(x, y, 2))) << x << "," << y;

  std::string indexed = Dir.file("indexed.bmp");
  WriteFileBytes(indexed, MakeBmp(4, 2, 8, TestPictureColor));
  Open(indexed);
  EXPECT_EQ(Form->Label3->Caption(), "4 x 2");
  // Pixel (3, 1) has index 3 + 4 = 7, so it must show palette entry 7, made by TestPictureColor(7,
  // 0, 3).
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Drawn(x, y), Rgb(TestPictureColor(x + 4 * y, 0, 3))) << x << "," << y;

  // A bitmap file cut short keeps the last picture.
  std::vector<uint8_t> cut = MakeBmp(5, 3, 24, TestPictureColor);
  // Keeps the 14-byte file header but only 16 of the 40 info header bytes.
  cut.resize(30);
  WriteFileBytes(Dir.file("cut.bmp"), cut);
  Open(Dir.file("cut.bmp"));
  // Boxes is not cleared in between, so a count of one also shows that the indexed bitmap opened
  // without a message.
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Image bitmap incorrecte.");
  EXPECT_EQ(Form->Label3->Caption(), "4 x 2");
}

TEST_F(PlatformPictureTest, IconsAndMetafilesShowWithTheirSize) {
  Form->show();
  WriteFileBytes(Dir.file("a.ico"), MakeIcon());
  Open(Dir.file("a.ico"));
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Text;
  EXPECT_NE(dynamic_cast<TIcon*>(Form->Image1.Picture().Graphic()), nullptr);
  EXPECT_EQ(Form->Label3->Caption(), "2 x 2");
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(Drawn(x, y), Rgb(TestPictureColor(x, y, 4))) << x << "," << y;

  // The metafile is handed to the drawing hook with its frame.
  auto saved = TImageView::MetafilePainter;
  std::vector<QRect> frames;
  TImageView::MetafilePainter = [&](QPainter& p, const TMetafile&, const QRect& frame) {
    frames.push_back(frame);
    // The WMF itself draws nothing, so red pixels can only come from this hook.
    p.fillRect(frame, Qt::red);
  };
  WriteFileBytes(Dir.file("b.wmf"), MakeWmf(30, 20));
  Open(Dir.file("b.wmf"));
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Text;
  EXPECT_EQ(Form->Label3->Caption(), "30 x 20");
  EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 30, 20));
  // The last pixel of a 30 x 20 picture, which shows that the fill reaches the far corner. Drawn
  // also forces a paint, so frames has an entry to check.
  EXPECT_EQ(Drawn(29, 19), qRgb(255, 0, 0));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), QRect(0, 0, 30, 20));
  TImageView::MetafilePainter = saved;
}

TEST_F(PlatformPictureTest, AJpegFileBecomesAPlainBitmap) {
  QImage source(8, 6, QImage::Format_RGB32);
  source.fill(qRgb(200, 40, 90));
  std::string path = Dir.file("photo.Jpg");
  ASSERT_TRUE(source.save(QString::fromStdString(path), "JPG", 95));
  Form->show();
  Open(path);
  ASSERT_TRUE(Boxes.empty()) << Boxes[0].Text;
  TGraphic* g = Form->Image1.Picture().Graphic();
  ASSERT_NE(g, nullptr);
  // Compares the class itself, so a graphic of a class derived from TBitmap would fail here,
  // though it would pass a dynamic_cast.
  EXPECT_EQ(&g->ClassType(), &TBitmap::StaticClass());
  EXPECT_EQ(Form->Label3->Caption(), "8 x 6");
  QRgb centre = Drawn(4, 3);
  // JPEG is lossy, so even a single flat colour is compared with a tolerance.
  EXPECT_NEAR(qRed(centre), 200, 6);
  EXPECT_NEAR(qGreen(centre), 40, 6);
  EXPECT_NEAR(qBlue(centre), 90, 6);

  // A JPEG whose header is rejected keeps the bitmap.
  WriteFileBytes(Dir.file("bad.jpg"), {0xFF, 0xD8, 0xFF, 0x00, 0x01});
  Open(Dir.file("bad.jpg"));
  ASSERT_EQ(Boxes.size(), 1u);
  // rfind from position 0 tests only the start of the text, leaving the error number open.
  EXPECT_EQ(Boxes[0].Text.rfind("Erreur JPEG #", 0), 0u) << Boxes[0].Text;
  // The same pointer as before means that the failed load did not replace the graphic object.
  EXPECT_EQ(Form->Image1.Picture().Graphic(), g);
  EXPECT_EQ(Form->Label3->Caption(), "8 x 6");
}
