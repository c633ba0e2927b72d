#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "imaging/readers/pcx.h"
#include "pcx_builder.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

using pcx_builder::PaletteBlock;
using pcx_builder::PcxFile;
using testing_support::CorpusDir;
using testing_support::Digest;
using testing_support::ExpectSavesAsPlainBitmap;
using testing_support::Load;
using testing_support::LoadError;
using testing_support::RgbBytes;
using testing_support::ScanLineBytes;

namespace {

// Counts the system beeps while it lives.
struct BeepCounter {
  int count = 0;
  BeepCounter() {
    SetBeepHandler([this] { ++count; });
  }
  ~BeepCounter() { SetBeepHandler(nullptr); }
};

// The four layouts, each with two rows whose stored lines are padded.
PcxFile OneBit() {
  PcxFile f;
  f.bitsPerPixel = 1;
  f.xMax = 9;  // 10 wide: the second byte holds the last two pixels
  f.yMax = 1;
  f.bytesPerLine = 3;
  f.rows = {0xA5, 0xC0, 0xEE, 0x00, 0x40, 0xEE};
  return f;
}
PcxFile FourBit() {
  PcxFile f;
  f.bitsPerPixel = 1;
  f.planes = 4;
  f.xMax = 4;  // 5 wide, planes of 2 bytes
  f.yMax = 1;
  f.bytesPerLine = 2;
  // Row 0: pixel values 0, 1, 2, 4, 8 (one plane each); row 1: 15, 0, 5, 10, 15.
  f.rows = {0x40, 0xFF, 0x20, 0xFF, 0x10, 0xFF, 0x08, 0xFF, 0xA8, 0xFF, 0x98, 0xFF, 0xA8, 0xFF, 0x98, 0xFF};
  for (int i = 0; i < 16; ++i) {
    f.headerPalette[3 * i] = uint8_t(i);
    f.headerPalette[3 * i + 1] = uint8_t(100 + i);
    f.headerPalette[3 * i + 2] = uint8_t(200 + i);
  }
  return f;
}
PcxFile EightBit() {
  PcxFile f;
  f.xMax = 2;
  f.yMax = 1;
  f.bytesPerLine = 4;
  f.rows = {1, 2, 3, 0xEE, 4, 5, 0xC7, 0xEE};
  f.paletteBlock = PaletteBlock([](int i) { return std::tuple<int, int, int>{i, 255 - i, i / 2}; });
  return f;
}
PcxFile TwentyFourBit() {
  PcxFile f;
  f.planes = 3;
  f.xMax = 1;
  f.yMax = 1;
  f.bytesPerLine = 3;
  f.rows = {10, 11, 0xEE, 20, 21, 0xEE, 30, 31, 0xEE, 40, 41, 0xEE, 50, 51, 0xEE, 60, 61, 0xEE};
  return f;
}

}  // namespace

TEST(PCXReader, RegisteredForItsExtensions) {
  for (const char* ext : {"pcx", "pcc", "scr", "PCX"}) {
    const TGraphicClass* c = GetFileFormats().FindExt(ext);
    ASSERT_NE(c, nullptr) << ext;
    EXPECT_EQ(c, &TPCXGraphic::StaticClass()) << ext;
  }
  // A Word 5.x screen capture: first byte 205, the rest laid out as PCX.
  testing_support::TempDir dir;
  PcxFile f = OneBit();
  f.manufacturer = 205;
  for (const char* name : {"scan.scr", "scan.pcc"}) {
    testing_support::WriteFileBytes(dir.file(name), f.Build());
    auto g = LoadGraphicFromFile(dir.file(name));
    EXPECT_STREQ(g->ClassName(), "TPCXGraphic");
    EXPECT_EQ(g->Width(), 10);
    EXPECT_EQ(g->Height(), 2);
  }
}

