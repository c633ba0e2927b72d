/*
 * Checks resizing, scan line bounds, the pixel cap, the default bitmap of an image control and the
 * row reads of the canvas. The row tests write raw bytes through ScanLine, then hand the bitmap to
 * ExpectRowsMatchPixels, which takes Pixel as the reference for ReadRowRGB. SmallPalette supplies
 * colour tables that depend on a seed, so a second palette gives the same indices other colours.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/image.h"
#include "platform/picture.h"
#include "platform/streams.h"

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
  } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), "Indice ligne hors limites"); }
}

// The cap holds for any 64-bit size a header can give, with no overflow on the way.
TEST(BitmapCore, SizeCapOverTheWholeRange) {
  // The limits come from MaxBitmapPixels, so the table follows the cap. A product such as 2 x
  // INT64_MAX does not fit in 64 bits and must still be refused, while a zero side is accepted
  // however long the other one is. With a cap of 10, 3 x 3 would pass and 3 x 4 would not.
  const int64_t cap = MaxBitmapPixels();
  struct Case {
    int64_t W, H;
    bool Refused;
  } cases[] = {{1, cap, false},       {cap, 1, false},      {1, cap + 1, true},       {cap + 1, 1, true},
               {2, INT64_MAX, true},  {INT64_MAX, 2, true}, {1 << 20, 1 << 20, true}, {0, INT64_MAX, false},
               {INT64_MAX, 0, false}, {3, cap / 3, false},  {3, cap / 3 + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
    if (c.Refused) EXPECT_THROW(CheckBitmapSize(c.W, c.H), EInvalidGraphic);
    else EXPECT_NO_THROW(CheckBitmapSize(c.W, c.H));
  }
}

TEST(ImageControl, EmptyControlGetsWhiteBitmapOfItsSize) {
  TImage image;
  TCanvas& c = image.Canvas();
  EXPECT_EQ(c.Bitmap().Width(), 385);
  EXPECT_EQ(c.Bitmap().Height(), 313);
  EXPECT_EQ(c.Pixel(384, 312), clWhite);
}

namespace {
// The casts wrap modulo 256, so large counts still give bytes: entry 4 with seed 50 is (198, 208,
// 153).
HPALETTE SmallPalette(int Count, int Seed) {
  std::vector<TPaletteEntry> entries(static_cast<size_t>(Count));
  for (int i = 0; i < Count; ++i)
    entries[size_t(i)] = {uint8_t(i * 37 + Seed), uint8_t(i * 91 + 2 * Seed), uint8_t(255 - i * 13 - Seed), 0};
  return std::make_unique<TPalette>(entries);
}

// Row reads of every span agree with reads pixel by pixel.
void ExpectRowsMatchPixels(const TBitmap& b) {
  const int w = b.Width();
  // The width must be at least 38, or the span {5, 33} runs past the row. Starts such as 3 and 7
  // fall inside a byte at 1 and 4 bits per pixel.
  const std::pair<int, int> spans[] = {{0, w}, {1, w - 1}, {3, 17}, {5, 33}, {9, w - 9}, {w - 1, 1}, {7, 1}};
  for (int y = 0; y < b.Height(); ++y)
    for (auto [x0, n] : spans) {
      const size_t count = static_cast<size_t>(n);
      std::vector<uint8_t> r(count), g(count), bl(count);
      b.Canvas().ReadRowRGB(y, x0, n, r.data(), g.data(), bl.data());
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(RGBColor(r[size_t(i)], g[size_t(i)], bl[size_t(i)]), b.Canvas().Pixel(x0 + i, y))
            << "row " << y << " span " << x0 << "+" << n << " pixel " << i;
    }
}
}  // namespace

TEST(Canvas, RowReadsMatchPixelReadsInEveryFormat) {
  const TPixelFormat formats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit,
                                  TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                  TPixelFormat::pf32bit, TPixelFormat::pfDevice};
  for (TPixelFormat f : formats)
    for (int paletteCount : {0, 2, 3, 256}) {
      if (paletteCount && TBitmap::BitsPerPixelOf(f) > 8) continue;
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " palette " << paletteCount);
      TBitmap b;
      b.SetPixelFormat(f);
      if (paletteCount) b.SetPalette(SmallPalette(paletteCount, 1));
      // At 1 bit per pixel, 83 pixels fill ten bytes and three bits, so the row ends inside a
      // byte.
      b.SetSize(83, 3);
      // The fixed seed gives the same bytes on each run, so a failure can be repeated.
      uint32_t seed = 12345;
      for (int y = 0; y < b.Height(); ++y)
        for (int64_t i = 0; i < b.RowBytes(); ++i) b.ScanLine(y)[i] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
      ExpectRowsMatchPixels(b);
    }
}

// The colours of palette indices follow every change of palette and format.
TEST(Canvas, RowReadsFollowPaletteAndFormatChanges) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf8bit);
  b.SetSize(40, 1);
  for (int x = 0; x < 40; ++x) b.ScanLine(0)[x] = uint8_t(x % 5);
  ExpectRowsMatchPixels(b);  // grey ramp
  b.SetPalette(SmallPalette(4, 7));
  ExpectRowsMatchPixels(b);  // index 4 beyond the palette: black
  uint8_t r, g, bl;
  // Pixel 4 holds 4 % 5 = 4, the first index that a palette of four entries lacks.
  b.Canvas().ReadRowRGB(0, 4, 1, &r, &g, &bl);
  EXPECT_EQ(RGBColor(r, g, bl), clBlack);
  b.SetPalette(SmallPalette(5, 50));
  ExpectRowsMatchPixels(b);
  b.SetPixelFormat(TPixelFormat::pf4bit);
  ExpectRowsMatchPixels(b);
  TBitmap copy;
  copy.Assign(b);
  ExpectRowsMatchPixels(copy);
  TMemoryStream file;
  b.SaveToStream(file);
  // Loading starts at the current position, which saving has moved to the end.
  file.SetPosition(0);
  TBitmap loaded;
  loaded.LoadFromStream(file);
  ExpectRowsMatchPixels(loaded);
  b.ReleaseImage();
  b.SetPixelFormat(TPixelFormat::pf1bit);
  b.SetSize(40, 1);
  // 40 pixels at 1 bit are five bytes; the last value, 90 + 204 = 294, wraps to 38.
  for (int i = 0; i < 5; ++i) b.ScanLine(0)[i] = uint8_t(0x5A + 51 * i);
  ExpectRowsMatchPixels(b);
}
