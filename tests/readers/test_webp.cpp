#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/readers/webp.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/picture.h"
#include "readers/tool_fixtures.h"
#include "support/testing.h"

using namespace tool_fixtures;
using testing_support::Failure;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

namespace {

// dwebp decodes with the same library as the reader: its lossy output was measured
// equal to the reader's, sample for sample, so lossy cases allow no difference.
constexpr int kLossyTolerance = 0;

struct TWebPCase {
  const char* Name;
  std::string Tool;
  std::string Command;  // {in} the source picture, {out} the WebP file
  int Channels;         // of the source: 1 grey, 3 RGB, 4 RGB and alpha
  bool Lossless;
  TPixelFormat Format;
};

std::vector<TWebPCase> ToolCases() {
  using P = TPixelFormat;
  const std::string py = "/usr/bin/python3 -c \"from PIL import Image; ";
  return {
      {"lossy RGB", "cwebp", "cwebp -quiet -q 80 {in} -o {out}", 3, false, P::pf24bit},
      {"lossy grey source", "cwebp", "cwebp -quiet -q 60 {in} -o {out}", 1, false, P::pf24bit},
      {"lossy with alpha", "cwebp", "cwebp -quiet -q 70 {in} -o {out}", 4, false, P::pf32bit},
      {"lossless RGB", "cwebp", "cwebp -quiet -lossless {in} -o {out}", 3, true, P::pf24bit},
      {"lossless with alpha", "cwebp", "cwebp -quiet -lossless -exact {in} -o {out}", 4, true, P::pf32bit},
      {"lossy RGB (Pillow)", "python", py + "Image.open('{in}').save('{out}', quality=50)\"", 3, false, P::pf24bit},
      {"lossless RGB (Pillow)", "python", py + "Image.open('{in}').save('{out}', lossless=True)\"", 3, true,
       P::pf24bit},
  };
}

// Red, green, blue, alpha of every pixel of a bitmap (alpha 255 below 32 bits).
std::vector<uint8_t> Rgba(const TBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TColor c = b.PixelColor(x, y);
      v.insert(v.end(), {GetRValue(c), GetGValue(c), GetBValue(c),
                         b.PixelFormat() == TPixelFormat::pf32bit ? b.ScanLine(y)[4 * x + 3] : uint8_t(255)});
    }
  return v;
}

// The same of a decoder's output, or of a source picture.
std::vector<uint8_t> Rgba(const TPnm& p) {
  std::vector<uint8_t> v;
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) {
      for (int c = 0; c < 3; ++c) v.push_back(uint8_t(p.At(x, y, p.Channels >= 3 ? c : 0)));
      v.push_back(p.Channels == 4 || p.Channels == 2 ? uint8_t(p.At(x, y, p.Channels - 1)) : 255);
    }
  return v;
}

int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// Loads the file; "" or the failure's message.
std::string LoadFile(TWebPGraphic& g, const std::string& path) { return Failure(g, ReadFileBytes(path)); }

// A source picture for the writers: the pattern, some pixels fully transparent.
TPnm Source(int Channels) {
  TPnm p = Pattern(37, 23, Channels, 255);
  if (Channels == 4)
    for (size_t i = 3; i < p.Samples.size(); i += 4) p.Samples[i] = p.Samples[i] < 40 ? 0 : p.Samples[i];
  return p;
}

