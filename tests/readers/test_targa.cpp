#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/readers/targa.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"
#include "targa_builder.h"

using targa_builder::Cat;
using targa_builder::RawPacket;
using targa_builder::RunPacket;
using targa_builder::TargaFile;
using testing_support::CorpusDir;
using testing_support::Digest;
using testing_support::Load;
using testing_support::LoadError;
using testing_support::RgbBytes;
using testing_support::ScanLineBytes;

namespace {

std::vector<uint8_t> Save(TTargaGraphic& g) {
  TMemoryStream s;
  g.SaveToStream(s);
  return s.Bytes();
}

// A stream that accepts only so many bytes.
class TShortStream : public TMemoryStream {
public:
  explicit TShortStream(int64_t Room) : FRoom(Room) {}
  int64_t Write(const void* Buffer, int64_t Count) override {
    int64_t n = std::min(Count, FRoom);
    FRoom -= n;
    return TMemoryStream::Write(Buffer, n);
  }

private:
  int64_t FRoom;
};

const std::vector<uint8_t> kSixPixels24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2 at 24 bits

}  // namespace

TEST(TargaReader, RegisteredForItsExtensions) {
  for (const char* ext : {"tga", "win", "vst", "vda", "icb", "TGA", "Vst"}) {
    const TGraphicClass* c = GetFileFormats().FindExt(ext);
    ASSERT_NE(c, nullptr) << ext;
    EXPECT_EQ(c, &TTargaGraphic::StaticClass()) << ext;
  }
  // A picture loaded from IMAGE.VST is a Targa picture.
  testing_support::TempDir dir;
  TargaFile f;
  f.pixels = {9, 8, 7};
  testing_support::WriteFileBytes(dir.file("IMAGE.VST"), f.Build());
  auto g = LoadGraphicFromFile(dir.file("IMAGE.VST"));
  EXPECT_STREQ(g->ClassName(), "TTargaGraphic");
  EXPECT_EQ(g->Width(), 1);
}

TEST(TargaReader, RowOrderAndPixelDepths) {
  struct Case {
    uint8_t type, depth, descriptor;
    TPixelFormat format;
    int bytes;  // per pixel in the file and the scan line
  };
  const Case cases[] = {
      {2, 24, 0x00, TPixelFormat::pf24bit, 3}, {2, 24, 0x20, TPixelFormat::pf24bit, 3},
      {2, 32, 0x08, TPixelFormat::pf32bit, 4}, {2, 32, 0x28, TPixelFormat::pf32bit, 4},
      {2, 16, 0x00, TPixelFormat::pf15bit, 2}, {2, 15, 0x20, TPixelFormat::pf15bit, 2},
      {1, 8, 0x00, TPixelFormat::pf8bit, 1},   {3, 8, 0x20, TPixelFormat::pf8bit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " depth " << int(c.depth) << " descriptor "
                                    << int(c.descriptor));
    TargaFile f;
    f.imageType = c.type;
    f.depth = c.depth;
    f.descriptor = c.descriptor;
    f.width = 2;
    f.height = 2;
    for (int i = 0; i < 4 * c.bytes; ++i) f.pixels.push_back(uint8_t(i + 1));
    if (c.type == 1) f.colorMapType = 1, f.mapLength = 0, f.mapEntrySize = 24;
    TTargaGraphic g;
    Load(g, f.Build());
    ASSERT_EQ(g.Width(), 2);
    ASSERT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelFormat(), c.format);
    // Bit 5 of the descriptor: the first stored row is the top one; else the bottom one.
    const bool topFirst = c.descriptor & 0x20;
    const size_t n = size_t(2 * c.bytes);
    std::vector<uint8_t> first(f.pixels.begin(), f.pixels.begin() + long(n));
    std::vector<uint8_t> second(f.pixels.begin() + long(n), f.pixels.end());
    EXPECT_EQ(ScanLineBytes(g, topFirst ? 0 : 1, n), first);
    EXPECT_EQ(ScanLineBytes(g, topFirst ? 1 : 0, n), second);
  }
  // Stored bytes are blue, green, red (and alpha): the colours follow.
  TargaFile f;
  f.width = 1;
  f.pixels = {0x10, 0x20, 0x30};
  TTargaGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(0x30, 0x20, 0x10));
  f.depth = 16;
  f.pixels = {0x1F, 0x7C};  // 0x7C1F: red and blue at full
  Load(g, f.Build());
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(255, 0, 255));
}