TEST(PCXReader, FourLayoutsEncodedAndRaw) {
  for (uint8_t encoding : {1, 0}) {
    SCOPED_TRACE(encoding ? "run-length" : "raw");
    TPCXGraphic g;
    {
      // 1 bit: the first (width + 7) div 8 bytes of each row, last pixels included.
      PcxFile f = OneBit();
      f.encoding = encoding;
      Load(g, f.Build());
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit);
      EXPECT_EQ(g.Width(), 10);
      EXPECT_EQ(g.Height(), 2);
      EXPECT_EQ(ScanLineBytes(g, 0, 2), (std::vector<uint8_t>{0xA5, 0xC0}));
      EXPECT_EQ(ScanLineBytes(g, 1, 2), (std::vector<uint8_t>{0x00, 0x40}));
      EXPECT_EQ(g.PixelColor(9, 0), clWhite);
      EXPECT_EQ(g.PixelColor(9, 1), clWhite);
      EXPECT_EQ(g.PixelColor(8, 1), clBlack);
    }
    {
      // 16 colours in four planes: bit k of a pixel from plane k; two pixels a byte.
      PcxFile f = FourBit();
      f.encoding = encoding;
      Load(g, f.Build());
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
      EXPECT_EQ(ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{0x01, 0x24, 0x80}));
      EXPECT_EQ(ScanLineBytes(g, 1, 3), (std::vector<uint8_t>{0xF0, 0x5A, 0xF0}));
      EXPECT_EQ(g.PixelColor(4, 0), RGBColor(8, 108, 208));
    }
    {
      // 256 colours: the first width bytes; colours from the palette block.
      PcxFile f = EightBit();
      f.encoding = encoding;
      Load(g, f.Build());
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
      EXPECT_EQ(ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{1, 2, 3}));
      EXPECT_EQ(ScanLineBytes(g, 1, 3), (std::vector<uint8_t>{4, 5, 0xC7}));
      EXPECT_EQ(g.PixelColor(2, 1), RGBColor(0xC7, 255 - 0xC7, 0xC7 / 2));
    }
    {
      // 24 bits: red, green and blue planes, stored blue, green, red.
      PcxFile f = TwentyFourBit();
      f.encoding = encoding;
      Load(g, f.Build());
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
      EXPECT_EQ(ScanLineBytes(g, 0, 6), (std::vector<uint8_t>{30, 20, 10, 31, 21, 11}));
      EXPECT_EQ(ScanLineBytes(g, 1, 6), (std::vector<uint8_t>{60, 50, 40, 61, 51, 41}));
      EXPECT_EQ(g.PixelColor(1, 1), RGBColor(41, 51, 61));
      // Unpadded planes: stored rows shorter than the scan lines.
      f.bytesPerLine = 2;
      f.rows = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 61};
      Load(g, f.Build());
      EXPECT_EQ(ScanLineBytes(g, 0, 8), (std::vector<uint8_t>{30, 20, 10, 31, 21, 11, 0, 0}));
      EXPECT_EQ(ScanLineBytes(g, 1, 8), (std::vector<uint8_t>{60, 50, 40, 61, 51, 41, 0, 0}));
    }
  }
  // The origin need not be 0: the size is max - min + 1.
  PcxFile f = TwentyFourBit();
  f.xMin = 100, f.xMax = 101, f.yMin = 7, f.yMax = 8;
  TPCXGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(g.Width(), 2);
  EXPECT_EQ(g.Height(), 2);
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(10, 20, 30));
}

