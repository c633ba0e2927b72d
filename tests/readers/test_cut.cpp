#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "cut_builder.h"
#include "imaging/readers/cut.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace testing_support;
using cut_fixture::PaletteFile;
using cut_fixture::TCUTBuilder;
using cut_fixture::TPalEntry;

namespace {

// Four rows of 5 pixels: literal stretches, repeat runs and both together.
const std::vector<std::vector<uint8_t>> kRows = {
    {0, 1, 2, 3, 4}, {7, 7, 7, 7, 7}, {9, 3, 3, 3, 15}, {15, 14, 13, 13, 13}};

std::vector<uint8_t> SmallPicture() {
  TCUTBuilder b(5, 4);
  for (const auto& r : kRows) b.Row(r);
  return b.Bytes();
}

std::vector<TPalEntry> Ramp(int n) {
  std::vector<TPalEntry> e;
  for (int i = 0; i < n; ++i)
    e.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>((i * 3) & 0xFF), static_cast<uint16_t>(255 - i)});
  return e;
}

void ExpectIndices(const TBitmap& g, const std::vector<std::vector<uint8_t>>& rows) {
  ASSERT_EQ(g.Height(), static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    EXPECT_EQ(ScanLineBytes(g, static_cast<int>(y), rows[y].size()), rows[y]) << "row " << y;
}

}  // namespace

TEST(CUTReader, ColoursFromThePaletteFileBesideIt) {
  TempDir dir;
  WriteFileBytes(dir.file("pic.cut"), SmallPicture());
  WriteFileBytes(dir.file("pic.pal"), PaletteFile(Ramp(16), 15));

  TCUTGraphic g;
  g.LoadFromFile(dir.file("pic.cut"));
  EXPECT_EQ(g.PaletteFileName, dir.file("pic.pal"));
  EXPECT_EQ(g.Width(), 5);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  ExpectIndices(g, kRows);
  ASSERT_NE(g.Palette(), nullptr);
  EXPECT_EQ(g.Palette()->Count(), 16);
  EXPECT_EQ(g.PixelColor(4, 0), RGBColor(4, 12, 251));
  EXPECT_EQ(g.PixelColor(4, 2), RGBColor(15, 45, 240));

  // Through the picture, by extension in any case; the palette found regardless of case too.
  TempDir upper;
  WriteFileBytes(upper.file("VENUS.CUT"), SmallPicture());
  WriteFileBytes(upper.file("VENUS.PAL"), PaletteFile(Ramp(16), 15));
  TPicture picture;
  picture.LoadFromFile(upper.file("VENUS.CUT"));
  auto* viaPicture = dynamic_cast<TCUTGraphic*>(picture.Graphic());
  ASSERT_NE(viaPicture, nullptr);
  EXPECT_EQ(viaPicture->PixelColor(0, 1), RGBColor(7, 21, 248));

  // A file name without extension gets ".pal" added.
  TCUTGraphic bare;
  WriteFileBytes(dir.file("noext"), SmallPicture());
  bare.LoadFromFile(dir.file("noext"));
  EXPECT_EQ(bare.PaletteFileName, dir.file("noext.pal"));
}

TEST(CUTReader, GreysWithoutAPaletteFile) {
  TempDir dir;
  WriteFileBytes(dir.file("alone.cut"), SmallPicture());
  TCUTGraphic byName;
  byName.LoadFromFile(dir.file("alone.cut"));
  ASSERT_NE(byName.Palette(), nullptr);
  EXPECT_EQ(byName.Palette()->Count(), 256);
  for (int i : {0, 1, 128, 255}) {
    const TPaletteEntry& e = byName.Palette()->Entry(i);
    EXPECT_EQ(RGBColor(e.peRed, e.peGreen, e.peBlue), RGBColor(i, i, i));
  }
  EXPECT_EQ(byName.PixelColor(3, 3), RGBColor(13, 13, 13));

  // A bare stream has no name to find a palette by.
  TCUTGraphic fromStream;
  Load(fromStream, SmallPicture());
  ExpectIndices(fromStream, kRows);
  EXPECT_EQ(fromStream.PixelColor(1, 0), RGBColor(1, 1, 1));

  // After a load by name, a stream load takes that name's palette.
  WriteFileBytes(dir.file("coloured.cut"), SmallPicture());
  WriteFileBytes(dir.file("coloured.pal"), PaletteFile(Ramp(16), 15));
  TCUTGraphic later;
  later.LoadFromFile(dir.file("coloured.cut"));
  Load(later, SmallPicture());
  EXPECT_EQ(later.PixelColor(1, 0), RGBColor(1, 3, 254));
}