TEST(TargaReader, RightToLeftRowsAreReversed) {
  for (uint8_t type : {2, 10}) {
    for (uint8_t depth : {8, 16, 24, 32}) {
      SCOPED_TRACE(testing::Message() << "type " << int(type) << " depth " << int(depth));
      const int bytes = depth / 8;
      TargaFile f;
      f.imageType = type;
      f.depth = depth;
      f.descriptor = 0x30;  // top-first, right to left
      f.width = 3;
      f.height = 2;
      std::vector<uint8_t> stored;
      for (int i = 0; i < 6 * bytes; ++i) stored.push_back(uint8_t(i + 1));
      f.pixels = type == 2 ? stored : RawPacket(6, stored);
      TTargaGraphic g;
      Load(g, f.Build());
      for (int y = 0; y < 2; ++y) {
        std::vector<uint8_t> want;
        for (int x = 2; x >= 0; --x)
          for (int k = 0; k < bytes; ++k) want.push_back(stored[size_t((3 * y + x) * bytes + k)]);
        EXPECT_EQ(ScanLineBytes(g, y, size_t(3 * bytes)), want) << "row " << y;
      }
    }
  }
}

TEST(TargaReader, ColourMaps) {
  // 16-bit entries: 5 bits per channel widened by repeating their high bits, so 31
  // reads 255 and 16 reads 132 (Pillow and ImageMagick scale by 255 / 31 and cut
  // to 131); the top bit is ignored.
  TargaFile f;
  f.imageType = 1;
  f.colorMapType = 1;
  f.depth = 8;
  f.mapLength = 4;
  f.mapEntrySize = 16;
  f.colorMap = {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x83, 0x10, 0x42};  // 0x7FFF, 0x001F, 0x83E0, 0x4210
  f.width = 4;
  f.pixels = {0, 1, 2, 3};
  TTargaGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_NE(g.Palette(), nullptr);
  EXPECT_EQ(g.Palette()->Count(), 4);
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(255, 255, 255));
  EXPECT_EQ(g.PixelColor(1, 0), RGBColor(0, 0, 255));
  EXPECT_EQ(g.PixelColor(2, 0), RGBColor(0, 255, 0));
  EXPECT_EQ(g.PixelColor(3, 0), RGBColor(132, 132, 132));

  // 24- and 32-bit entries: blue, green, red; the fourth byte is skipped, so the
  // entries after it and the pixel data stay aligned.
  for (uint8_t size : {24, 32}) {
    SCOPED_TRACE(int(size));
    f.mapEntrySize = size;
    f.mapLength = 2;
    f.colorMap = size == 24 ? std::vector<uint8_t>{1, 2, 3, 4, 5, 6} : std::vector<uint8_t>{1, 2, 3, 99, 4, 5, 6, 99};
    f.width = 2;
    f.pixels = {1, 0};
    Load(g, f.Build());
    EXPECT_EQ(g.Palette()->Count(), 2);
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(6, 5, 4));
    EXPECT_EQ(g.PixelColor(1, 0), RGBColor(3, 2, 1));
  }

  // A map longer than 256 entries is read to its end; the palette keeps 256.
  f.mapEntrySize = 24;
  f.mapLength = 300;
  f.colorMap.clear();
  for (int i = 0; i < 300; ++i) f.colorMap.insert(f.colorMap.end(), {uint8_t(i), 0, 0});
  f.width = 1;
  f.pixels = {255};
  Load(g, f.Build());
  EXPECT_EQ(g.Palette()->Count(), 256);
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(0, 0, 255));

  // A true-colour image may carry a map too; it is read past.
  f.imageType = 2;
  f.depth = 24;
  f.mapLength = 1;
  f.colorMap = {1, 2, 3};
  f.pixels = {7, 8, 9};
  Load(g, f.Build());
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(9, 8, 7));
}