TEST(PCXReader, Palettes) {
  TPCXGraphic g;
  BeepCounter beeps;
  // 1 bit: black and white whatever the header palette or version says.
  for (uint8_t version : {5, 3}) {
    PcxFile f = OneBit();
    f.version = version;
    std::fill(f.headerPalette, f.headerPalette + 48, 0x55);
    Load(g, f.Build());
    ASSERT_EQ(g.Palette()->Count(), 2);
    EXPECT_EQ(g.PixelColor(0, 0), clWhite);
    EXPECT_EQ(g.PixelColor(1, 0), clBlack);
  }
  // 16 colours: the header palette; grey levels 0 to 255 (i x 17) when the
  // palette information is 2; the EGA colours for version 3.
  PcxFile f = FourBit();
  Load(g, f.Build());
  ASSERT_EQ(g.Palette()->Count(), 16);
  for (int i = 0; i < 16; ++i) {
    const TPaletteEntry& e = g.Palette()->Entry(i);
    EXPECT_TRUE(e.peRed == i && e.peGreen == 100 + i && e.peBlue == 200 + i) << i;
  }
  f.paletteInfo = 2;
  Load(g, f.Build());
  for (int i = 0; i < 16; ++i) {
    const TPaletteEntry& e = g.Palette()->Entry(i);
    EXPECT_TRUE(e.peRed == 17 * i && e.peGreen == 17 * i && e.peBlue == 17 * i) << i;
  }
  f.version = 3;
  Load(g, f.Build());
  const uint32_t ega[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                            0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  ASSERT_EQ(g.Palette()->Count(), 16);
  for (int i = 0; i < 16; ++i) {
    const TPaletteEntry& e = g.Palette()->Entry(i);
    EXPECT_EQ(uint32_t(e.peRed << 16 | e.peGreen << 8 | e.peBlue), ega[i]) << i;
  }
  EXPECT_EQ(beeps.count, 0);

  // 256 colours: the palette block; without one, grey levels when the palette
  // information is 2, else a beep (and grey levels, so the indices still show).
  PcxFile e = EightBit();
  Load(g, e.Build());
  EXPECT_EQ(g.Palette()->Count(), 256);
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(1, 254, 0));
  e.paletteBlock.assign(769, 0);
  Load(g, e.Build());
  EXPECT_EQ(beeps.count, 1);
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(1, 1, 1));
  e.paletteInfo = 2;
  Load(g, e.Build());
  EXPECT_EQ(beeps.count, 1);
  EXPECT_EQ(g.PixelColor(2, 0), RGBColor(3, 3, 3));
  e.paletteBlock.clear();  // too short to hold one
  e.paletteInfo = 1;
  Load(g, e.Build());
  EXPECT_EQ(beeps.count, 2);
  EXPECT_EQ(g.Width(), 3);
  // 24 bits: no palette.
  Load(g, TwentyFourBit().Build());
  EXPECT_EQ(g.Palette(), nullptr);
}