// Each file against dwebp's reading of it; lossless files against their source too.
TEST(WebPReader, LossyLosslessAndAlphaAsTheToolsWriteThem) {
  if (!Have("dwebp")) GTEST_SKIP() << "dwebp missing";
  TempDir dir;
  int run = 0;
  for (const TWebPCase& c : ToolCases()) {
    SCOPED_TRACE(c.Name);
    if (!Have(c.Tool)) {
      std::printf("skipped (no %s): %s\n", c.Tool.c_str(), c.Name);
      continue;
    }
    const TPnm source = Source(c.Channels);
    const std::string in = dir.file(c.Channels == 4 ? "in.pam" : c.Tool == "python" ? "in.ppm" : "in.pnm");
    const std::string out = dir.file("out.webp"), decoded = dir.file("out.pam");
    WritePnm(in, source);
    ASSERT_TRUE(RunTool(Expand(c.Command, {{"in", in}, {"out", out}})));
    ASSERT_TRUE(RunTool("dwebp " + out + " -pam -o " + decoded));
    const TPnm expected = ReadPnm(decoded);
    ASSERT_EQ(expected.Width, 37);

    TWebPGraphic g;
    ASSERT_EQ(LoadFile(g, out), "");
    ASSERT_EQ(g.Width(), 37);
    ASSERT_EQ(g.Height(), 23);
    EXPECT_EQ(g.PixelFormat(), c.Format);
    EXPECT_EQ(g.FileSamples().Bits, 8);
    // dwebp writes alpha 255 for a file without it, as Rgba(bitmap) does for pf24bit.
    EXPECT_LE(LargestDifference(Rgba(g), Rgba(expected)), c.Lossless ? 0 : kLossyTolerance);
    if (c.Lossless) { EXPECT_EQ(Rgba(g), Rgba(source)); }
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "no writer installed";
}

// An animation shows its first frame on the canvas; what the frame does not cover
// is transparent black.
TEST(WebPReader, AnimationShowsItsFirstFrame) {
  for (const char* tool : {"cwebp", "img2webp", "webpmux", "dwebp"})
    if (!Have(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir;
  const std::string a = dir.file("a.pam"), b = dir.file("b.ppm"), small = dir.file("small.ppm");
  WritePnm(a, Source(4));
  WritePnm(b, Pattern(37, 23, 3, 255, 5));
  WritePnm(small, Pattern(12, 10, 3, 255));
  const std::string anim = dir.file("anim.webp"), offset = dir.file("offset.webp");
  ASSERT_TRUE(RunTool("img2webp -loop 0 -lossless " + a + " -d 80 " + b + " -o " + anim));
  ASSERT_TRUE(RunTool("cwebp -quiet -lossless " + small + " -o " + dir.file("small.webp")));
  ASSERT_TRUE(RunTool("cwebp -quiet -lossless " + b + " -o " + dir.file("b.webp")));
  // Frame 1 is 12 x 10 at (10, 6) of a 37 x 23 canvas that frame 2 fills.
  ASSERT_TRUE(RunTool("webpmux -frame " + dir.file("small.webp") + " +100+10+6 -frame " + dir.file("b.webp") +
                      " +100+0+0 -loop 0 -o " + offset));

  TWebPGraphic g;
  ASSERT_EQ(LoadFile(g, anim), "");
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);  // a frame has alpha
  ASSERT_TRUE(RunTool("webpmux -get frame 1 " + anim + " -o " + dir.file("f1.webp")));
  ASSERT_TRUE(RunTool("dwebp " + dir.file("f1.webp") + " -pam -o " + dir.file("f1.pam")));
  EXPECT_EQ(Rgba(g), Rgba(ReadPnm(dir.file("f1.pam"))));

  ASSERT_EQ(LoadFile(g, offset), "");
  ASSERT_EQ(g.Width(), 37);
  ASSERT_EQ(g.Height(), 23);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);  // no frame has alpha
  const TPnm frame = ReadPnm(small);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const bool inside = x >= 10 && x < 22 && y >= 6 && y < 16;
      const TColor want = inside ? RGBColor(uint8_t(frame.At(x - 10, y - 6, 0)), uint8_t(frame.At(x - 10, y - 6, 1)),
                                            uint8_t(frame.At(x - 10, y - 6, 2)))
                                 : clBlack;
      ASSERT_EQ(g.PixelColor(x, y), want) << x << ", " << y;
    }
}