TEST(TargaReader, ColourMapsStartAtTheirFirstEntry) {
  // Index i shows entry i - first; indices before the map and past its end are
  // black. The first case is image-rs' cmap_offset.tga: 72 entries from 39, which
  // ImageMagick reads the same (Pillow shows greys past the map).
  struct Case {
    const char* what;
    uint8_t type;
    uint16_t first, length;
    std::vector<uint8_t> indices;
    std::vector<TColor> colours;
    int paletteCount;
  };
  auto entry = [](int k) { return RGBColor(uint8_t(3 * k), uint8_t(k), uint8_t(255 - k)); };
  const Case cases[] = {
      {"map from 39",
       1,
       39,
       72,
       {38, 39, 40, 110, 111, 255},
       {clBlack, entry(0), entry(1), entry(71), clBlack, clBlack},
       111},
      {"run-length", 9, 39, 72, {0, 39, 110, 200}, {clBlack, entry(0), entry(71), clBlack}, 111},
      {"map from 0", 1, 0, 3, {0, 2, 3, 255}, {entry(0), entry(2), clBlack, clBlack}, 3},
      {"map past the last index", 1, 250, 20, {249, 250, 255}, {clBlack, entry(0), entry(5)}, 256},
      {"map beyond every index", 1, 300, 5, {0, 255}, {clBlack, clBlack}, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TargaFile f;
    f.imageType = c.type;
    f.colorMapType = 1;
    f.depth = 8;
    f.firstEntry = c.first;
    f.mapLength = c.length;
    f.mapEntrySize = 24;
    for (int k = 0; k < c.length; ++k)
      f.colorMap.insert(f.colorMap.end(), {uint8_t(255 - k), uint8_t(k), uint8_t(3 * k)});
    f.width = uint16_t(c.indices.size());
    f.pixels = c.type == 1 ? c.indices : RawPacket(int(c.indices.size()), c.indices);
    TTargaGraphic g;
    Load(g, f.Build());
    ASSERT_NE(g.Palette(), nullptr);
    EXPECT_EQ(g.Palette()->Count(), c.paletteCount);
    for (size_t x = 0; x < c.indices.size(); ++x)
      EXPECT_EQ(g.PixelColor(int(x), 0), c.colours[x]) << "index " << int(c.indices[x]);
  }
}

TEST(TargaReader, GreyImages) {
  // Types 3 and 11 get 256 grey levels, level i at index i.
  for (uint8_t type : {3, 11}) {
    TargaFile f;
    f.imageType = type;
    f.depth = 8;
    f.width = 4;
    f.pixels = type == 3 ? std::vector<uint8_t>{0, 1, 128, 255} : RawPacket(4, {0, 1, 128, 255});
    TTargaGraphic g;
    Load(g, f.Build());
    ASSERT_NE(g.Palette(), nullptr);
    EXPECT_EQ(g.Palette()->Count(), 256);
    for (int i = 0; i < 256; ++i) {
      const TPaletteEntry& e = g.Palette()->Entry(i);
      ASSERT_TRUE(e.peRed == i && e.peGreen == i && e.peBlue == i) << i;
    }
    EXPECT_EQ(ScanLineBytes(g, 0, 4), (std::vector<uint8_t>{0, 1, 128, 255}));
  }
  // A grey image that says it has a colour map: the map is passed over, not used.
  TargaFile f;
  f.imageType = 3;
  f.colorMapType = 1;
  f.mapLength = 2;
  f.mapEntrySize = 24;
  f.colorMap = {9, 9, 9, 9, 9, 9};
  f.depth = 8;
  f.width = 2;
  f.pixels = {10, 20};
  TTargaGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(10, 10, 10));
  EXPECT_EQ(g.PixelColor(1, 0), RGBColor(20, 20, 20));

  // Grey plus alpha at 16 bits: the grey byte under the grey palette, raw and packed,
  // with the rows in their order.
  for (uint8_t type : {3, 11}) {
    SCOPED_TRACE(int(type));
    TargaFile h;
    h.imageType = type;
    h.depth = 16;
    h.descriptor = 0x00;
    h.width = 3;
    h.height = 2;
    const std::vector<uint8_t> stored = {10, 255, 20, 128, 30, 0, 40, 1, 50, 2, 60, 3};
    h.pixels = type == 3 ? stored : Cat({RawPacket(2, {10, 255, 20, 128}), RawPacket(4, {30, 0, 40, 1, 50, 2, 60, 3})});
    Load(g, h.Build());
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(ScanLineBytes(g, 1, 3), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{40, 50, 60}));
    EXPECT_EQ(g.PixelColor(2, 0), RGBColor(60, 60, 60));
  }
}