TEST(PCXReader, LastBytesOfA256ColourFileAreNeverPixels) {
  // Raw data followed by 769 bytes that are not a palette block: rows past the data
  // stay 0, the tail is not read as pixels.
  PcxFile f = EightBit();
  f.encoding = 0;
  f.rows = {1, 2, 3, 9};  // one stored row of two
  f.paletteBlock.assign(769, 0x77);
  TPCXGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(ScanLineBytes(g, 1, 3), (std::vector<uint8_t>{0, 0, 0}));
  // A row only partly there is completed with 0.
  f.rows = {1, 2, 3, 9, 4};
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 1, 3), (std::vector<uint8_t>{4, 0, 0}));
  // Run-length data that ends early: the rest is 0 too.
  f.encoding = 1;
  f.rows = {5, 5, 5, 5};
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{5, 5, 5}));
  EXPECT_EQ(ScanLineBytes(g, 1, 3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(PCXReader, RefusedFilesLeaveAnEmptyPicture) {
  struct Case {
    const char* what;
    PcxFile file;
    const char* message;
  };
  auto change = [](PcxFile f, auto how) {
    how(f);
    return f;
  };
  const Case cases[] = {
      {"manufacturer 0", change(OneBit(), [](PcxFile& f) { f.manufacturer = 0; }), "Not a PCX or SCR file."},
      {"manufacturer 11", change(EightBit(), [](PcxFile& f) { f.manufacturer = 11; }), "Not a PCX or SCR file."},
      {"2 bits, 1 plane", change(OneBit(), [](PcxFile& f) { f.bitsPerPixel = 2; }), "PCX: wrong pixel format"},
      {"4 bits, 1 plane", change(OneBit(), [](PcxFile& f) { f.bitsPerPixel = 4; }), "PCX: wrong pixel format"},
      {"1 bit, 3 planes", change(OneBit(), [](PcxFile& f) { f.planes = 3; }), "PCX: wrong pixel format"},
      {"8 bits, 4 planes", change(EightBit(), [](PcxFile& f) { f.planes = 4; }), "PCX: wrong pixel format"},
      {"1 bit, line too short", change(OneBit(), [](PcxFile& f) { f.bytesPerLine = 1; }), "PCX: wrong pixel format"},
      {"4 bits, line too short", change(FourBit(), [](PcxFile& f) { f.xMax = 16; }), "PCX: wrong pixel format"},
      {"8 bits, line too short", change(EightBit(), [](PcxFile& f) { f.bytesPerLine = 2; }), "PCX: wrong pixel format"},
      {"24 bits, line too short", change(TwentyFourBit(), [](PcxFile& f) { f.xMax = 3; }), "PCX: wrong pixel format"},
  };
  for (const Case& c : cases) {
    TPCXGraphic g;
    Load(g, TwentyFourBit().Build());
    EXPECT_EQ(LoadError(g, c.file.Build()), c.message) << c.what;
    EXPECT_TRUE(g.Empty()) << c.what;
    EXPECT_EQ(g.Palette(), nullptr) << c.what;
  }
  // A header cut short has its missing bytes taken as 0: no known layout.
  TPCXGraphic g;
  EXPECT_EQ(LoadError(g, {10, 5, 1}), "PCX: wrong pixel format");
  EXPECT_EQ(LoadError(g, {}), "Not a PCX or SCR file.");
  // A stream holding fewer bytes than its size says: the read of the data fails, the
  // picture keeps the format, palette and size set before it.
  class TLyingStream : public TMemoryStream {
  public:
    using TMemoryStream::TMemoryStream;
    int64_t Size() override { return int64_t(Bytes().size()) + 10; }
    int64_t Read(void* Buffer, int64_t Count) override {
      return TMemoryStream::Read(Buffer, std::min(Count, std::max<int64_t>(0, int64_t(Bytes().size()) - Position())));
    }
  };
  TLyingStream lying(FourBit().Build());
  try {
    g.LoadFromStream(lying);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) { EXPECT_STREQ(e.what(), msg::ReadError); }
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
  EXPECT_EQ(g.Width(), 5);
  EXPECT_EQ(g.Palette()->Count(), 16);
  // Sizes go through the pixel cap; an end before the start is no size at all.
  PcxFile big = OneBit();
  big.xMax = 65535, big.yMax = 65535, big.bytesPerLine = 8192;
  EXPECT_EQ(LoadError(g, big.Build()), "Image trop grande (65536 x 65536)");
  PcxFile backwards = OneBit();
  backwards.xMin = 10, backwards.xMax = 0;
  EXPECT_EQ(LoadError(g, backwards.Build()), "Image bitmap incorrecte");
}

TEST(PCXReader, HugeLinesInATinyFileNeedNoHugeBuffer) {
  // 65535 bytes per line, four planes, 60000 rows, in a file of a few hundred bytes:
  // rows past what the data can reach are blank.
  PcxFile f;
  f.bitsPerPixel = 1;
  f.planes = 4;
  f.xMax = 7;
  f.yMax = 59999;
  f.bytesPerLine = 65535;
  f.rows = {0xFF, 0xFF, 0xFF, 0xFF};
  TPCXGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(g.Height(), 60000);
  EXPECT_EQ(ScanLineBytes(g, 0, 4), (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}));
  EXPECT_EQ(ScanLineBytes(g, 59999, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(PCXReader, LargePicturesComeOutAsStored) {
  // Pictures of several blocks of rows and of data, the runs going on from one
  // row to the next: every stored row comes out, in its layout; a file cut in the
  // middle of a row leaves that row's rest and the rows after it 0.
  const int w = 301, h = 1200;
  for (int bits : {8, 24}) {
    for (uint8_t encoding : {0, 1}) {
      PcxFile f;
      f.encoding = encoding;
      f.planes = bits == 24 ? 3 : 1;
      f.xMax = w - 1;
      f.yMax = h - 1;
      f.bytesPerLine = w + 1;  // padded planes
      const size_t line = size_t(f.planes) * f.bytesPerLine;
      f.rows.resize(line * h);
      uint32_t n = uint32_t(bits + encoding);
      for (size_t i = 0; i < f.rows.size(); ++i) {
        n = n * 1664525u + 1013904223u;
        // Long runs that cross rows, and noise with bytes of 0xC0 and above.
        f.rows[i] = (n >> 29) == 0 ? uint8_t(n >> 8) : uint8_t(i / 500 * 37);
      }
      if (bits == 8) f.paletteBlock = PaletteBlock([](int i) { return std::make_tuple(i, 255 - i, i / 2); });
      const std::string what = std::to_string(bits) + " bits, encoding " + std::to_string(encoding);
      for (bool cut : {false, true}) {
        // Cut: the data stops 10 bytes into row 700.
        PcxFile kept = f;
        const size_t whole = cut ? 700 : h;
        if (cut) kept.rows.resize(line * whole + 10);
        const std::vector<uint8_t> d = kept.Build();
        TPCXGraphic g;
        ASSERT_EQ(LoadError(g, d), "") << what;
        ASSERT_EQ(g.Height(), h) << what;
        for (int y = 0; y < h; ++y) {
          const uint8_t* stored = f.rows.data() + line * size_t(y);
          const uint8_t* scan = g.ScanLine(y);
          for (int x = 0; x < w; ++x) {
            const size_t at = line * size_t(y) + size_t(x);
            auto expect = [&](size_t plane) -> uint8_t {
              if (size_t(y) < whole) return stored[plane * f.bytesPerLine + size_t(x)];
              // The cut row: what the data held of it.
              return size_t(y) == whole && at + plane * f.bytesPerLine < line * whole + 10
                         ? stored[plane * f.bytesPerLine + size_t(x)]
                         : 0;
            };
            if (bits == 8) {
              ASSERT_EQ(scan[x], expect(0)) << what << (cut ? " cut" : "") << " at " << x << ", " << y;
            } else {
              for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(scan[3 * x + 2 - int(c)], expect(c))
                    << what << (cut ? " cut" : "") << " at " << x << ", " << y;
            }
          }
        }
      }
    }
  }
}

TEST(PCXReader, SavedAsAWindowsBitmap) {
  // The picture saves as the plain bitmap it holds, not as an empty file.
  TPCXGraphic g;
  Load(g, EightBit().Build());
  ExpectSavesAsPlainBitmap(g);
}

TEST(PCXReader, CorpusMatchesReferences) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // Digests of the red, green, blue bytes that an independent decoder gave, rows from
  // the top: Pillow's, or ImageMagick's where Pillow misreads the 16-colour planes.
  struct Case {
    const char* file;
    int width, height;
    TPixelFormat format;
    const char* digest;
  };
  const Case cases[] = {
      {"input.pcx", 70, 46, TPixelFormat::pf24bit, "780cdb0573271a48"},
      {"odd_stride.pcx", 371, 150, TPixelFormat::pf8bit, "ef2e29793cadba03"},
      // ImageMagick's: planes 0 and 1 set make index 3 of the header palette, red.
      {"p_4_planes.pcx", 1, 1, TPixelFormat::pf4bit, "6ca1e84f183a5bd4"},
      {"PCX_gimp.pcx", 200, 286, TPixelFormat::pf24bit, "492f38d4ee9c0edd"},
      {"PCX_ps.pcx", 200, 286, TPixelFormat::pf24bit, "492f38d4ee9c0edd"},
      {"PCX_psp.pcx", 200, 286, TPixelFormat::pf24bit, "492f38d4ee9c0edd"},
      {"pil184.pcx", 447, 144, TPixelFormat::pf1bit, "03158243294f51e8"},
      {"rgb1.pcx", 199, 199, TPixelFormat::pf1bit, "82e0e4125ca92ead"},
      {"rgb24.pcx", 79, 79, TPixelFormat::pf24bit, "3c2a4b8b09b0bd05"},
      {"rgb4.pcx", 79, 79, TPixelFormat::pf4bit, "a477f26cd4ff5908"},
      // Version 2: the header palette (ImageMagick's).
      {"rgb4v2.pcx", 199, 199, TPixelFormat::pf4bit, "3d03f105fed527ec"},
      {"rgb8.pcx", 79, 79, TPixelFormat::pf8bit, "095f7ddb3536a1c5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TPCXGraphic g;
    Load(g, testing_support::ReadFileBytes((*corpus / "pcx" / c.file).string()));
    EXPECT_EQ(g.Width(), c.width);
    EXPECT_EQ(g.Height(), c.height);
    EXPECT_EQ(g.PixelFormat(), c.format);
    EXPECT_EQ(Digest(RgbBytes(g)), c.digest);
  }
  // Lines shorter than the width needs: refused rather than read past.
  TPCXGraphic g;
  EXPECT_EQ(LoadError(g, testing_support::ReadFileBytes((*corpus / "pcx" / "01r_00.pcx").string())),
            "PCX: wrong pixel format");
  EXPECT_EQ(LoadError(g, testing_support::ReadFileBytes((*corpus / "pcx" / "ossfuzz-4836216264589312.pcx").string())),
            "PCX: wrong pixel format");
}
