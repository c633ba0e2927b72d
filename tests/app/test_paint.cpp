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

namespace {

const FormatCase kEveryFormat[] = {
    {TPixelFormat::pf1bit, false},  {TPixelFormat::pf1bit, true},    {TPixelFormat::pf4bit, false},
    {TPixelFormat::pf4bit, true},   {TPixelFormat::pf8bit, false},   {TPixelFormat::pf8bit, true},
    {TPixelFormat::pf15bit, false}, {TPixelFormat::pf16bit, false},  {TPixelFormat::pf24bit, false},
    {TPixelFormat::pf32bit, false}, {TPixelFormat::pfDevice, false},
};

// What the view paints of Area, as the window would show it.
QImage Painted(TImageView& View, const QRect& Area) {
  QImage image(View.size(), QImage::Format_RGB32);
  image.fill(qRgb(1, 2, 3));
  View.render(&image, Area.topLeft(), QRegion(Area), QWidget::DrawChildren);
  return image.copy(Area);
}

// Sets the two limits of the view for a scope.
struct ScopedConversionLimits {
  ScopedConversionLimits(int64_t WholeBytes, int Margin)
      : FWhole(TImageView::WholeConversionBytes), FMargin(TImageView::PartMargin) {
    TImageView::WholeConversionBytes = WholeBytes;
    TImageView::PartMargin = Margin;
  }
  ~ScopedConversionLimits() {
    TImageView::WholeConversionBytes = FWhole;
    TImageView::PartMargin = FMargin;
  }
  int64_t FWhole;
  int FMargin;
};

}  // namespace

// A picture too large to convert whole is converted where it shows, with a
// margin; every part paints the pixels the whole conversion paints.
TEST_F(AppTest, PartsOfALargePictureDrawAsTheWholeDoes) {
  TestApplication();
  const int w = 301, h = 203;
  // Parts asked in turn: inside the kept part, across its edge, far from it, at
  // the picture's corners, odd sizes, one pixel, and one reaching past the picture.
  const QRect parts[] = {QRect(0, 0, 40, 30),  QRect(10, 12, 41, 33),  QRect(45, 0, 60, 90),  QRect(250, 150, 51, 53),
                         QRect(137, 91, 1, 1), QRect(0, 190, 301, 13), QRect(3, 5, 298, 198), QRect(290, 200, 40, 40)};
  for (const FormatCase& c : kEveryFormat) {
    SCOPED_TRACE(std::string(PixelFormatName(c.Format)) + (c.Palette ? " with palette" : ""));
    TImage image;
    image.Picture().SetGraphic(PatternBitmap(c, w, h));
    // A window smaller than the picture: what shows is its top-left corner.
    QWidget parent;
    parent.resize(64, 48);
    TImageView view(&parent, image);
    view.PictureChanged();
    parent.show();
    ASSERT_EQ(view.size(), QSize(w, h));
    const QRect seen = view.visibleRegion().boundingRect();
    ASSERT_EQ(seen.topLeft(), QPoint(0, 0));
    ASSERT_LT(seen.width(), 100);
    ASSERT_LT(seen.height(), 100);
    const TBitmap& bitmap = image.Picture().Bitmap();
    const QImage reference = BitmapToQImage(bitmap, QRect(0, 0, w, h));

    // Converted whole.
    QImage whole;
    {
      ScopedConversionLimits limits(int64_t(1) << 30, 256);
      view.PictureChanged();
      whole = Painted(view, view.rect());
      EXPECT_EQ(view.ConvertedArea(), QRect(0, 0, w, h));
    }
    ASSERT_EQ(whole, reference);

    // Part by part, with a margin of 16 pixels, so the parts above keep converting anew.
    ScopedConversionLimits limits(0, 16);
    view.PictureChanged();
    QRect lastHeld;
    int kept = 0, converted = 0;
    for (const QRect& part : parts) {
      QRect shown = part & view.rect();
      QImage got = Painted(view, shown);
      EXPECT_EQ(got, whole.copy(shown)) << "part " << part.x() << "," << part.y() << " " << part.width() << "x"
                                        << part.height();
      // Either what was kept, or what is painted and what shows with the margin;
      // never more.
      QRect held = view.ConvertedArea();
      EXPECT_TRUE(held.contains(shown));
      if (held == lastHeld) {
        ++kept;
      } else {
        ++converted;
        EXPECT_TRUE((shown | seen).adjusted(-16, -16, 16, 16).contains(held));
      }
      lastHeld = held;
    }
    EXPECT_GE(kept, 1);
    EXPECT_GE(converted, 3);
  }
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