TEST(TargaReader, GreyAlphaRunsInATinyFile) {
  // Packed grey plus alpha needs room only for what its packets can reach; the
  // rows past them are 0, and a row only partly reached is completed with 0.
  for (uint8_t descriptor : {0x20, 0x00}) {
    SCOPED_TRACE(int(descriptor));
    TargaFile f;
    f.imageType = 11;
    f.depth = 16;
    f.descriptor = descriptor;
    f.width = 200;
    f.height = 3;
    f.pixels = RunPacket(128, {77, 1});
    TTargaGraphic g;
    Load(g, f.Build());
    std::vector<uint8_t> first(200, 0);
    std::fill(first.begin(), first.begin() + 128, 77);
    const int top = descriptor ? 0 : 2;
    EXPECT_EQ(ScanLineBytes(g, top, 200), first);
    EXPECT_EQ(ScanLineBytes(g, 1, 200), std::vector<uint8_t>(200, 0));
    EXPECT_EQ(ScanLineBytes(g, 2 - top, 200), std::vector<uint8_t>(200, 0));
  }
  // A tall picture from a few packets, as large as a file too short for it may be:
  // the first rows as packed, the last one blank.
  TargaFile f;
  f.imageType = 11;
  f.depth = 16;
  f.width = 60000;
  f.height = 279;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> p = RunPacket(128, {uint8_t(i), 9});
    f.pixels.insert(f.pixels.end(), p.begin(), p.end());
  }
  TTargaGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(g.ScanLine(0)[128], 1);
  EXPECT_EQ(g.ScanLine(2)[0], uint8_t((2 * 60000) / 128));
  EXPECT_EQ(g.ScanLine(2)[8000 - 1], uint8_t((2 * 60000 + 7999) / 128));
  EXPECT_EQ(g.ScanLine(2)[8000], 0);
  EXPECT_EQ(ScanLineBytes(g, 278, 60000), std::vector<uint8_t>(60000, 0));
}

TEST(TargaReader, RunLengthImages) {
  // 0x82 and one pixel fill a 3-pixel row; the next row starts at the fifth packed byte.
  TargaFile f;
  f.imageType = 10;
  f.width = 3;
  f.height = 2;
  f.pixels = Cat({RunPacket(3, {1, 2, 3}), RawPacket(3, {4, 5, 6, 7, 8, 9, 10, 11, 12})});
  TTargaGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 9), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(ScanLineBytes(g, 1, 9), (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));

  // Bottom-first rows, each padded to four bytes in the bitmap; the padding stays 0.
  f.descriptor = 0x00;
  f.height = 3;
  f.pixels = Cat({RunPacket(3, {1, 1, 1}), RunPacket(3, {2, 2, 2}), RunPacket(3, {3, 3, 3})});
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 12), (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0}));
  EXPECT_EQ(ScanLineBytes(g, 1, 12), (std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0}));
  EXPECT_EQ(ScanLineBytes(g, 2, 12), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}));

  // A packet that crosses the end of a row carries on into the next row.
  f.descriptor = 0x20;
  f.height = 2;
  f.pixels = Cat({RunPacket(4, {7, 7, 7}), RawPacket(2, {1, 2, 3, 4, 5, 6})});
  Load(g, f.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 9), (std::vector<uint8_t>{7, 7, 7, 7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(ScanLineBytes(g, 1, 9), (std::vector<uint8_t>{7, 7, 7, 1, 2, 3, 4, 5, 6}));

  // Colour-mapped and 15-bit packets.
  TargaFile m;
  m.imageType = 9;
  m.colorMapType = 1;
  m.mapLength = 2;
  m.mapEntrySize = 24;
  m.colorMap = {0, 0, 0, 255, 255, 255};
  m.depth = 8;
  m.width = 4;
  m.pixels = Cat({RunPacket(2, {1}), RawPacket(2, {0, 1})});
  Load(g, m.Build());
  EXPECT_EQ(ScanLineBytes(g, 0, 4), (std::vector<uint8_t>{1, 1, 0, 1}));
  EXPECT_EQ(g.PixelColor(0, 0), clWhite);
  m = TargaFile{};
  m.imageType = 10;
  m.depth = 15;
  m.width = 3;
  m.pixels = RunPacket(3, {0xE0, 0x03});
  Load(g, m.Build());
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf15bit);
  EXPECT_EQ(g.PixelColor(2, 0), RGBColor(0, 255, 0));

  // Data that ends early is no error: pixels no packet reached are 0.
  f.descriptor = 0x20;
  f.pixels = Cat({RunPacket(2, {5, 5, 5}), {0x82}});
  EXPECT_EQ(LoadError(g, f.Build()), "");
  EXPECT_EQ(ScanLineBytes(g, 0, 9), (std::vector<uint8_t>{5, 5, 5, 5, 5, 5, 0, 0, 0}));
  EXPECT_EQ(ScanLineBytes(g, 1, 9), (std::vector<uint8_t>(9, 0)));
  f.pixels.clear();
  EXPECT_EQ(LoadError(g, f.Build()), "");
  EXPECT_EQ(ScanLineBytes(g, 0, 9), (std::vector<uint8_t>(9, 0)));

  // The stream is left right after the last packet used.
  f.pixels = Cat({RunPacket(3, {1, 2, 3}), RunPacket(3, {4, 5, 6}), {0xAA, 0xBB}});
  TMemoryStream s(f.Build());
  g.LoadFromStream(s);
  EXPECT_EQ(s.Position(), int64_t(f.Build().size()) - 2);
}