TEST(CUTReader, PaletteBlocksCountsAndScaling) {
  TempDir dir;
  WriteFileBytes(dir.file("p.cut"), SmallPicture());
  auto loadWith = [&](const std::vector<uint8_t>& pal) {
    WriteFileBytes(dir.file("p.pal"), pal);
    auto g = std::make_unique<TCUTGraphic>();
    g->LoadFromFile(dir.file("p.cut"));
    return g;
  };
  auto entry = [](const TCUTGraphic& g, int i) {
    const TPaletteEntry& e = g.Palette()->Entry(i);
    return RGBColor(e.peRed, e.peGreen, e.peBlue);
  };

  // 78 entries fill the first block (offsets 40 to 502); the next 85 start at offset 0
  // of the second block, the rest at offset 0 of the third.
  {
    auto g = loadWith(PaletteFile(Ramp(200), 199));
    ASSERT_EQ(g->Palette()->Count(), 200);
    for (int i : {0, 77, 78, 162, 163, 199}) EXPECT_EQ(entry(*g, i), RGBColor(i, (i * 3) & 0xFF, 255 - i)) << i;
  }
  // A highest index of 256 or more, even 65535, gives the 256 entries the record holds.
  for (uint16_t highest : {uint16_t{255}, uint16_t{256}, uint16_t{300}, uint16_t{65535}}) {
    auto g = loadWith(PaletteFile(Ramp(256), highest));
    ASSERT_NE(g->Palette(), nullptr) << highest;
    EXPECT_EQ(g->Palette()->Count(), 256) << highest;
    EXPECT_EQ(entry(*g, 255), RGBColor(255, (255 * 3) & 0xFF, 0)) << highest;
  }
  // Values are brought to 0..255 by each channel's maximum; 0 and 255 keep them as stored.
  {
    std::vector<TPalEntry> e = {{63, 32, 0x1234}, {0, 63, 77}, {31, 100, 255}};
    auto g = loadWith(PaletteFile(e, 2, 63, 127, 0));
    EXPECT_EQ(entry(*g, 0), RGBColor(255, 64, 0x34));
    EXPECT_EQ(entry(*g, 1), RGBColor(0, 126, 77));
    EXPECT_EQ(entry(*g, 2), RGBColor(125, 201, 255));
    auto same = loadWith(PaletteFile({{63, 200, 0x1FF}}, 0));
    EXPECT_EQ(same->Palette()->Count(), 1);
    EXPECT_EQ(entry(*same, 0), RGBColor(63, 200, 0xFF));
    auto wide = loadWith(PaletteFile({{65535, 32768, 70}}, 0, 65535, 65535, 65));
    EXPECT_EQ(entry(*wide, 0), RGBColor(255, 128, 255));  // above its maximum: 255
  }
}

