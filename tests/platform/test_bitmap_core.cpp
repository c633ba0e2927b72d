#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/image.h"
#include "platform/picture.h"

TEST(BitmapCore, NewAreaIsWhiteAndOverlapKept) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(2, 2);
  EXPECT_EQ(b.Canvas().Pixel(1, 1), clWhite);
  b.Canvas().SetPixel(0, 0, RGBColor(1, 2, 3));
  b.SetSize(3, 3);
  EXPECT_EQ(b.Canvas().Pixel(0, 0), RGBColor(1, 2, 3));
  EXPECT_EQ(b.Canvas().Pixel(2, 2), clWhite);
}

TEST(BitmapCore, BadScanLineRaises) {
  TBitmap b;
  b.SetSize(1, 1);
  EXPECT_THROW(b.ScanLine(1), EInvalidGraphic);
  try {
    b.ScanLine(-1);
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Indice ligne hors limites");
  }
}

TEST(ImageControl, EmptyControlGetsWhiteBitmapOfItsSize) {
  TImage image;
  TCanvas& c = image.Canvas();
  EXPECT_EQ(c.Bitmap().Width(), 385);
  EXPECT_EQ(c.Bitmap().Height(), 313);
  EXPECT_EQ(c.Pixel(384, 312), clWhite);
}