TEST(TargaReader, IdentificationFieldAndBlankImages) {
  TargaFile f;
  f.id = "hello targa";
  f.pixels = {1, 2, 3};
  TTargaGraphic g;
  Load(g, f.Build());
  EXPECT_EQ(g.ImageID, "hello targa");
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(3, 2, 1));
  f.id.clear();
  Load(g, f.Build());
  EXPECT_EQ(g.ImageID, "");

  // Image type 0 holds no pixels: a white picture of the declared size.
  f.imageType = 0;
  f.width = 5;
  f.height = 4;
  f.pixels.clear();
  Load(g, f.Build());
  EXPECT_EQ(g.Width(), 5);
  EXPECT_EQ(g.Height(), 4);
  EXPECT_EQ(g.PixelColor(4, 3), clWhite);
}

TEST(TargaReader, InvalidFilesAreRefusedAndLeaveThePictureAlone) {
  TargaFile good;
  good.width = 2;
  good.pixels = {1, 2, 3, 4, 5, 6};
  const std::vector<uint8_t> whole = good.Build();
  auto with = [&](auto change) {
    TargaFile f = good;
    change(f);
    return f.Build();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"header cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + 17)},
      {"image type 4", with([](TargaFile& f) { f.imageType = 4; })},
      {"image type 12", with([](TargaFile& f) { f.imageType = 12; })},
      {"image type 32", with([](TargaFile& f) { f.imageType = 32; })},
      {"depth 12, run-length", with([](TargaFile& f) { f.imageType = 10, f.depth = 12; })},
      {"depth 0", with([](TargaFile& f) { f.depth = 0; })},
      {"depth 40", with([](TargaFile& f) { f.depth = 40; })},
      {"depth 64", with([](TargaFile& f) { f.depth = 64; })},
      {"pixels cut short", with([](TargaFile& f) { f.pixels.pop_back(); })},
      {"second row missing", with([](TargaFile& f) { f.height = 2; })},
      {"colour map and pixels missing", with([](TargaFile& f) {
         f.imageType = 1, f.colorMapType = 1, f.mapLength = 256, f.mapEntrySize = 24, f.depth = 8, f.pixels.clear();
       })},
  };
  for (const Case& c : cases) {
    TTargaGraphic g;
    Load(g, good.Build());
    g.ImageID = "before";
    EXPECT_EQ(LoadError(g, c.data), "Targa: invalid image") << c.what;
    EXPECT_EQ(g.Width(), 2) << c.what;
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit) << c.what;
    EXPECT_EQ(g.PixelColor(1, 0), RGBColor(6, 5, 4)) << c.what;
    EXPECT_EQ(g.ImageID, "before") << c.what;
  }
  // Sizes above the pixel cap are refused before anything is allocated.
  TTargaGraphic g;
  EXPECT_EQ(LoadError(g, with([](TargaFile& f) { f.imageType = 10, f.width = 65535, f.height = 65535; })),
            "Image trop grande (65535 x 65535)");
}

