// Drawing the picture: every pixel format with its palette resolved, unscaled from
// the control's corner.
#include <QPainter>

#include "app/imageview.h"
#include "app_testing.h"
#include "support/testing.h"

using namespace app_testing;

namespace {

struct FormatCase {
  TPixelFormat Format;
  bool Palette;
};

// A bitmap whose bytes vary everywhere, with a palette that is not the identity.
std::unique_ptr<TBitmap> PatternBitmap(const FormatCase& c, int Width, int Height) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(c.Format);
  if (c.Palette) {
    TLogPalette log;
    log.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) log.palPalEntry[i] = {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3 + 1), 0};
    b->SetPalette(CreatePalette(log));
  }
  b->SetSize(Width, Height);
  for (int y = 0; y < Height; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int64_t i = 0; i < b->RowBytes(); ++i) row[i] = uint8_t(i * 29 + y * 101 + 17);
  }
  return b;
}

}  // namespace

TEST(PictureView, BitmapsOfEveryFormatConvertToTheirCanvasColours) {
  const FormatCase cases[] = {
      {TPixelFormat::pf1bit, false},  {TPixelFormat::pf1bit, true},    {TPixelFormat::pf4bit, false},
      {TPixelFormat::pf4bit, true},   {TPixelFormat::pf8bit, false},   {TPixelFormat::pf8bit, true},
      {TPixelFormat::pf15bit, false}, {TPixelFormat::pf16bit, false},  {TPixelFormat::pf24bit, false},
      {TPixelFormat::pf32bit, false}, {TPixelFormat::pfDevice, false},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.Format)) + (c.Palette ? " with palette" : ""));
    auto b = PatternBitmap(c, 37, 5);
    QImage whole = BitmapToQImage(*b, QRect(0, 0, 37, 5));
    ASSERT_EQ(whole.size(), QSize(37, 5));
    int wrong = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 37; ++x) {
        TColor want = b->Canvas().Pixel(x, y);
        QRgb got = whole.pixel(x, y);
        if (qRed(got) != GetRValue(want) || qGreen(got) != GetGValue(want) || qBlue(got) != GetBValue(want)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    // A part, clipped to the bitmap.
    QImage part = BitmapToQImage(*b, QRect(30, 3, 20, 20));
    ASSERT_EQ(part.size(), QSize(7, 2));
    TColor corner = b->Canvas().Pixel(36, 4);
    EXPECT_EQ(part.pixel(6, 1), qRgb(GetRValue(corner), GetGValue(corner), GetBValue(corner)));
  }
  TBitmap empty;
  EXPECT_TRUE(BitmapToQImage(empty, QRect(0, 0, 10, 10)).isNull());
}

TEST_F(AppTest, ThePictureIsDrawnUnscaledFrom16_16) {
  testing_support::TempDir dir;
  std::string path = dir.file("p.tst");
  testing_support::WriteFileBytes(path, MakeTestPicture(6, 4, 9));
  Form->show();
  Form->chargeimage(path);
  QImage shot = Form->grab().toImage();
  // The client area's origin in the window, below the menu bar.
  QPoint o = Form->Client()->mapTo(Form.get(), QPoint(16, 16));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      TColor c = TestPictureColor(x, y, 9);
      EXPECT_EQ(shot.pixel(o.x() + x, o.y() + y), qRgb(GetRValue(c), GetGValue(c), GetBValue(c))) << x << "," << y;
    }
  QRgb face = Form->palette().color(QPalette::Window).rgb();
  EXPECT_EQ(shot.pixel(o.x() - 1, o.y() - 1), face);
  EXPECT_EQ(shot.pixel(o.x() + 6, o.y()), face);
  EXPECT_EQ(shot.pixel(o.x(), o.y() + 4), face);
}

TEST_F(AppTest, AnEmptyControlDrawsNothingAndTheExportersWhiteBitmapShows) {
  Form->show();
  QRgb face = Form->palette().color(QPalette::Window).rgb();
  QImage before = Form->Client()->grab().toImage();
  EXPECT_EQ(before.pixel(100, 100), face);
  // Reading pixels of an empty control gives it a white bitmap of its size.
  EXPECT_EQ(Form->Image1.Canvas().Pixel(0, 0), clWhite);
  QImage after = Form->Client()->grab().toImage();
  EXPECT_EQ(after.pixel(16, 16), qRgb(255, 255, 255));
  EXPECT_EQ(after.pixel(16 + 384, 16 + 312), qRgb(255, 255, 255));
  EXPECT_EQ(Form->Image1View()->geometry(), QRect(16, 16, 385, 313));
}
