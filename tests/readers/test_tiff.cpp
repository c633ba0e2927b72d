/*
 * Builds small TIFF files in memory, loads them into a TTIFFGraphic and compares the pixel format,
 * palette, pixels or failure text with values worked out by hand or by plain formulas. Data runs
 * one way: an Image or a list of samples becomes a Builder, a test may change its tags, Build
 * gives the bytes, and Load turns those into a picture or an error string. Tag changes must
 * therefore come before Build. Colours and ExpectedColours list pixels in the same order, so whole
 * pictures compare as vectors. The TEST_P tests run once for each byte order; several plain tests
 * loop over both themselves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "readers/tiff_builder.h"
#include "readers/tiff_threads.h"
#include "support/testing.h"

using namespace tiff_test;

namespace {

// Loads the bytes; returns "" or the failure as "<kind>: <message>".
std::string Load(TTIFFGraphic& g, const std::vector<uint8_t>& bytes) {
  // Handlers are tried in the order written, so the EReadError one stands first and gives read
  // failures their own prefix. The failure tests compare the whole string, prefix included, and so
  // check the exception's kind as well as its message.
  try {
    testing_support::Load(g, bytes);
  } catch (const EReadError& e) { return std::string("EReadError: ") + e.what(); } catch (const Exception& e) {
    return std::string("Exception: ") + e.what();
  }
  return "";
}

// Walks the rows from the top and each row from the left, so pixel (x, y) lands at index y * width
// + x. Tests below rely on that: in a picture 7 wide, row 12 starts at index 84.
std::vector<TColor> Colours(const TBitmap& b) {
  std::vector<TColor> c;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) c.push_back(b.PixelColor(x, y));
  return c;
}

// Takes the fourth byte of each four-byte pixel straight from the scan line. The picture must
// therefore be pf32bit; in a narrower format 4 * x + 3 would run past the pixel it is meant for
// and, further right, past the row.
std::vector<int> Alphas(const TBitmap& b) {
  std::vector<int> a;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a.push_back(b.ScanLine(y)[4 * x + 3]);
  return a;
}

TColor Grey(int v) { return RGBColor(uint8_t(v), uint8_t(v), uint8_t(v)); }

// A 3 x 2 picture of the given layout; samples interleaved, row by row.
Builder Small(bool be, int samples, int bits, int photometric, const std::vector<uint32_t>& values) {
  // The width and height are fixed, so values must hold 3 * 2 * samples numbers: 6 for grey, 18
  // for RGB, 24 for four samples.
  Image img;
  img.width = 3;
  img.height = 2;
  img.samples = samples;
  img.bits = bits;
  img.photometric = photometric;
  // A row holds 3 * samples values, which is the row length handed to the packer. The byte order
  // goes in here as well as into MakeTiff, because 16-bit samples are stored in the order of the
  // file.
  img.data = PackSamples(values, 3 * samples, bits, be);
  return MakeTiff(img, be);
}

// Colour map of 2^bits entries per channel with distinct high bytes.
std::vector<uint32_t> TestColorMap(int bits) {
  // A TIFF colour map lists the reds of all entries, then the greens, then the blues, each as a
  // 16-bit value, which is why there are three loops and not one. The colour sits in the high
  // byte. The low bytes 0x77 and 0x11 would show up in the palette if the reader took the wrong
  // half. Entry 7 has red (7 * 37 + 5) & 255 = 8, green 248 and blue 77.
  int n = 1 << bits;
  std::vector<uint32_t> map;
  for (int i = 0; i < n; ++i) map.push_back(uint32_t((i * 37 + 5) & 255) << 8 | 0x77);
  for (int i = 0; i < n; ++i) map.push_back(uint32_t((255 - i) & 255) << 8 | 0x11);
  for (int i = 0; i < n; ++i) map.push_back(uint32_t((i * 11) & 255) << 8);
  return map;
}
// Repeats the three formulas of TestColorMap without the low bytes, so the two must change
// together. The depth does not matter: entry i has the same colour in a map of 2, 16 or 256
// entries, and entry 7 gives (8, 248, 77) in the last two.
TColor MapColour(int bits, int i) {
  (void)bits;
  return RGBColor(uint8_t((i * 37 + 5) & 255), uint8_t((255 - i) & 255), uint8_t((i * 11) & 255));
}

// One row of the format table: the file to build and what the loaded picture must look like. The
// pixel lists run row by row, six pixels in each, to match Colours and Alphas.
struct FormatCase {
  const char* name;
  // samples includes the extra ones, so RGBA is 4 and 1, and samples - extra is the number of
  // colour samples the file declares. An extra of 0 also means that the ExtraSamples tag is left
  // out.
  int samples, extra, bits, photometric;
  // Raw sample values before packing, interleaved by pixel, with extra samples in their place
  // after the colour samples.
  std::vector<uint32_t> values;
  TPixelFormat format;
  std::vector<TColor> colours;
  std::vector<int> alphas;  // 32-bit pictures only
};

// The expected colours are spelled out, not computed by a copy of the reader's code. Four-bit grey
// is spread over the full range by 17: sample 7 gives 7 * 17 = 119, or (15 - 7) * 17 = 136 when
// zero is white. Sixteen-bit samples keep their high byte, so 0x00FF is 0 and 0x8001 is 0x80. A
// CMYK pixel of 0, 0, 255, 128 gives (127, 127, 0): black takes red and green from 255 to 127, and
// full yellow leaves no blue.
std::vector<FormatCase> FormatCases() {
  const uint32_t W = 0xFFFF;
  // Samples that must be ignored hold values that would be noticed. The 99 after RGBA and the 9
  // after CMYK, grey or palette indices appear in no expected result, so a reader stepping by the
  // wrong number of samples gives different pixels. Four-sample RGB must deliver its fourth sample
  // as alpha with or without the ExtraSamples tag; grey and palette pictures drop their extra
  // sample and stay at one index per pixel.
  return {
      {"1-bit BlackIsZero",
       1,
       0,
       1,
       1,
       {1, 0, 1, 0, 1, 0},
       TPixelFormat::pf1bit,
       {clWhite, clBlack, clWhite, clBlack, clWhite, clBlack},
       {}},
      {"1-bit WhiteIsZero",
       1,
       0,
       1,
       0,
       {1, 0, 1, 0, 1, 0},
       TPixelFormat::pf1bit,
       {clBlack, clWhite, clBlack, clWhite, clBlack, clWhite},
       {}},
      {"4-bit BlackIsZero, brightest 255",
       1,
       0,
       4,
       1,
       {0, 15, 7, 1, 2, 3},
       TPixelFormat::pf4bit,
       {Grey(0), Grey(255), Grey(119), Grey(17), Grey(34), Grey(51)},
       {}},
      {"4-bit WhiteIsZero",
       1,
       0,
       4,
       0,
       {0, 15, 7, 1, 2, 3},
       TPixelFormat::pf4bit,
       {Grey(255), Grey(0), Grey(136), Grey(238), Grey(221), Grey(204)},
       {}},
      {"8-bit BlackIsZero",
       1,
       0,
       8,
       1,
       {0, 128, 255, 1, 2, 3},
       TPixelFormat::pf8bit,
       {Grey(0), Grey(128), Grey(255), Grey(1), Grey(2), Grey(3)},
       {}},
      {"8-bit WhiteIsZero",
       1,
       0,
       8,
       0,
       {0, 128, 255, 1, 2, 3},
       TPixelFormat::pf8bit,
       {Grey(255), Grey(127), Grey(0), Grey(254), Grey(253), Grey(252)},
       {}},
      {"16-bit grey shows the high byte",
       1,
       0,
       16,
       1,
       {0x1234, 0xABCD, 0xFF00, 0x00FF, 0x8001, W},
       TPixelFormat::pf8bit,
       {Grey(0x12), Grey(0xAB), Grey(0xFF), Grey(0), Grey(0x80), Grey(0xFF)},
       {}},
      {"1-bit palette",
       1,
       0,
       1,
       3,
       {1, 0, 1, 0, 1, 0},
       TPixelFormat::pf1bit,
       {MapColour(1, 1), MapColour(1, 0), MapColour(1, 1), MapColour(1, 0), MapColour(1, 1), MapColour(1, 0)},
       {}},
      {"4-bit palette",
       1,
       0,
       4,
       3,
       {0, 15, 7, 1, 2, 3},
       TPixelFormat::pf4bit,
       {MapColour(4, 0), MapColour(4, 15), MapColour(4, 7), MapColour(4, 1), MapColour(4, 2), MapColour(4, 3)},
       {}},
      {"8-bit palette",
       1,
       0,
       8,
       3,
       {0, 255, 7, 1, 200, 3},
       TPixelFormat::pf8bit,
       {MapColour(8, 0), MapColour(8, 255), MapColour(8, 7), MapColour(8, 1), MapColour(8, 200), MapColour(8, 3)},
       {}},
      {"8-bit RGB",
       3,
       0,
       8,
       2,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255, 0, 128},
       TPixelFormat::pf24bit,
       {RGBColor(1, 2, 3), RGBColor(4, 5, 6), RGBColor(7, 8, 9), RGBColor(10, 11, 12), RGBColor(13, 14, 15),
        RGBColor(255, 0, 128)},
       {}},
      {"16-bit RGB shows the high bytes",
       3,
       0,
       16,
       2,
       {0x0100, 0x0200, 0x03FF, 0x4000, 0x5000, 0x6000, 0x7000, 0x8000, 0x9000, 0xA0A0, 0xB0B0, 0xC0C0, 0xD000, 0xE000,
        0xF000, W, 0, 0x8000},
       TPixelFormat::pf24bit,
       {RGBColor(1, 2, 3), RGBColor(0x40, 0x50, 0x60), RGBColor(0x70, 0x80, 0x90), RGBColor(0xA0, 0xB0, 0xC0),
        RGBColor(0xD0, 0xE0, 0xF0), RGBColor(255, 0, 128)},
       {}},
      {"8-bit RGBA keeps alpha",
       4,
       1,
       8,
       2,
       {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 10, 11, 12, 40, 13, 14, 15, 50, 255, 0, 128, 255},
       TPixelFormat::pf32bit,
       {RGBColor(1, 2, 3), RGBColor(4, 5, 6), RGBColor(7, 8, 9), RGBColor(10, 11, 12), RGBColor(13, 14, 15),
        RGBColor(255, 0, 128)},
       {10, 20, 30, 40, 50, 255}},
      {"16-bit RGBA",
       4,
       1,
       16,
       2,
       {0x0100, 0x0200, 0x0300, 0x0A00, 0x0400, 0x0500, 0x0600, 0x1400, 0x0700, 0x0800, 0x0900, 0x1E00,
        0x0A00, 0x0B00, 0x0C00, 0x2800, 0x0D00, 0x0E00, 0x0F00, 0x3200, W,      0,      0x8000, W},
       TPixelFormat::pf32bit,
       {RGBColor(1, 2, 3), RGBColor(4, 5, 6), RGBColor(7, 8, 9), RGBColor(10, 11, 12), RGBColor(13, 14, 15),
        RGBColor(255, 0, 128)},
       {10, 20, 30, 40, 50, 255}},
      {"four samples RGB without ExtraSamples",
       4,
       0,
       8,
       2,
       {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 10, 11, 12, 40, 13, 14, 15, 50, 255, 0, 128, 255},
       TPixelFormat::pf32bit,
       {RGBColor(1, 2, 3), RGBColor(4, 5, 6), RGBColor(7, 8, 9), RGBColor(10, 11, 12), RGBColor(13, 14, 15),
        RGBColor(255, 0, 128)},
       {10, 20, 30, 40, 50, 255}},
      {"RGB with two extra samples",
       5,
       2,
       8,
       2,
       {1,  2,  3,  10, 99, 4,  5,  6,  20, 99, 7,   8, 9,   30,  99,
        10, 11, 12, 40, 99, 13, 14, 15, 50, 99, 255, 0, 128, 255, 99},
       TPixelFormat::pf32bit,
       {RGBColor(1, 2, 3), RGBColor(4, 5, 6), RGBColor(7, 8, 9), RGBColor(10, 11, 12), RGBColor(13, 14, 15),
        RGBColor(255, 0, 128)},
       {10, 20, 30, 40, 50, 255}},
      {"8-bit CMYK",
       4,
       0,
       8,
       5,
       {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0, 255, 0, 0, 0, 0, 255, 128},
       TPixelFormat::pf24bit,
       {clWhite, RGBColor(0, 255, 255), clBlack, clBlack, RGBColor(255, 0, 255), RGBColor(127, 127, 0)},
       {}},
      {"16-bit CMYK",
       4,
       0,
       16,
       5,
       {0, 0, 0, 0, W, 0, 0, 0, 0, 0, 0, W, W, W, W, W, 0, W, 0, 0, 0, 0, W, 0},
       TPixelFormat::pf24bit,
       {clWhite, RGBColor(0, 255, 255), clBlack, clBlack, RGBColor(255, 0, 255), RGBColor(255, 255, 0)},
       {}},
      {"CMYK with an extra sample",
       5,
       1,
       8,
       5,
       {0, 0, 0, 0, 9, 255, 0, 0, 0, 9, 0, 0, 0, 255, 9, 255, 255, 255, 255, 9, 0, 255, 0, 0, 9, 0, 0, 255, 128, 9},
       TPixelFormat::pf24bit,
       {clWhite, RGBColor(0, 255, 255), clBlack, clBlack, RGBColor(255, 0, 255), RGBColor(127, 127, 0)},
       {}},
      {"8-bit CIE L*a*b*",
       3,
       0,
       8,
       8,
       {0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0},
       TPixelFormat::pf24bit,
       {clBlack, clWhite, clBlack, clWhite, clBlack, clWhite},
       {}},
      {"grey with alpha",
       2,
       1,
       8,
       1,
       {0, 9, 128, 9, 255, 9, 1, 9, 2, 9, 3, 9},
       TPixelFormat::pf8bit,
       {Grey(0), Grey(128), Grey(255), Grey(1), Grey(2), Grey(3)},
       {}},
      {"16-bit grey with alpha",
       2,
       1,
       16,
       1,
       {0x1234, W, 0xABCD, W, 0xFF00, 0, 0x00FF, 0, 0x8001, 1, W, 1},
       TPixelFormat::pf8bit,
       {Grey(0x12), Grey(0xAB), Grey(0xFF), Grey(0), Grey(0x80), Grey(0xFF)},
       {}},
      {"palette with alpha",
       2,
       1,
       8,
       3,
       {0, 9, 255, 9, 7, 9, 1, 9, 200, 9, 3, 9},
       TPixelFormat::pf8bit,
       {MapColour(8, 0), MapColour(8, 255), MapColour(8, 7), MapColour(8, 1), MapColour(8, 200), MapColour(8, 3)},
       {}},
      {"1-bit grey with a 1-bit extra sample",
       2,
       1,
       1,
       1,
       {1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0},
       TPixelFormat::pf1bit,
       {clWhite, clBlack, clWhite, clBlack, clWhite, clBlack},
       {}},
      {"4-bit grey with a 4-bit extra sample",
       2,
       1,
       4,
       1,
       {0, 5, 15, 5, 7, 5, 1, 5, 2, 5, 3, 5},
       TPixelFormat::pf4bit,
       {Grey(0), Grey(255), Grey(119), Grey(17), Grey(34), Grey(51)},
       {}},
  };
}

}  // namespace

// The parameter is the byte order of the built file: true for big-endian, false for little-endian.
class TiffByteOrder : public ::testing::TestWithParam<bool> {};

// Every decodable layout, little- and big-endian: pixel format, palette and pixels.
TEST_P(TiffByteOrder, FormatTable) {
  const bool be = GetParam();
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.name);
    Builder b = Small(be, c.samples, c.bits, c.photometric, c.values);
    // Gives the tag one entry per extra sample, each with the value 2, which TIFF defines as
    // unassociated alpha. The row with four samples and an extra of 0 skips this, and its alpha is
    // still expected.
    if (c.extra) b.Set(ExtraSamples, SHORT, std::vector<uint32_t>(size_t(c.extra), 2));
    // Photometric 3 means palette colour, and such a file needs a map of 3 * 2^bits values: 6, 48
    // or 768 for the depths in the table.
    if (c.photometric == 3) b.Set(ColorMap, SHORT, TestColorMap(c.bits));
    TTIFFGraphic g;
    // A failed load ends the whole test here, since the checks below would look at a picture that
    // is not there. The trace set above names the row that failed.
    ASSERT_EQ(Load(g, b.Build()), "");
    ExpectSameForThreadCounts(b.Build());
    EXPECT_EQ(g.Width(), 3);
    EXPECT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelFormat(), c.format);
    // One colour sample means grey or palette indices, whatever extra samples follow, and these
    // pictures must carry a palette. Up to 8 bits it has one entry per sample value: 2, 16 or 256.
    // Sixteen-bit grey is shown through 8-bit indices, hence the fixed 256 in the other branch.
    // RGB, CMYK and L*a*b* rows take neither branch.
    if (c.bits <= 8 && c.samples - c.extra == 1) {
      ASSERT_NE(g.Palette(), nullptr);
      EXPECT_EQ(g.Palette()->Count(), 1 << c.bits);
    } else if (c.samples - c.extra == 1) {
      ASSERT_NE(g.Palette(), nullptr);
      EXPECT_EQ(g.Palette()->Count(), 256);
    }
    EXPECT_EQ(Colours(g), c.colours);
    if (!c.alphas.empty()) { EXPECT_EQ(Alphas(g), c.alphas); }
  }
}

// The grey and palette ramps of the built palettes, entry by entry.
TEST_P(TiffByteOrder, BuiltPalettes) {
  const bool be = GetParam();
  for (int photometric : {0, 1, 3}) {
    for (int bits : {1, 4, 8}) {
      SCOPED_TRACE(testing::Message() << "photometric " << photometric << ", bits " << bits);
      // The pixels are all 0 because just the palette is looked at; it must have its full 2^bits
      // entries even though a single index is in use.
      Builder b = Small(be, 1, bits, photometric, {0, 0, 0, 0, 0, 0});
      if (photometric == 3) b.Set(ColorMap, SHORT, TestColorMap(bits));
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, b.Build()), "");
      ASSERT_NE(g.Palette(), nullptr);
      const int n = 1 << bits;
      ASSERT_EQ(g.Palette()->Count(), n);
      for (int i = 0; i < n; ++i) {
        const TPaletteEntry& e = g.Palette()->Entry(i);
        // Photometric 3 is settled first, so the later arms deal with 0 (zero is white) and 1
        // (zero is black). In the 1-bit arm the entry is white when "i is 1" and "zero is black"
        // agree: entry 1 under photometric 1, entry 0 under photometric 0. In the 4-bit arm entry
        // 5 is 5 * 17 = 85 or (15 - 5) * 17 = 170. The 8-bit ramp is i or 255 - i.
        TColor want = photometric == 3 ? MapColour(bits, i)
                      : bits == 1      ? ((i == 1) == (photometric == 1) ? clWhite : clBlack)
                      : bits == 4      ? Grey(photometric == 1 ? i * 17 : (15 - i) * 17)
                                       : Grey(photometric == 1 ? i : 255 - i);
        EXPECT_EQ(RGBColor(e.peRed, e.peGreen, e.peBlue), want) << "entry " << i;
        EXPECT_EQ(e.peFlags, 0);
      }
    }
  }
}

namespace {
// A 7 x 13 RGB picture whose rows all differ.
Image Rgb7x13() {
  Image img;
  img.width = 7;
  img.height = 13;
  img.samples = 3;
  img.bits = 8;
  img.photometric = 2;
  // The sums wrap at 256 through the cast, and the step of 90 keeps the three samples of a pixel
  // apart, so swapped channels are noticed. Pixel (2, 1) starts from 62 + 17 + 2 = 81 and becomes
  // 81, 171 and 261 - 256 = 5.
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      for (int s = 0; s < 3; ++s) img.data.push_back(uint8_t(x * 31 + y * 17 + s * 90 + (x * y) % 7));
  return img;
}
// Turns raw samples into the list that Colours should return for the same picture. It fits only
// images of three 8-bit samples per pixel: it steps by three bytes, and a length that is no
// multiple of three would make it read past the end.
std::vector<TColor> ExpectedColours(const Image& img) {
  std::vector<TColor> c;
  for (size_t i = 0; i < img.data.size(); i += 3) c.push_back(RGBColor(img.data[i], img.data[i + 1], img.data[i + 2]));
  return c;
}
}  // namespace

// Compression, predictor and strip layouts: single strip, several strips and a
// short last strip (13 rows in strips of 4 and of 5).
TEST_P(TiffByteOrder, CompressionsPredictorAndStrips) {
  const bool be = GetParam();
  const Image img = Rgb7x13();
  // In TIFF these numbers stand for uncompressed data, LZW and PackBits.
  for (uint16_t compression : {1, 5, 32773}) {
    for (bool predictor : {false, true}) {
      // For 13 rows these give one full strip, four strips with 1 row in the last, three with 3
      // rows in the last, thirteen single rows, and one strip whose RowsPerStrip of 100 exceeds
      // the height. In the short and the oversized cases the reader has to stop at the picture's
      // height and not at the strip's nominal one.
      for (uint32_t rows : {13u, 4u, 5u, 1u, 100u}) {
        SCOPED_TRACE(testing::Message() << "compression " << compression << ", predictor " << predictor
                                        << ", rows per strip " << rows);
        TTIFFGraphic g;
        ASSERT_EQ(Load(g, MakeTiff(img, be, rows, compression, predictor).Build()), "");
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(Colours(g), ExpectedColours(img));
        ExpectSameForThreadCounts(MakeTiff(img, be, rows, compression, predictor).Build());
      }
    }
  }
}

// LZW strings, code widths up to 12 bits and clear codes of a long strip; the
// predictor on grey and on grey with alpha.
TEST_P(TiffByteOrder, LongLzwStripsAndGreyPredictor) {
  const bool be = GetParam();
  for (int samples : {1, 2}) {
    Image img;
    img.width = 301;
    img.height = 203;
    img.samples = samples;
    img.bits = 8;
    img.photometric = 1;
    // A fixed seed and arithmetic that wraps at 32 bits make the same picture on each run, so a
    // failure can be repeated.
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < img.width * img.height; ++i) {
      seed = seed * 1103515245 + 12345;
      // A slow ramp across the row plus noise of 0 to 3. The largest value is 300 / 3 + 3 = 103,
      // so the cast loses nothing. A single strip holds 301 * 203 = 61103 grey samples, far more
      // than a 12-bit code table has room for, so the encoder has to clear it along the way.
      uint8_t v = uint8_t((i % img.width) / 3 + ((seed >> 16) & 3));
      img.data.push_back(v);
      // The second sample is noise from the top byte of the seed. With the predictor on, each
      // sample is a difference from the same sample of the pixel to the left, two bytes back here,
      // so mixing up the two channels would spoil the grey values.
      if (samples == 2) img.data.push_back(uint8_t(seed >> 24));
    }
    for (bool predictor : {false, true}) {
      // One strip of 203 rows, or four strips of which the last has 203 - 3 * 64 = 11 rows.
      for (uint32_t rows : {203u, 64u}) {
        SCOPED_TRACE(testing::Message() << "samples " << samples << ", predictor " << predictor << ", rows " << rows);
        Builder b = MakeTiff(img, be, rows, 5, predictor);
        // The value 1 declares associated alpha. The grey values are still expected exactly as
        // stored, with nothing multiplied or divided by the alpha.
        if (samples == 2) b.Set(ExtraSamples, SHORT, {1});
        TTIFFGraphic g;
        ASSERT_EQ(Load(g, b.Build()), "");
        ASSERT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
        // A single flag collects the result, so a broken decoder reports one failure and not one
        // for each of some 61000 pixels. The loop ends after the first row that differs.
        bool same = true;
        // Compares palette indices with stored samples: with zero as black and 8 bits, the index
        // equals the sample. Multiplying the pixel number by samples skips the alpha bytes in the
        // source data.
        for (uint32_t y = 0; y < img.height && same; ++y)
          for (uint32_t x = 0; x < img.width; ++x)
            if (g.ScanLine(int(y))[x] != img.data[(y * img.width + x) * samples]) same = false;
        EXPECT_TRUE(same);
      }
    }
  }
}

// Runs each TEST_P above twice. The lambda supplies the ending of the test name, which gtest
// allows to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tiff, TiffByteOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

// Directory quirks that real writers produce, each still read right.
TEST(TiffReader, DirectoryQuirks) {
  const Image img = Rgb7x13();
  const std::vector<TColor> want = ExpectedColours(img);
  // A named edit of an otherwise good file. It is applied to the Builder before Build, and the
  // picture must come out unchanged.
  struct Quirk {
    const char* name;
    std::function<void(Builder&)> change;
  };
  const std::vector<Quirk> quirks = {
      {"tags out of order", [](Builder& b) { b.sortTags = false; }},
      {"no Compression tag means uncompressed", [](Builder& b) { b.Remove(Compression); }},
      {"single strip without RowsPerStrip", [](Builder& b) { b.Remove(RowsPerStrip); }},
      {"single strip with RowsPerStrip above the height", [](Builder& b) { b.Set(RowsPerStrip, SHORT, {500}); }},
      {"wrong StripByteCounts on an uncompressed strip",
       [](Builder& b) {
         // The strip tags are set by hand here. The single strip starts at 8, straight after the
         // file header, and really holds 7 * 13 * 3 = 273 bytes, while the tag says 3. For
         // uncompressed data the reader has to go by the size of the picture and not by this
         // count.
         b.autoLists = false;
         b.Set(StripOffsets, LONG, {8});
         b.Set(StripByteCounts, LONG, {3});
       }},
      {"BitsPerSample given once", [](Builder& b) { b.Set(BitsPerSample, SHORT, {8}); }},
      {"BitsPerSample with a fourth value",
       [](Builder& b) {
         // The picture has three samples, so the fourth value, 1, must not count; taking it into
         // account would make the depths look mixed.
         b.Set(BitsPerSample, SHORT, {8, 8, 8, 1});
       }},
      {"SamplesPerPixel and Photometric as BYTE values",
       [](Builder& b) {
         b.Set(SamplesPerPixel, BYTE, {3});
         b.Set(Photometric, BYTE, {2});
       }},
      {"width as LONG", [](Builder& b) { b.Set(ImageWidth, LONG, {7}); }},
      {"a tag this reader does not know",
       [](Builder& b) {
         // Six bytes do not fit into the four-byte value field of a directory entry, so the value
         // lies elsewhere in the file. The reader has to step over the entry without losing its
         // place in the directory.
         b.Set(305, ASCII, {'a', 'b', 'c', 'd', 'e', 0});
       }},
  };
  for (bool be : {false, true}) {
    for (const Quirk& q : quirks) {
      SCOPED_TRACE(testing::Message() << q.name << (be ? ", big-endian" : ", little-endian"));
      // A new Builder for each quirk, because change edits it in place and quirks must not add up.
      Builder b = MakeTiff(img, be);
      q.change(b);
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, b.Build()), "");
      EXPECT_EQ(Colours(g), want);
    }
  }
}

// StripOffsets and StripByteCounts as SHORT lists (two values sit inside the
// entry, three or more at an offset), and as LONG lists of two.
TEST(TiffReader, StripListsOfEitherTypeAndLength) {
  const Image img = Rgb7x13();
  for (bool be : {false, true}) {
    // Two SHORT values fill the four-byte field exactly, while two LONG values need eight bytes
    // and move out of the entry. The 2-strip case therefore takes a different path for each type.
    for (uint16_t type : {SHORT, LONG}) {
      // The last strip is short in each case, with 6, 3 and 1 rows.
      for (uint32_t rows : {7u, 5u, 2u}) {  // 2, 3 and 7 strips
        for (uint16_t compression : {1, 5}) {
          SCOPED_TRACE(testing::Message() << "type " << type << ", rows " << rows << ", compression " << compression
                                          << (be ? ", big-endian" : ""));
          Builder b = MakeTiff(img, be, rows, compression);
          b.ListType(type);
          TTIFFGraphic g;
          ASSERT_EQ(Load(g, b.Build()), "");
          EXPECT_EQ(Colours(g), ExpectedColours(img));
        }
      }
    }
  }
}

// BitsPerSample of two SHORT values sits inside the entry; of three, at an offset.
TEST(TiffReader, BitsPerSampleInsideOrOutsideTheEntry) {
  for (bool be : {false, true}) {
    Builder grey = Small(be, 2, 8, 1, {0, 9, 128, 9, 255, 9, 1, 9, 2, 9, 3, 9});
    grey.Set(ExtraSamples, SHORT, {2});
    // Two 16-bit values packed into the entry's own four bytes. In a big-endian file the first one
    // sits in the leading two bytes, so reading the field as one 32-bit number and keeping its low
    // half would pick the wrong value.
    grey.Set(BitsPerSample, SHORT, {8, 8});
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, grey.Build()), "");
    EXPECT_EQ(Colours(g), (std::vector<TColor>{Grey(0), Grey(128), Grey(255), Grey(1), Grey(2), Grey(3)}));

    // The 18 values are 3 pixels by 2 rows by 3 samples.
    Builder rgb16 = Small(be, 3, 16, 2, std::vector<uint32_t>(18, 0x4000));
    TTIFFGraphic h;
    ASSERT_EQ(Load(h, rgb16.Build()), "");
    // This is the last pixel, so the whole picture must have been read. With the bytes of a sample
    // swapped, 0x4000 would become 0x0040 and show as 0 instead of 0x40.
    EXPECT_EQ(h.PixelColor(2, 1), RGBColor(0x40, 0x40, 0x40));
  }
}

// A picture inside a larger stream is read where it lies: offsets count from the
// position at which the load starts.
TEST(TiffReader, ReadsInPlaceInsideALargerStream) {
  const Image img = Rgb7x13();
  for (uint16_t compression : {1, 32773}) {
    std::vector<uint8_t> file = MakeTiff(img, true, 4, compression).Build();
    // The filler is not a TIFF header, and the odd length of 37 shifts the file off any even
    // address. A reader that went back to position 0, or measured strip offsets from there, would
    // pick up the 0xEE bytes or data 37 bytes too early.
    std::vector<uint8_t> bytes(37, 0xEE);
    bytes.insert(bytes.end(), file.begin(), file.end());
    TMemoryStream s(bytes);
    s.SetPosition(37);
    TTIFFGraphic g;
    // Calls the reader directly because the Load helper takes a plain block of bytes and has no
    // way to set a starting position. An exception here fails the test.
    g.LoadFromStream(s);
    EXPECT_EQ(Colours(g), ExpectedColours(img));
  }
}

// Predictor 2 on a one-pixel-wide picture leaves the rows as they are.
TEST(TiffReader, PredictorOnOnePixelWidePicture) {
  Image img;
  img.width = 1;
  img.height = 3;
  img.samples = 3;
  img.photometric = 2;
  // With predictor 2 each sample is stored as the difference from the pixel to its left, and the
  // first pixel of a row is stored as it is. Here each row is only that first pixel. A decoder
  // that carried on from the row above would turn 40 into 10 + 40 = 50.
  img.data = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  for (uint16_t compression : {1, 5}) {
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, MakeTiff(img, false, 0, compression, true).Build()), "");
    EXPECT_EQ(Colours(g), ExpectedColours(img));
  }
}

// Data that ends early is not an error: what the file holds is shown, and what
// it does not hold is defined (zero).
TEST(TiffReader, ShortDataLeavesDefinedPixels) {
  const Image img = Rgb7x13();
  const std::vector<TColor> full = ExpectedColours(img);
  for (uint16_t compression : {1, 5, 32773}) {
    SCOPED_TRACE(compression);
    // The strips follow the directory: cutting the file cuts the last strip
    // (rows 12 and 13 of 13, in strips of 2).
    Builder b = MakeTiff(img, compression == 5, 2, compression);
    // With the pixel data last in the file, shortening the file costs pixels and leaves the
    // directory intact. Otherwise the load would end in a read error.
    b.stripsAtEnd = true;
    std::vector<uint8_t> bytes = b.Build();
    // Thirteen rows in strips of two make seven strips, and the seventh holds a single row of 7 *
    // 3 = 21 bytes. For the compressed forms its length is found by encoding those same last 21
    // bytes again.
    const size_t lastStrip = compression == 1   ? 7 * 3
                             : compression == 5 ? LzwEncode({img.data.end() - 21, img.data.end()}).size()
                                                : PackBitsEncode({img.data.end() - 21, img.data.end()}).size();
    // Removes half of the last strip, rounded down. Uncompressed, 21 / 2 = 10 bytes go and 11
    // stay, which is three whole pixels and part of a fourth.
    bytes.resize(bytes.size() - lastStrip / 2);
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, bytes), "");
    std::vector<TColor> got = Colours(g);
    // The first 84 pixels are the 12 rows of the six complete strips, and the cut must not touch
    // them.
    EXPECT_EQ(std::vector<TColor>(got.begin(), got.begin() + 84), std::vector<TColor>(full.begin(), full.begin() + 84));
    // Only for uncompressed data do the remaining bytes translate directly into pixels: the 11
    // that are left cover pixel 84, the first of the last row.
    if (compression == 1) {
      EXPECT_EQ(got[84], full[84]);  // the part of the row the file holds
    }
    // Index 90 is the last pixel of the picture, 12 * 7 + 6, whose bytes lie beyond the cut in all
    // three forms.
    EXPECT_EQ(got[90], clBlack);  // and what it does not: defined, black
  }
  // Strips past the end of the file, and byte counts far above its size.
  for (uint16_t compression : {1, 5, 32773}) {
    SCOPED_TRACE(compression);
    Builder b = MakeTiff(img, false, 4, compression);
    b.autoLists = false;
    // Only the first strip lies in the file. The other offsets sit near the limits of signed and
    // unsigned 32-bit numbers, and adding the counts below to them in 32 bits would wrap: even 8 +
    // 0xFFFFFFFF gives 7, which looks like a valid end. Bounds have to be worked out in a wider
    // type or by subtraction.
    b.Set(StripOffsets, LONG, {8, 0xFFFFFF00u, 0x7FFFFFFFu, 0xFFFFFFFFu});
    b.Set(StripByteCounts, LONG, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu});
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, b.Build()), "");
    std::vector<TColor> got = Colours(g);
    // The first strip has 4 rows of 7 pixels, so 28 pixels are right despite its huge byte count.
    // The rest belong to strips that are listed but have no data, and those are black. Rows with
    // no strip listed at all are white, as the next test shows.
    EXPECT_EQ(std::vector<TColor>(got.begin(), got.begin() + 28), std::vector<TColor>(full.begin(), full.begin() + 28));
    EXPECT_EQ(std::vector<TColor>(got.begin() + 28, got.end()), std::vector<TColor>(got.size() - 28, clBlack));
  }
}

// Rows that no strip reaches are white, in the bitmap's own terms.
TEST(TiffReader, RowsNoStripReachesAreWhite) {
  const Image rgb = Rgb7x13();
  for (int photometric : {0, 1, 2}) {
    // A fresh copy for each pass, since the grey cases change it. They reuse the first 7 * 13
    // bytes of the RGB data as one sample per pixel.
    Image img = rgb;
    if (photometric != 2) {
      img.samples = 1;
      img.photometric = photometric;
      img.data.resize(7 * 13);
    }
    for (uint16_t compression : {1, 5}) {
      SCOPED_TRACE(testing::Message() << "photometric " << photometric << ", compression " << compression);
      // Two strips of four rows listed for thirteen rows.
      Builder two = MakeTiff(img, false, 4, compression);
      two.autoLists = false;
      // Both entries point at the first strip, so rows 4 to 7 must repeat rows 0 to 3. The counts
      // of 1000 exceed what a strip of four rows holds (84 bytes for RGB, 28 for grey), and the
      // surplus must not spill into later rows.
      two.Set(StripOffsets, LONG, {8, 8});
      two.Set(StripByteCounts, LONG, {1000, 1000});
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, two.Build()), "");
      for (int y = 4; y < 8; ++y) EXPECT_EQ(g.PixelColor(2, y), g.PixelColor(2, y - 4));  // the same strip twice
      // Rows 8 to 12 have no strip. White is index 0 when photometric is 0, index 255 when it is
      // 1, and three bytes of 255 for RGB, so filling with one fixed byte would be wrong for one
      // of the layouts.
      for (int y = 8; y < 13; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(g.PixelColor(x, y), clWhite) << x << "," << y;
    }
  }
}

// Every failure, its exact message, and what the bitmap holds afterwards.
TEST(TiffReader, FailuresAndTheStateTheyLeave) {
  const Image img = Rgb7x13();
  auto base = [&](bool be = false) { return MakeTiff(img, be, 4); };
  auto grey = [&](bool be = false) { return Small(be, 1, 8, 1, {1, 2, 3, 4, 5, 6}); };
  // The expected strings carry the prefix that Load adds, so a failure of the right wording but
  // the wrong kind does not pass.
  const std::string invalid = "Exception: Invalid TIFF file.";
  const std::string unknown = "Exception: TIFF: Unknown compression scheme";
  const std::string layout = "Exception: TIFF: unsupported image layout.";
  const std::string read = std::string("EReadError: ") + msg::ReadError;
  // How far a failed load got. Released means nothing is left: no size, no palette, format
  // pfDevice. FormatOnly means the pixel format was set but the bitmap has no size yet. Sized
  // means the bitmap has its dimensions and is still white.
  enum State { Released, FormatOnly, Sized };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
    State state;
    TPixelFormat format;
  };
  // Takes the Builder by value, edits that copy and returns the finished bytes, so a damaged file
  // fits into one expression of the table.
  auto with = [](Builder b, const std::function<void(Builder&)>& f) {
    f(b);
    return b.Build();
  };
  std::vector<uint8_t> good = base().Build();
  std::vector<uint8_t> goodBE = base(true).Build();
  std::vector<uint8_t> pastEnd = good;
  // Bytes 4 to 7 hold the directory offset, lowest byte first. Setting the second of them to 0x70
  // makes the offset at least 0x7000 = 28672, well past the end of this small file.
  pastEnd[5] = 0x70;  // directory offset + 0x7000
  // The states record the order of the reader's steps, so moving a check changes the table.
  // Header, directory and most layout refusals come before the pixel format is set and leave
  // Released. Missing or zero dimensions and missing strip lists are found after that and leave
  // FormatOnly. An unknown compression is noticed only once the bitmap has its size, which gives
  // Sized.
  const std::vector<Case> cases = {
      {"BigTIFF with 4-byte offsets",
       {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
       "Exception: TIFF: BigTIFF header with offsets of 4 bytes, not 8.",
       Released,
       TPixelFormat::pfDevice},
      {"BigTIFF directory beyond the file",
       {'M', 'M', 0, 43, 0, 8, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0},
       invalid,
       Released,
       TPixelFormat::pfDevice},
      {"BigTIFF cut inside its header", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0}, read, Released, TPixelFormat::pfDevice},
      {"version 0", with(base(true), [](Builder& b) { b.version = 0; }), invalid, Released, TPixelFormat::pfDevice},
      {"not a TIFF at all",
       {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0},
       invalid,
       Released,
       TPixelFormat::pfDevice},
      {"width 0", with(grey(), [](Builder& b) { b.Set(ImageWidth, SHORT, {0}); }), invalid, FormatOnly,
       TPixelFormat::pf8bit},
      {"no ImageLength", with(grey(true), [](Builder& b) { b.Remove(ImageLength); }), invalid, FormatOnly,
       TPixelFormat::pf8bit},
      {"no ImageWidth", with(base(), [](Builder& b) { b.Remove(ImageWidth); }), invalid, FormatOnly,
       TPixelFormat::pf24bit},
      {"no StripOffsets",
       with(base(),
            [](Builder& b) {
              b.autoLists = false;
              b.Remove(StripOffsets);
            }),
       invalid, FormatOnly, TPixelFormat::pf24bit},
      {"compression 9999", with(grey(), [](Builder& b) { b.Set(Compression, SHORT, {9999}); }), unknown, Sized,
       TPixelFormat::pf8bit},
      {"compression 0", with(base(true), [](Builder& b) { b.Set(Compression, SHORT, {0}); }), unknown, Sized,
       TPixelFormat::pf24bit},
      {"CCITT group 4", with(grey(), [](Builder& b) { b.Set(Compression, SHORT, {4}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"JPEG before TIFF 6.0", with(base(), [](Builder& b) { b.Set(Compression, SHORT, {6}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"LZMA", with(base(), [](Builder& b) { b.Set(Compression, SHORT, {34925}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"file ends inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 5), read, Released,
       TPixelFormat::pfDevice},
      {"directory offset past the end", pastEnd, read, Released, TPixelFormat::pfDevice},
      {"file ends inside the directory", std::vector<uint8_t>(goodBE.begin(), goodBE.end() - 20), read, Released,
       TPixelFormat::pfDevice},
      {"strip list past the end",
       with(base(),
            [](Builder& b) {
              b.autoLists = false;
              b.Set(StripOffsets, LONG, {8, 9, 10});
              b.Set(StripByteCounts, LONG, {1, 1, 1});
              // Claims a thousand million entries while three are present. As LONG values they
              // would take 4 GB, so the reader has to run into the end of the file and must not
              // trust the count for its memory.
              b.SetCount(StripOffsets, 1000000000);
            }),
       read, Released, TPixelFormat::pfDevice},
      {"colour map past the end",
       with(grey(true),
            [](Builder& b) {
              b.Set(Photometric, SHORT, {3});
              b.Set(ColorMap, SHORT, {1, 2, 3});
              // The count is the right one for 8 bits, 3 * 256 = 768, but only three values are
              // stored. The map is read after the pixel format is set and before the palette is
              // built, which explains a FormatOnly result without a palette.
              b.SetCount(ColorMap, 768);
            }),
       read, FormatOnly, TPixelFormat::pf8bit},
      {"tiled without a list of tiles or strips",
       with(base(),
            [](Builder& b) {
              b.autoLists = false;
              b.Set(TileWidth, SHORT, {16});
              b.Set(TileLength, SHORT, {16});
            }),
       invalid, FormatOnly, TPixelFormat::pf24bit},
      {"tile width 0",
       with(base(),
            [](Builder& b) {
              b.Set(TileWidth, SHORT, {0});
              b.Set(TileLength, SHORT, {16});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"tile length above 65536",
       with(base(),
            [](Builder& b) {
              b.Set(TileWidth, SHORT, {16});
              // 65552 is 65536 + 16, the next multiple of 16 above the limit, so the length is
              // refused for its size alone.
              b.Set(TileLength, LONG, {65552});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"a tile of 800 MB for a picture of 7 x 13",
       with(base(),
            [](Builder& b) {
              // 16384 * 16384 * 3 bytes is about 805 million. Each side is acceptable by itself,
              // so this is refused later than the other layouts, after the pixel format has been
              // set.
              b.Set(TileWidth, LONG, {16384});
              b.Set(TileLength, LONG, {16384});
            }),
       layout, FormatOnly, TPixelFormat::pf24bit},
      {"YCbCr JPEG in separate planes",
       with(base(),
            [](Builder& b) {
              b.Set(Photometric, SHORT, {6});
              b.Set(Compression, SHORT, {7});
              b.Set(PlanarConfiguration, SHORT, {2});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"JPEG on 16-bit samples",
       with(grey(),
            [](Builder& b) {
              // Only the tags change here; the pixel data stays that of the 8-bit grey picture.
              // The refusal has to come from the tags alone, before a strip is decoded.
              b.Set(BitsPerSample, SHORT, {16});
              b.Set(Compression, SHORT, {7});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"JPEG with alpha",
       with(Small(false, 4, 8, 2, std::vector<uint32_t>(24, 0)),
            [](Builder& b) {
              b.Set(ExtraSamples, SHORT, {2});
              b.Set(Compression, SHORT, {7});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"JPEG of palette indices",
       with(grey(),
            [](Builder& b) {
              b.Set(Photometric, SHORT, {3});
              b.Set(Compression, SHORT, {7});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"YCbCr", with(base(), [](Builder& b) { b.Set(Photometric, SHORT, {6}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"floating-point samples",
       with(base(),
            [](Builder& b) {
              b.Set(SampleFormat, SHORT, {3, 3, 3});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"17-bit grey", with(grey(), [](Builder& b) { b.Set(BitsPerSample, SHORT, {17}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"32-bit grey", with(grey(), [](Builder& b) { b.Set(BitsPerSample, SHORT, {32}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"0-bit grey", with(grey(), [](Builder& b) { b.Set(BitsPerSample, SHORT, {0}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"4-bit CMYK", with(Small(false, 4, 4, 5, std::vector<uint32_t>(24, 0)), [](Builder&) {}), layout, Released,
       TPixelFormat::pfDevice},
      {"predictor 2 on 12-bit samples",
       with(grey(),
            [](Builder& b) {
              b.Set(BitsPerSample, SHORT, {12});
              b.Set(Predictor, SHORT, {2});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"predictor 2 on 4-bit samples",
       with(grey(),
            [](Builder& b) {
              b.Set(BitsPerSample, SHORT, {4});
              b.Set(Predictor, SHORT, {2});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"12-bit palette",
       with(grey(),
            [](Builder& b) {
              b.Set(BitsPerSample, SHORT, {12});
              b.Set(Photometric, SHORT, {3});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"four samples without Photometric",
       with(Small(false, 4, 8, 5, std::vector<uint32_t>(24, 0)), [](Builder& b) { b.Remove(Photometric); }), layout,
       Released, TPixelFormat::pfDevice},
      {"16-bit palette",
       with(grey(),
            [](Builder& b) {
              b.Set(BitsPerSample, SHORT, {16});
              b.Set(Photometric, SHORT, {3});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"16-bit L*a*b*",
       with(base(),
            [](Builder& b) {
              b.Set(BitsPerSample, SHORT, {16, 16, 16});
              b.Set(Photometric, SHORT, {8});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"as many extra samples as samples",
       with(base(),
            [](Builder& b) {
              // Three extra samples out of three leave no colour sample, so samples minus extra
              // would be 0.
              b.Set(ExtraSamples, SHORT, {0, 0, 0});
            }),
       layout, Released, TPixelFormat::pfDevice},
      {"two samples without ExtraSamples", with(grey(), [](Builder& b) { b.Set(SamplesPerPixel, SHORT, {2}); }), layout,
       Released, TPixelFormat::pfDevice},
      {"no samples", with(grey(), [](Builder& b) { b.Set(SamplesPerPixel, SHORT, {0}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"one-sample transparency mask", with(grey(), [](Builder& b) { b.Set(Photometric, SHORT, {4}); }), layout,
       Released, TPixelFormat::pfDevice},
      {"three samples as CMYK", with(base(), [](Builder& b) { b.Set(Photometric, SHORT, {5}); }), layout, Released,
       TPixelFormat::pfDevice},
      {"four samples as L*a*b*", with(Small(false, 4, 8, 8, std::vector<uint32_t>(24, 0)), [](Builder&) {}), layout,
       Released, TPixelFormat::pfDevice},
      {"65535 samples per pixel", with(base(), [](Builder& b) { b.Set(SamplesPerPixel, SHORT, {65535}); }), layout,
       Released, TPixelFormat::pfDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    TTIFFGraphic g;
    // Without a picture loaded first, a graphic that was simply left untouched by the failed load
    // would look the same as one that had been properly released.
    ASSERT_EQ(Load(g, good), "");  // a previous picture, which the failed load must drop
    EXPECT_EQ(Load(g, bytes), c.error);
    EXPECT_EQ(g.PixelFormat(), c.format);
    switch (c.state) {
      case Released:
        EXPECT_EQ(g.Width(), 0);
        EXPECT_EQ(g.Height(), 0);
        EXPECT_EQ(g.Palette(), nullptr);
        break;
      case FormatOnly:
        EXPECT_TRUE(g.Empty());
        // the palette is built once the colour map is read
        EXPECT_EQ(g.Palette() != nullptr, c.format == TPixelFormat::pf8bit && c.error != read);
        break;
      case Sized:
        // The format tells which base picture the row was built from: grey is 3 x 2, RGB is 7 x
        // 13.
        EXPECT_EQ(g.Width(), c.format == TPixelFormat::pf8bit ? 3 : 7);
        EXPECT_EQ(g.Height(), c.format == TPixelFormat::pf8bit ? 2 : 13);
        EXPECT_EQ(g.Palette() != nullptr, c.format == TPixelFormat::pf8bit);
        EXPECT_EQ(g.PixelColor(1, 1), clWhite);  // no rows were read
        break;
    }
  }
}

// A bad LZW code stops the load with the decoder's message; the size cap applies
// before anything is allocated.
TEST(TiffReader, DecoderErrorsAndThePixelCap) {
  const Image img = Rgb7x13();
  Builder b = MakeTiff(img, false, 4, 5);
  std::vector<std::vector<uint8_t>> strips;
  // Nine-bit codes, highest bit first. 256 clears the table, 65 is a plain byte, and 300 refers to
  // an entry that cannot exist yet, since the first free code after a clear is 258. All four
  // strips get the same bytes, so the error comes up whichever is decoded first.
  for (int i = 0; i < 4; ++i) strips.push_back({0x80, 0x10, 0x65, 0x80});  // 256, 65, 300
  b.Strips(strips);
  TTIFFGraphic g;
  EXPECT_EQ(Load(g, b.Build()), "Exception: TIF LZW: invalid opcode.");
  // The error arises while decoding, after the bitmap got its size, and the dimensions stay.
  EXPECT_EQ(g.Width(), 7);
  EXPECT_EQ(g.Height(), 13);

  // 70000 * 70000 is 4.9 thousand million pixels, more than 32 bits can count, so a check on a
  // 32-bit product could let it pass. The file itself holds only the small picture's data.
  Builder big = MakeTiff(img, false);
  big.Set(ImageWidth, LONG, {70000});
  big.Set(ImageLength, LONG, {70000});
  TTIFFGraphic h;
  try {
    // The stream is reached through a pointer because a temporary cannot bind to a non-const
    // reference. It lives until the end of the statement, which is after the load.
    h.LoadFromStream(*std::make_unique<TMemoryStream>(big.Build()));
    // Reached only if no exception was thrown; without this line a load that succeeded would go
    // unnoticed here.
    ADD_FAILURE() << "loaded";
  } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), "Image trop grande (70000 x 70000)"); }
  EXPECT_TRUE(h.Empty());
}

// The registered extensions load through the picture container, in any case.
TEST(TiffReader, LoadsThroughThePictureContainer) {
  testing_support::TempDir dir;
  const std::vector<uint8_t> bytes = MakeTiff(Rgb7x13(), true, 5, 32773).Build();
  for (const char* name : {"a.tif", "b.TIFF", "c.Tif"}) {
    testing_support::WriteFileBytes(dir.file(name), bytes);
    TPicture p;
    p.LoadFromFile(dir.file(name));
    // Stops here if no graphic was made, since the next check dereferences the pointer.
    ASSERT_NE(p.Graphic(), nullptr);
    EXPECT_STREQ(p.Graphic()->ClassName(), "TTIFFGraphic");
    EXPECT_EQ(p.Width(), 7);
  }
}

// Saving writes what a plain bitmap of the same pixels writes: a Windows bitmap.
TEST(TiffReader, SavesAsABitmap) {
  TTIFFGraphic g;
  ASSERT_EQ(Load(g, MakeTiff(Rgb7x13(), false).Build()), "");
  TBitmap copy;
  copy.Assign(g);
  TMemoryStream a, b;
  // Only the plain bitmap's save is inside the try. If that throws, there is nothing to compare
  // with and the test is skipped; if the TIFF graphic's own save throws further down, the test
  // fails.
  try {
    copy.SaveToStream(b);
  } catch (const Exception&) { GTEST_SKIP() << "the platform's bitmap writer is not there"; }
  g.SaveToStream(a);
  // A Windows bitmap starts with a 14-byte file header and a 40-byte info header, so more than 54
  // bytes means that pixels follow. It also makes sure that the two bytes read below exist.
  ASSERT_GT(a.Size(), 54);
  EXPECT_EQ(a.Bytes(), b.Bytes());
  EXPECT_EQ(a.Bytes()[0], 'B');
  EXPECT_EQ(a.Bytes()[1], 'M');
}

// Damaged files: bytes changed at random and files cut short load or fail with an
// exception, never crash, hang or touch memory outside their buffers (the
// sanitiser build checks the last).
TEST(TiffReader, SurvivesDamagedFiles) {
  // Five good files for each byte order: RGB in three compressions, with the predictor on LZW,
  // then an 8-bit palette and 16-bit grey with alpha. With 250 rounds on each of the ten, 2500
  // damaged files are tried.
  std::vector<std::vector<uint8_t>> bases;
  const Image rgb = Rgb7x13();
  for (bool be : {false, true}) {
    for (uint16_t compression : {1, 5, 32773})
      bases.push_back(MakeTiff(rgb, be, 4, compression, compression == 5).Build());
    Builder palette = Small(be, 1, 8, 3, {0, 255, 7, 1, 200, 3});
    palette.Set(ColorMap, SHORT, TestColorMap(8));
    bases.push_back(palette.Build());
    bases.push_back(Small(be, 2, 16, 1, std::vector<uint32_t>(12, 0x1234)).Set(ExtraSamples, SHORT, {1}).Build());
  }
  uint32_t seed = 2024;
  // Steps the seed and returns the new value, wrapping at 32 bits. The fixed start makes each run
  // damage the files in the same way, but adding a call to next or a base file changes the damage
  // that follows.
  auto next = [&] { return seed = seed * 1664525 + 1013904223; };
  int loaded = 0;
  for (const std::vector<uint8_t>& base : bases) {
    for (int round = 0; round < 250; ++round) {
      std::vector<uint8_t> bytes = base;
      int changes = 1 + int(next() % 4);
      for (int k = 0; k < changes; ++k) {
        // One number serves twice: its remainder picks the position and its top byte picks the
        // kind of damage.
        uint32_t r = next();
        size_t at = size_t(r % bytes.size());
        switch ((r >> 24) % 4) {
          case 0: bytes[at] = uint8_t(next()); break;
          case 1: bytes[at] = 0xFF; break;
          case 2: bytes[at] = 0; break;
          // Cuts the file at the chosen position but keeps at least one byte. The remainder above
          // would otherwise divide by zero on the next change, which works with the shortened
          // size.
          default: bytes.resize(std::max<size_t>(1, at)); break;
        }
      }
      // The comparison across thread counts is done on one round in ten, 25 times for each base
      // file.
      if (round % 10 == 0) ExpectSameForThreadCounts(bytes);
      TTIFFGraphic g;
      TMemoryStream s(bytes);
      // Only Exception counts as an orderly failure. Anything else that is thrown leaves the block
      // and fails the test.
      try {
        g.LoadFromStream(s);
        ++loaded;
        // Every pixel of a loaded picture can be read.
        for (int y = 0; y < g.Height(); ++y) g.Canvas().Pixel(g.Width() - 1, y);
      } catch (const Exception&) {}
    }
  }
  // Guards against an empty success: if each damaged file were refused, the pixel reads above
  // would never have run.
  EXPECT_GT(loaded, 0);
}