TEST(TargaWriter, WritesRunLengthTargaFiles) {
  // Three equal 24-bit pixels: the 18-byte header, then one run packet.
  TTargaGraphic g;
  g.SetPixelFormat(TPixelFormat::pf24bit);
  g.SetSize(3, 1);
  for (int x = 0; x < 3; ++x) g.Canvas().SetPixel(x, 0, RGBColor(0x30, 0x20, 0x10));
  EXPECT_EQ(Save(g), (std::vector<uint8_t>{0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x18, 0x00, 0x00, 0x00,
                                           0x00, 0x03, 0x00, 0x01, 0x00, 0x18, 0x20, 0x82, 0x10, 0x20, 0x30}));

  // An 8-bit picture: colour map type 1, image type 9, 768 palette bytes
  // (entries past the palette's count are 0), then the packets.
  TargaFile f;
  f.id = "ab";
  f.imageType = 1;
  f.colorMapType = 1;
  f.mapLength = 2;
  f.mapEntrySize = 24;
  f.colorMap = {1, 2, 3, 4, 5, 6};
  f.depth = 8;
  f.width = 2;
  f.pixels = {1, 0};
  Load(g, f.Build());
  std::vector<uint8_t> out = Save(g);
  ASSERT_EQ(out.size(), 18u + 2 + 768 + 3);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(out[5] | (out[6] << 8), 256);
  EXPECT_EQ(out[7], 24);
  EXPECT_EQ(out[16], 8);
  EXPECT_EQ(std::string(out.begin() + 18, out.begin() + 20), "ab");
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 20, out.begin() + 26), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 26, out.begin() + 788), std::vector<uint8_t>(762, 0));
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 3, out.end()), (std::vector<uint8_t>{0x01, 1, 0}));

  // An empty picture writes nothing.
  TTargaGraphic empty;
  EXPECT_TRUE(Save(empty).empty());
}

TEST(TargaWriter, WhatItWritesReadsBack) {
  struct Case {
    TPixelFormat format;
    TPixelFormat readBack;
    uint8_t depth;
  };
  const Case cases[] = {{TPixelFormat::pf8bit, TPixelFormat::pf8bit, 8},
                        {TPixelFormat::pf15bit, TPixelFormat::pf15bit, 16},
                        {TPixelFormat::pf24bit, TPixelFormat::pf24bit, 24},
                        {TPixelFormat::pf32bit, TPixelFormat::pf32bit, 32},
                        {TPixelFormat::pfDevice, TPixelFormat::pf24bit, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.depth));
    TTargaGraphic g;
    if (c.format == TPixelFormat::pf8bit) {
      TLogPalette log;
      log.palNumEntries = 256;
      for (int i = 0; i < 256; ++i) log.palPalEntry[i] = TPaletteEntry{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
      g.SetPalette(CreatePalette(log));
    }
    g.SetPixelFormat(c.format);
    g.SetSize(300, 7);  // rows longer than one packet, runs and raw stretches
    const int bytes = TBitmap::BitsPerPixelOf(c.format) / 8;
    for (int y = 0; y < 7; ++y) {
      uint8_t* line = g.ScanLine(y);
      for (int x = 0; x < 300 * bytes; ++x) line[x] = uint8_t(x < 150 ? y : (x * 7 + y) % 251);
    }
    g.ImageID = "corvane";
    std::vector<uint8_t> out = Save(g);
    EXPECT_EQ(out[16], c.depth);
    TTargaGraphic back;
    Load(back, out);
    EXPECT_EQ(back.ImageID, "corvane");
    EXPECT_EQ(back.PixelFormat(), c.readBack);
    ASSERT_EQ(back.Width(), 300);
    ASSERT_EQ(back.Height(), 7);
    for (int y = 0; y < 7; ++y)
      EXPECT_EQ(ScanLineBytes(back, y, size_t(300 * bytes)), ScanLineBytes(g, y, size_t(300 * bytes))) << "row " << y;
    EXPECT_EQ(RgbBytes(back), RgbBytes(g));
  }
}

TEST(TargaWriter, EightBitPictureWithoutPaletteKeepsItsGreys) {
  // Such a picture shows index i as grey i; the written map says the same, so the
  // file does not come back black.
  TargaFile f;
  f.depth = 8;
  f.width = 4;
  f.pixels = {0, 1, 128, 255};
  TTargaGraphic g;
  Load(g, f.Build());
  ASSERT_EQ(g.Palette(), nullptr);
  std::vector<uint8_t> out = Save(g);
  ASSERT_GE(out.size(), 18u + 768);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(std::vector<uint8_t>(out.begin() + 18 + 3 * i, out.begin() + 21 + 3 * i),
              std::vector<uint8_t>(3, uint8_t(i)))
        << i;
  TTargaGraphic back;
  Load(back, out);
  EXPECT_EQ(RgbBytes(back), RgbBytes(g));
}