std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// Damaged files fail with the library's status; the bitmap is left empty. A canvas
// above the pixel cap is refused before the bitmap is made.
TEST(WebPReader, DamagedFilesFailWithTheLibrarysStatus) {
  for (const char* tool : {"cwebp", "img2webp"})
    if (!Have(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir;
  WritePnm(dir.file("a.ppm"), Source(3));
  WritePnm(dir.file("b.ppm"), Pattern(37, 23, 3, 255, 5));
  ASSERT_TRUE(RunTool("cwebp -quiet -q 80 " + dir.file("a.ppm") + " -o " + dir.file("lossy.webp")));
  ASSERT_TRUE(RunTool("cwebp -quiet -lossless " + dir.file("a.ppm") + " -o " + dir.file("lossless.webp")));
  ASSERT_TRUE(
      RunTool("img2webp -loop 0 " + dir.file("a.ppm") + " " + dir.file("b.ppm") + " -o " + dir.file("anim.webp")));
  const std::vector<uint8_t> lossy = ReadFileBytes(dir.file("lossy.webp"));
  const std::vector<uint8_t> lossless = ReadFileBytes(dir.file("lossless.webp"));
  const std::vector<uint8_t> anim = ReadFileBytes(dir.file("anim.webp"));
  std::vector<uint8_t> notWebP = lossy;
  notWebP[11] = 'X';  // "WEBX"
  std::vector<uint8_t> badLossless = lossless;
  for (size_t i = 25; i < 45; ++i) badLossless[i] = 0xFF;  // the transform and code headers
  std::vector<uint8_t> hugeCanvas = anim;
  ASSERT_EQ(std::string(hugeCanvas.begin() + 12, hugeCanvas.begin() + 16), "VP8X");
  for (int i : {24, 27}) {  // width and height less one, 24 bits each: 40000 x 40000
    hugeCanvas[size_t(i)] = 0x3F;
    hugeCanvas[size_t(i) + 1] = 0x9C;
    hugeCanvas[size_t(i) + 2] = 0x00;
  }
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty file", {}, "WebP: not enough data."},
      {"RIFF of another kind", notWebP, "WebP: bitstream error."},
      {"lossy cut in its data", Cut(lossy, lossy.size() / 2), "WebP: not enough data."},
      {"lossy cut in its header", Cut(lossy, 25), "WebP: not enough data."},
      {"lossless cut in its data", Cut(lossless, lossless.size() / 2), "WebP: not enough data."},
      {"lossless code damaged", badLossless, "WebP: bitstream error."},
      {"animation cut in its second frame", Cut(anim, anim.size() - 20), "WebP: not enough data."},
      {"canvas above the pixel cap", hugeCanvas, "Image trop grande (40000 x 40000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWebPGraphic g;
    ASSERT_EQ(Failure(g, lossy), "");  // a previous picture, which the failed load drops
    EXPECT_EQ(Failure(g, c.bytes), c.error);
    EXPECT_TRUE(g.Empty());
    EXPECT_EQ(g.FileSamples().Bits, 0);
  }
}

// Through the format list, in any case of the extension; a failed load leaves the
// picture that was there. Progress: the start, every row at once, the end.
TEST(WebPReader, LoadsThroughThePictureControl) {
  if (!Have("cwebp")) GTEST_SKIP() << "cwebp missing";
  TempDir dir;
  WritePnm(dir.file("a.ppm"), Source(3));
  ASSERT_TRUE(RunTool("cwebp -quiet -lossless " + dir.file("a.ppm") + " -o " + dir.file("a.webp")));
  const std::vector<uint8_t> good = ReadFileBytes(dir.file("a.webp"));
  testing_support::WriteFileBytes(dir.file("b.WEBP"), good);
  testing_support::WriteFileBytes(dir.file("c.WebP"), good);
  testing_support::WriteFileBytes(dir.file("bad.webp"), Cut(good, 40));
  TImage image;
  for (const char* name : {"a.webp", "b.WEBP", "c.WebP"}) {
    SCOPED_TRACE(name);
    LoadImageFile(image, dir.file(name));
    ASSERT_NE(image.Picture().Graphic(), nullptr);
    EXPECT_STREQ(image.Picture().Graphic()->ClassName(), "TWebPGraphic");
    EXPECT_EQ(image.Picture().Width(), 37);
  }
  const TGraphic* kept = image.Picture().Graphic();
  EXPECT_EQ(Failure([&] { LoadImageFile(image, dir.file("bad.webp")); }), "WebP: not enough data.");
  EXPECT_EQ(image.Picture().Graphic(), kept);

  TWebPGraphic g;
  std::vector<std::pair<TGraphic::TProgressStage, int>> seen;
  g.OnProgress = [&](TGraphic::TProgressStage stage, int rows, int) { seen.push_back({stage, rows}); };
  ASSERT_EQ(Failure(g, good), "");
  using S = TGraphic::TProgressStage;
  EXPECT_EQ(seen, (std::vector<std::pair<S, int>>{{S::psStarting, 0}, {S::psRunning, 23}, {S::psEnding, 23}}));
}

}  // namespace