TEST(CUTReader, RowsRunsAndShortData) {
  // A repeat run and a literal stretch longer than the row are cut at its end; the
  // next row still starts after the row's terminating zero.
  std::vector<uint8_t> overshoot = {7, 0, 0x8A, 5, 6, 1, 2, 3, 4, 5, 6, 0};
  TCUTBuilder b(4, 3);
  b.Raw(overshoot).Row({9, 8, 7, 6});
  b.Raw({9, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0});
  TCUTGraphic g;
  Load(g, b.Bytes());
  ExpectIndices(g, {{5, 5, 5, 5}, {9, 8, 7, 6}, {1, 2, 3, 4}});

  // Rows the data does not reach stay white; nothing is read past the data.
  TCUTBuilder shortData(4, 5);
  shortData.Row({1, 2, 3, 4}).Raw({6, 0, 0x84});
  TCUTGraphic partial;
  Load(partial, shortData.Bytes());
  ASSERT_EQ(partial.Height(), 5);
  EXPECT_EQ(partial.PixelColor(3, 0), RGBColor(4, 4, 4));
  for (int y = 2; y < 5; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(partial.PixelColor(x, y), clWhite) << x << "," << y;

  // Empty pictures load as empty bitmaps.
  for (auto [w, h] : {std::pair{0, 3}, std::pair{3, 0}}) {
    TCUTGraphic e;
    Load(e, TCUTBuilder(static_cast<uint16_t>(w), static_cast<uint16_t>(h)).Raw({2, 0, 0x81, 1, 0}).Bytes());
    EXPECT_TRUE(e.Empty());
  }
}

TEST(CUTReader, FailuresAndTheBitmapLeftBehind) {
  TempDir dir;
  const std::string cut = dir.file("f.cut");
  WriteFileBytes(cut, SmallPicture());
  TCUTGraphic g;
  g.LoadFromFile(cut);
  ASSERT_FALSE(g.Empty());

  // Shorter than the header: the previous picture is gone; what was read is set.
  const std::vector<uint8_t> whole = SmallPicture();
  for (auto [n, w, h] : {std::tuple{0, 0, 0}, std::tuple{1, 0, 0}, std::tuple{3, 5, 0}, std::tuple{5, 5, 4}}) {
    WriteFileBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + n));
    EXPECT_EQ(Failure([&] { g.LoadFromFile(cut); }), "EReadError") << n;
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(g.Width(), w);
    EXPECT_EQ(g.Height(), h);
    EXPECT_EQ(g.Palette(), nullptr);
    if (h) { EXPECT_EQ(g.PixelColor(0, 0), clWhite); }
  }

  // A palette file shorter than its first block, or ending before a block it needs,
  // fails the whole load although the picture is sound.
  WriteFileBytes(cut, SmallPicture());
  std::vector<uint8_t> pal = PaletteFile(Ramp(100), 99);
  WriteFileBytes(dir.file("f.pal"), std::vector<uint8_t>(pal.begin(), pal.begin() + 511));
  EXPECT_EQ(Failure([&] { g.LoadFromFile(cut); }), "EReadError");
  EXPECT_EQ(g.Palette(), nullptr);
  WriteFileBytes(dir.file("f.pal"), std::vector<uint8_t>(pal.begin(), pal.begin() + 1000));
  EXPECT_EQ(Failure([&] { g.LoadFromFile(cut); }), "EReadError");
  EXPECT_EQ(g.Palette(), nullptr);
  EXPECT_EQ(g.Width(), 5);  // the size was set before the palette

  // The file of the load itself cannot be opened.
  EXPECT_EQ(Failure([&] { g.LoadFromFile(dir.file("missing.cut")); }),
            FormatMessage(msg::FOpenError, dir.file("missing.cut")));
}

// Real pictures without palette files: the indices as greys, as ImageMagick shows them.
TEST(CUTReader, CorpusMatchesReference) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    int w, h;
    const char* digest;  // FNV-1a of the red, green, blue bytes, rows top down
  };
  const Case cases[] = {
      {"cut/TRU256.CUT", 256, 64, "9a6698600faaab83"},
      {"cut/VENUS.CUT", 300, 150, "e38f74983b0205b3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = *corpus / c.file;
    if (!std::filesystem::exists(path)) continue;
    TCUTGraphic g;
    g.LoadFromFile(path.string());
    ASSERT_EQ(g.Width(), c.w);
    ASSERT_EQ(g.Height(), c.h);
    EXPECT_EQ(Digest(RgbBytes(g)), c.digest);
  }
}

// Damaged pictures and palettes: a picture or an exception, never a read or write
// outside the buffers (the sanitizer build checks that).
TEST(CUTReader, SurvivesDamagedFiles) {
  TempDir dir;
  TCUTBuilder b(13, 7);
  for (int y = 0; y < 7; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 13; ++x) row.push_back(static_cast<uint8_t>(x < 6 ? y : x * y));
    b.Row(row);
  }
  const std::vector<uint8_t> good = b.Bytes();
  const std::vector<uint8_t> pal = PaletteFile(Ramp(200), 199);
  uint32_t seed = 77;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> bad = good, badPal = pal;
    for (int e = 0; e < 1 + static_cast<int>(next() % 4); ++e) {
      bad[next() % bad.size()] = static_cast<uint8_t>(next());
      if (next() % 3 == 0) badPal[12 + next() % 8] = static_cast<uint8_t>(next());
    }
    if (next() % 4 == 0) bad.resize(next() % bad.size());
    if (next() % 8 == 0) badPal.resize(next() % badPal.size());
    WriteFileBytes(dir.file("d.cut"), bad);
    WriteFileBytes(dir.file("d.pal"), badPal);
    TCUTGraphic g;
    try {
      g.LoadFromFile(dir.file("d.cut"));
    } catch (const Exception&) {}
    if (!g.Empty()) (void)g.PixelColor(g.Width() - 1, g.Height() - 1);
  }
}