TEST(TargaWriter, FiveSixFivePicturesKeepTheirColours) {
  // Two-byte Targa pixels are 5-5-5; a 5-6-5 picture loses only green's lowest bit.
  TTargaGraphic g;
  g.SetPixelFormat(TPixelFormat::pf16bit);
  g.SetSize(5, 2);
  const TColor colours[] = {RGBColor(0xF8, 0, 0), RGBColor(0, 0xFC, 0), RGBColor(0, 0, 0xF8),
                            RGBColor(0x88, 0x44, 0x28), clWhite};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) g.Canvas().SetPixel(x, y, colours[(x + y) % 5]);
  std::vector<uint8_t> shown = RgbBytes(g);
  for (uint8_t& b : shown) b = uint8_t((b & 0xF8) | (b >> 5));  // the top 5 bits, widened again
  std::vector<uint8_t> out = Save(g);
  EXPECT_EQ(out[16], 16);
  TTargaGraphic back;
  Load(back, out);
  EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf15bit);
  EXPECT_EQ(RgbBytes(back), shown);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf16bit);  // the picture itself is left as it was
}

TEST(TargaWriter, SizesTheHeaderCannotHoldAreRefused) {
  // A width or height above 65535 would be written as another size.
  // A 1-bit picture is refused before the depth question, so it stays 1-bit.
  SetMessageDlgHandler([](const std::string&, TMsgDlgType, unsigned) { return int(mrOk); });
  for (auto [w, h, format] : {std::tuple{65536, 1, TPixelFormat::pf8bit}, std::tuple{1, 65536, TPixelFormat::pf8bit},
                              std::tuple{70000, 2, TPixelFormat::pf1bit}}) {
    TTargaGraphic g;
    g.SetPixelFormat(format);
    g.SetSize(w, h);
    TMemoryStream s;
    try {
      g.SaveToStream(s);
      ADD_FAILURE() << "no error for " << w << " x " << h;
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(std::string(e.what()), "Image trop grande (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    }
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(g.PixelFormat(), format);
  }
  SetMessageDlgHandler(nullptr);
  TTargaGraphic g;
  g.SetPixelFormat(TPixelFormat::pf8bit);
  g.SetSize(65535, 1);
  std::vector<uint8_t> out = Save(g);
  EXPECT_EQ(out[12] | (out[13] << 8), 65535);
}

TEST(TargaWriter, OneAndFourBitPicturesAskFirst) {
  struct Answer {
    int result;
    bool written;
  };
  for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit}) {
    for (Answer a : {Answer{mrOk, true}, Answer{mrCancel, false}, Answer{mrNone, false}}) {
      std::string asked;
      TMsgDlgType type = TMsgDlgType::mtCustom;
      unsigned buttons = 0;
      SetMessageDlgHandler([&](const std::string& Text, TMsgDlgType Type, unsigned Buttons) {
        asked = Text, type = Type, buttons = Buttons;
        return a.result;
      });
      TTargaGraphic g;
      g.SetPixelFormat(format);
      g.SetSize(9, 2);
      g.Canvas().SetPixel(0, 0, clBlack);
      g.Canvas().SetPixel(8, 1, clBlack);
      const std::vector<uint8_t> colours = RgbBytes(g);
      std::vector<uint8_t> out = Save(g);
      SetMessageDlgHandler(nullptr);
      EXPECT_EQ(asked, "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?");
      EXPECT_EQ(type, TMsgDlgType::mtWarning);
      EXPECT_EQ(buttons, unsigned(mbOK | mbCancel));
      if (!a.written) {
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(g.PixelFormat(), format);
        continue;
      }
      // The picture itself became 8-bit, and the file shows what it showed.
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
      EXPECT_EQ(out[2], 9);
      TTargaGraphic back;
      Load(back, out);
      EXPECT_EQ(RgbBytes(back), colours);
    }
  }
}

TEST(TargaWriter, ShortWriteRaises) {
  TTargaGraphic g;
  g.SetPixelFormat(TPixelFormat::pf24bit);
  g.SetSize(4, 4);
  for (int64_t room : {0, 10, 18, 25}) {
    TShortStream s(room);
    try {
      g.SaveToStream(s);
      ADD_FAILURE() << "no error with room for " << room;
    } catch (const Exception& e) { EXPECT_STREQ(e.what(), "Targa: could not write image data"); }
    EXPECT_EQ(s.Size(), room);  // what was written stays
  }
}

