#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "imaging/readers/pcd.h"
#include "pcd_builder.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace testing_support;
using pcd_fixture::kLevels;
using pcd_fixture::TPCDBuilder;

namespace {

struct TBGR {
  uint8_t b, g, r;
  bool operator==(const TBGR&) const = default;
};

TBGR At(const TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

// Blue of a pixel from its luma and first chroma, by the published conversion.
uint8_t ExpectedBlue(int l, int c1) {
  long r = std::lrintl(static_cast<long double>(l) * 1.3584L + static_cast<long double>(c1 - 156) * 2.2179L);
  return static_cast<uint8_t>(std::clamp<long>(r, 0, 255));
}

uint8_t PatternLuma(int x, int y) { return static_cast<uint8_t>(x * 5 + y * 3); }
uint8_t PatternC1(int k, int j) { return static_cast<uint8_t>(100 + (k * 7 + j * 3) % 100); }
uint8_t PatternC2(int k, int j) { return static_cast<uint8_t>(90 + (k * 11 + j * 5) % 120); }

std::vector<uint8_t> PatternFile(uint8_t orientation, int level = 2) {
  return TPCDBuilder(orientation).Fill(level, PatternLuma, PatternC1, PatternC2).Bytes;
}

}  // namespace

// Every orientation code at every level, each pixel checked against the upright decode.
TEST(PCDReader, OrientationCodesPlacePixels) {
  struct Case {
    uint8_t attribute;
    int level;
  };
  for (int level = 0; level < 3; ++level) {
    const int W = kLevels[level].Width, H = kLevels[level].Height;
    TPCDGraphic upright;
    upright.ResolutionLevel = static_cast<uint8_t>(level);
    Load(upright, PatternFile(0, level));
    ASSERT_EQ(upright.Width(), W);
    ASSERT_EQ(upright.Height(), H);
    EXPECT_EQ(upright.PixelFormat(), TPixelFormat::pf24bit);

    // 0xFD: only the two low bits count.
    for (uint8_t attribute : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{0xFD}, uint8_t{0xFC}}) {
      SCOPED_TRACE("level " + std::to_string(level) + " attribute " + std::to_string(attribute));
      const int code = attribute & 3;
      TPCDGraphic g;
      g.ResolutionLevel = static_cast<uint8_t>(level);
      Load(g, PatternFile(attribute, level));
      const bool turned = code == 1 || code == 3;
      ASSERT_EQ(g.Width(), turned ? H : W);
      ASSERT_EQ(g.Height(), turned ? W : H);
      int wrong = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          TBGR want = At(upright, x, y);
          TBGR got = code == 0   ? At(g, x, y)
                     : code == 1 ? At(g, y, W - 1 - x)          // quarter turn anticlockwise
                     : code == 2 ? At(g, W - 1 - x, H - 1 - y)  // half turn
                                 : At(g, H - 1 - y, x);         // quarter turn clockwise
          wrong += !(want == got);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
  // Code 1 at full size: stored (767, 0) is the top-left pixel.
  TPCDGraphic upright, turned;
  Load(upright, PatternFile(0));
  Load(turned, PatternFile(1));
  EXPECT_EQ(At(turned, 0, 0), At(upright, 767, 0));
  EXPECT_EQ(turned.Width(), 512);
  EXPECT_EQ(turned.Height(), 768);
}

// Luma flat, second chroma neutral: blue then depends on the first chroma alone and
// shows how the subsampled chroma was spread over each 2 x 2 block.
TEST(PCDReader, ChromaInterpolationAndEdges) {
  const int W = 768, H = 512;
  auto c1 = [](int k, int j) { return PatternC1(k, j); };
  std::vector<uint8_t> bytes =
      TPCDBuilder(0)
          .Fill(
              2, [](int, int) { return uint8_t{100}; }, c1, [](int, int) { return uint8_t{137}; })
          .Bytes;
  TPCDGraphic g;
  Load(g, bytes);
  int wrong = 0;
  for (int k = 0; k < H / 2; ++k) {
    const int nk = k + 1 < H / 2 ? k + 1 : k;  // the last pair averages with itself
    for (int j = 0; j < W / 2; ++j) {
      const int jn = j + 1 < W / 2 ? j + 1 : j;  // the last column repeats the last sample
      const int cur = c1(k, j), right = c1(k, jn), below = c1(nk, j), diag = c1(nk, jn);
      wrong += At(g, 2 * j, 2 * k).b != ExpectedBlue(100, cur);
      wrong += At(g, 2 * j + 1, 2 * k).b != ExpectedBlue(100, (cur + right) >> 1);
      wrong += At(g, 2 * j, 2 * k + 1).b != ExpectedBlue(100, (cur + below) >> 1);
      wrong += At(g, 2 * j + 1, 2 * k + 1).b != ExpectedBlue(100, (cur + right + below + diag) >> 2);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The last column carries the chroma of the one before it, the last two rows the same chroma.
  for (int y : {0, 1, 300, 510, 511}) EXPECT_EQ(At(g, W - 1, y), At(g, W - 2, y)) << y;
  for (int x : {0, 1, 400, 767}) EXPECT_EQ(At(g, x, H - 1), At(g, x, H - 2)) << x;
  EXPECT_NE(At(g, 2, 1), At(g, 2, 0));  // elsewhere the lower row does average downwards
}

TEST(PCDReader, ColourConversionRoundingAndClamping) {
  struct Case {
    uint8_t l, c1, c2;
    TBGR want;
  };
  const Case cases[] = {
      {115, 156, 113, {156, 178, 113}},  // red is exactly 112.5 in decimal: extended precision gives 113
      {255, 255, 255, {255, 194, 255}},  // red and blue clamp high
      {0, 0, 0, {0, 194, 0}},            // red and blue clamp low
      {128, 156, 137, {174, 174, 174}},  // neutral chroma: 1.3584 L on every channel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.l) + "/" + std::to_string(c.c1) + "/" + std::to_string(c.c2));
    std::vector<uint8_t> bytes =
        TPCDBuilder(0)
            .Fill(
                2, [&](int, int) { return c.l; }, [&](int, int) { return c.c1; }, [&](int, int) { return c.c2; })
            .Bytes;
    TPCDGraphic g;
    Load(g, bytes);
    EXPECT_EQ(At(g, 0, 0), c.want);
    EXPECT_EQ(At(g, 767, 511), c.want);
  }
}

TEST(PCDReader, ReadsInPlaceInsideALargerStream) {
  std::vector<uint8_t> plain = PatternFile(3);
  // 1234 bytes before the picture, 99 after it.
  std::vector<uint8_t> embedded(1234 + plain.size() + 99, 0x55);
  std::fill_n(embedded.begin(), 1234, uint8_t{0xAA});
  std::copy(plain.begin(), plain.end(), embedded.begin() + 1234);
  TPCDGraphic a, b;
  Load(a, plain);
  TMemoryStream s(embedded);
  s.SetPosition(1234);
  b.LoadFromStream(s);
  EXPECT_EQ(b.StartPosition, 1234);
  EXPECT_EQ(s.Position(), 1234 + pcd_fixture::kFileSize);  // just after the last chroma read
  ASSERT_EQ(b.Width(), a.Width());
  ASSERT_EQ(b.Height(), a.Height());
  for (int y = 0; y < a.Height(); ++y) ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), 3 * a.Width()), 0) << y;
}

TEST(PCDReader, FailuresAndTheBitmapLeftBehind) {
  const std::vector<uint8_t> good = PatternFile(0);
  TPCDGraphic g;
  EXPECT_EQ(g.ResolutionLevel, 2);

  // Each failure follows a good load, which it must discard.
  Load(g, good);
  std::vector<uint8_t> wrong = good;
  wrong[2048 + 6] = 'X';
  EXPECT_EQ(Failure(g, wrong), "PCD: wrong image format.");
  EXPECT_TRUE(g.Empty());

  Load(g, good);
  EXPECT_EQ(Failure(g, std::vector<uint8_t>(good.begin(), good.begin() + 2054)), "EReadError");
  EXPECT_TRUE(g.Empty());
  EXPECT_EQ(Failure(g, std::vector<uint8_t>(good.begin(), good.begin() + 194635)), "EReadError");
  EXPECT_TRUE(g.Empty());

  TPCDGraphic level;
  level.ResolutionLevel = 3;
  EXPECT_EQ(Failure(level, good), "PCD: image size currently not supported");
  EXPECT_TRUE(level.Empty());
  EXPECT_EQ(level.PixelFormat(), TPixelFormat::pf24bit);

  // Cut inside the eleventh row pair: pair 9 cannot read the chroma below it, so
  // rows 0 to 17 are decoded and the rest stays white.
  TPCDGraphic full, cut;
  Load(full, good);
  const int64_t end = kLevels[2].Base + 10 * 3 * 768 + 100;
  EXPECT_EQ(Failure(cut, std::vector<uint8_t>(good.begin(), good.begin() + end)), "EReadError");
  ASSERT_EQ(cut.Width(), 768);
  ASSERT_EQ(cut.Height(), 512);
  EXPECT_EQ(std::memcmp(cut.ScanLine(17), full.ScanLine(17), 3 * 768), 0);
  for (int y : {18, 19, 511}) {
    const uint8_t* row = cut.ScanLine(y);
    EXPECT_TRUE(std::all_of(row, row + 3 * 768, [](uint8_t v) { return v == 0xFF; })) << y;
  }
}

// Saving is the platform bitmap's own: the same Windows bitmap a plain bitmap with
// these pixels writes, never an empty file.
TEST(PCDReader, SavesAsAWindowsBitmapOfItsPixels) {
  TPCDGraphic g;
  Load(g, PatternFile(1));
  TBitmap plain;
  plain.Assign(g);
  TMemoryStream expected;
  try {
    plain.SaveToStream(expected);
  } catch (const EWriteError&) { GTEST_SKIP() << "the platform's bitmap writer is not built in"; }
  TMemoryStream out;
  g.SaveToStream(out);
  ASSERT_GT(out.Size(), 512 * 768 * 3);
  EXPECT_EQ(out.Bytes()[0], 'B');
  EXPECT_EQ(out.Bytes()[1], 'M');
  EXPECT_EQ(out.Bytes(), expected.Bytes());
  out.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(out);
  ASSERT_EQ(back.Width(), 512);
  ASSERT_EQ(back.Height(), 768);
  for (int y = 0; y < 768; y += 97)
    for (int x = 0; x < 512; x += 31) EXPECT_EQ(back.PixelColor(x, y), g.PixelColor(x, y));
}

TEST(PCDReader, OpensThroughThePictureByExtension) {
  TempDir dir;
  WriteFileBytes(dir.file("PHOTO.PCD"), PatternFile(2));
  TPicture picture;
  picture.LoadFromFile(dir.file("PHOTO.PCD"));
  ASSERT_NE(dynamic_cast<TPCDGraphic*>(picture.Graphic()), nullptr);
  EXPECT_EQ(picture.Width(), 768);
  EXPECT_EQ(picture.Height(), 512);
}

namespace {

// The corpus keeps this picture gzip-compressed; gzip unpacks it when it is there.
std::optional<std::vector<uint8_t>> Gunzip(const std::filesystem::path& path) {
  const std::string command = "gzip -dc '" + path.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  if (pclose(pipe) != 0 || bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

// Pillow, the independent reference, spreads the subsampled chroma and converts YCC by
// its own rules, so its pixels differ from ours at colour edges and by a unit or two
// elsewhere. The means of a 4 x 4 grid of blocks agree within 2; our own decode is
// pinned by its digest.
TEST(PCDReader, CorpusMatchesReference) {
  auto corpus = CorpusDir();
  if (!corpus || !std::filesystem::exists(*corpus / "pcd/hopper.pcd.gz")) GTEST_SKIP() << "no corpus";
  auto bytes = Gunzip(*corpus / "pcd/hopper.pcd.gz");
  if (!bytes) GTEST_SKIP() << "gzip is not available";
  ASSERT_EQ(bytes->size(), 788480u);
  TPCDGraphic g;
  Load(g, *bytes);
  ASSERT_EQ(g.Width(), 768);
  ASSERT_EQ(g.Height(), 512);
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 768; ++x) {
      TBGR p = At(g, x, y);
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
  EXPECT_EQ(Digest(rgb), "6d0a1fab2df879eb");

  // Pillow's block means, red, green, blue, blocks left to right, top to bottom.
  const int pillow[48] = {35,  164, 31,  72,  207, 69,  122, 156, 51,  182, 77, 11,  40,  177, 36,  157,
                          253, 162, 185, 218, 154, 245, 89,  97,  39,  213, 36, 102, 237, 113, 126, 198,
                          101, 203, 112, 102, 48,  204, 45,  49,  194, 45,  31, 197, 22,  42,  182, 22};
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx)
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (int y = by * 128; y < (by + 1) * 128; ++y)
          for (int x = bx * 192; x < (bx + 1) * 192; ++x) sum += rgb[(static_cast<size_t>(y) * 768 + x) * 3 + ch];
        EXPECT_NEAR(sum / (128 * 192), pillow[(by * 4 + bx) * 3 + ch], 2.0) << bx << "," << by << " channel " << ch;
      }
}

// Damaged packs: cut anywhere, attribute byte of any value: a picture or EReadError,
// never a read or write outside the buffers (the sanitizer build checks that).
TEST(PCDReader, SurvivesDamagedFiles) {
  const std::vector<uint8_t> good = PatternFile(0);
  uint32_t seed = 5;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 24; ++i) {
    std::vector<uint8_t> bad = good;
    bad[194635] = static_cast<uint8_t>(next());
    bad.resize(next() % bad.size());
    for (uint8_t level : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
      TPCDGraphic g;
      g.ResolutionLevel = level;
      const std::string failure = Failure(g, bad);
      EXPECT_TRUE(failure.empty() || failure == "EReadError" || failure == "PCD: wrong image format.") << failure;
      if (!g.Empty()) (void)g.PixelColor(g.Width() - 1, g.Height() - 1);
    }
  }
}