TEST(TargaReader, CorpusMatchesReferences) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // Digests of the red, green, blue bytes that an independent decoder gave, rows
  // from the top. Mask 0xF8: pictures of five bits per channel, whose colours this
  // system widens by a shift of 3 rather than by scaling to 255.
  struct Case {
    const char* file;
    int width, height;
    TPixelFormat format;
    uint8_t mask;
    const char* digest;
  };
  const Case cases[] = {
      {"1d.tga", 199, 1, TPixelFormat::pf32bit, 0xFF, "b9a194a3202090f7"},
      // Grey plus alpha: the grey byte, under the grey palette.
      {"200x32_la_bl_rle.tga", 200, 32, TPixelFormat::pf8bit, 0xFF, "e7e6dab6dafb8ade"},
      {"200x32_p_bl_raw.tga", 200, 32, TPixelFormat::pf8bit, 0xFF, "877dc66289d18915"},
      {"200x32_p_tl_rle.tga", 200, 32, TPixelFormat::pf8bit, 0xFF, "877dc66289d18915"},
      {"200x32_rgb_bl_rle.tga", 200, 32, TPixelFormat::pf24bit, 0xFF, "ef43f44007a414f9"},
      {"CBW8.TGA", 128, 128, TPixelFormat::pf8bit, 0xFF, "0824f57c6f22b383"},
      {"CCM8.TGA", 128, 128, TPixelFormat::pf8bit, 0xF8, "4d8fff77b0998383"},
      // Packets that run across the end of a row carry on into the next one.
      {"cross_scan_line.tga", 2, 2, TPixelFormat::pf8bit, 0xFF, "38e18bfd26f2b14d"},
      {"CTC16.TGA", 128, 128, TPixelFormat::pf15bit, 0xF8, "4d8fff77b0998383"},
      {"CTC32.TGA", 128, 128, TPixelFormat::pf32bit, 0xFF, "d88b0fe08a8c6b83"},
      {"grey.tga", 79, 79, TPixelFormat::pf8bit, 0xFF, "e36c48e009d9cc6e"},
      {"input.tga", 70, 46, TPixelFormat::pf24bit, 0xFF, "a02da44b9534d71c"},
      {"p_16.tga", 128, 128, TPixelFormat::pf8bit, 0xF8, "4d8fff77b0998383"},
      // ImageMagick's (Pillow does not read 15-bit run-length files).
      {"rgb15rle.tga", 199, 199, TPixelFormat::pf15bit, 0xF8, "fd96488f8ae0b101"},
      // Rows stored right to left.
      {"rgb32rle_top_right.tga", 199, 199, TPixelFormat::pf32bit, 0xFF, "d4a7cfae4308956b"},
      {"rgba16.tga", 2, 1, TPixelFormat::pf15bit, 0xF8, "93366e569fe70cf3"},
      {"round_grill.tga", 256, 256, TPixelFormat::pf32bit, 0xFF, "c7ffecc70a9c8209"},
      {"UBW8.TGA", 128, 128, TPixelFormat::pf8bit, 0xFF, "0824f57c6f22b383"},
      {"UCM8.TGA", 128, 128, TPixelFormat::pf8bit, 0xF8, "4d8fff77b0998383"},
      {"UTC16.TGA", 128, 128, TPixelFormat::pf15bit, 0xF8, "4d8fff77b0998383"},
      {"UTC24.TGA", 128, 128, TPixelFormat::pf24bit, 0xFF, "d88b0fe08a8c6b83"},
      {"UTC32.TGA", 128, 128, TPixelFormat::pf32bit, 0xFF, "d88b0fe08a8c6b83"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TTargaGraphic g;
    Load(g, testing_support::ReadFileBytes((*corpus / "tga" / c.file).string()));
    EXPECT_EQ(g.Width(), c.width);
    EXPECT_EQ(g.Height(), c.height);
    EXPECT_EQ(g.PixelFormat(), c.format);
    EXPECT_EQ(Digest(RgbBytes(g, c.mask)), c.digest);
  }
}

TEST(TargaReader, CorpusFilesTheReferencesRefuse) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // Header only: uncompressed pixel data that is missing is an error.
  TTargaGraphic g;
  EXPECT_EQ(LoadError(g, testing_support::ReadFileBytes((*corpus / "tga" / "p_8.tga").string())),
            "Targa: invalid image");
  // Run-length data that ends early is not: the rows it reaches load, the rest is 0.
  auto data = testing_support::ReadFileBytes((*corpus / "tga" / "cross_scan_line_truncated.tga").string());
  ASSERT_EQ(LoadError(g, data), "");
  EXPECT_EQ(g.Width(), 64);
  EXPECT_EQ(g.Height(), 64);
  // Stored bottom row first: the top row is the one the data did not reach.
  EXPECT_EQ(ScanLineBytes(g, 0, 64), std::vector<uint8_t>(64, 0));
}
