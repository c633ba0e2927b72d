#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif_builder.h"
#include "imaging/readers/gif.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "support/testing.h"

using gif_builder::GifFile;
using gif_builder::Rgb;
using testing_support::CorpusDir;
using testing_support::Digest;
using testing_support::ExpectSavesAsPlainBitmap;
using testing_support::Load;
using testing_support::LoadError;
using testing_support::RgbBytes;

namespace {

// Palette indices of every pixel, row by row.
std::vector<uint8_t> Indices(const TBitmap& b) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y) v.insert(v.end(), b.ScanLine(y), b.ScanLine(y) + b.Width());
  return v;
}

std::vector<Rgb> Ramp(int n, int shift = 0) {
  std::vector<Rgb> v;
  for (int i = 0; i < n; ++i) v.push_back({uint8_t(i + shift), uint8_t(2 * i), uint8_t(255 - i)});
  return v;
}

// A W x H picture whose index at (x, y) is (x + 3 y) mod Colors.
std::vector<uint8_t> Picture(int W, int H, int Colors) {
  std::vector<uint8_t> v;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) v.push_back(uint8_t((x + 3 * y) % Colors));
  return v;
}

std::vector<uint8_t> Simple(const std::string& Signature = "GIF89a") {
  return GifFile().Header(Signature, 5, 3, Ramp(8)).Image(5, 3, Picture(5, 3, 8), 3).Trailer().bytes;
}

}  // namespace

TEST(GIFReader, RegisteredForItsExtension) {
  const TGraphicClass* c = GetFileFormats().FindExt("GIF");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c, &TGIFGraphic::StaticClass());
}

TEST(GIFReader, LoadsTheFirstImageIntoAnEightBitBitmap) {
  // 87a and 89a alike, any letter case and version.
  for (const char* signature : {"GIF87a", "GIF89a", "gif89a", "GiF00z"}) {
    SCOPED_TRACE(signature);
    TGIFGraphic g;
    Load(g, Simple(signature));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(g.Width(), 5);
    ASSERT_EQ(g.Height(), 3);
    EXPECT_EQ(Indices(g), Picture(5, 3, 8));
    ASSERT_NE(g.Palette(), nullptr);
    EXPECT_EQ(g.Palette()->Count(), 8);
    EXPECT_EQ(g.PixelColor(4, 2), RGBColor(2, 4, 253));  // (4 + 6) mod 8
  }
  // Code sizes from 2 to 8; colour tables of 2 to 256 entries (size bits 0 to 7).
  for (int bits = 0; bits < 8; ++bits) {
    SCOPED_TRACE(bits);
    const int colors = 2 << bits;
    const int m = std::max(2, bits + 1);
    TGIFGraphic g;
    Load(g, GifFile().Header("GIF87a", 40, 9, Ramp(colors)).Image(40, 9, Picture(40, 9, colors), m).Trailer().bytes);
    EXPECT_EQ(g.Palette()->Count(), colors);
    EXPECT_EQ(Indices(g), Picture(40, 9, colors));
    EXPECT_EQ(g.PixelColor(39, 8), RGBColor(uint8_t((39 + 24) % colors), uint8_t(2 * ((39 + 24) % colors)),
                                            uint8_t(255 - (39 + 24) % colors)));
  }
}

TEST(GIFReader, InterlacedImageEqualsItsPlainTwin) {
  for (int height : {1, 2, 3, 5, 8, 11, 17}) {
    SCOPED_TRACE(height);
    const std::vector<uint8_t> pixels = Picture(7, height, 16);
    TGIFGraphic plain, interlaced;
    Load(plain, GifFile().Header("GIF89a", 7, height, Ramp(16)).Image(7, height, pixels, 4).Trailer().bytes);
    Load(interlaced, GifFile()
                         .Header("GIF89a", 7, height, Ramp(16))
                         .Image(7, height, gif_builder::InterlaceRows(pixels, 7, height), 4, true)
                         .Trailer()
                         .bytes);
    EXPECT_EQ(Indices(plain), pixels);
    EXPECT_EQ(Indices(interlaced), pixels);
  }
}

TEST(GIFReader, GlobalAndLocalColourTables) {
  const std::vector<uint8_t> pixels = Picture(4, 4, 4);
  TGIFGraphic global, local, both;
  Load(global, GifFile().Header("GIF89a", 4, 4, Ramp(4)).Image(4, 4, pixels, 2).Trailer().bytes);
  Load(local, GifFile().Header("GIF89a", 4, 4).Image(4, 4, pixels, 2, false, Ramp(4)).Trailer().bytes);
  EXPECT_EQ(RgbBytes(global), RgbBytes(local));
  EXPECT_EQ(local.Palette()->Count(), 4);
  // With both, the local table wins, with its own count.
  Load(both, GifFile().Header("GIF89a", 4, 4, Ramp(256, 100)).Image(4, 4, pixels, 2, false, Ramp(4)).Trailer().bytes);
  EXPECT_EQ(RgbBytes(both), RgbBytes(global));
  EXPECT_EQ(both.Palette()->Count(), 4);
  // No table at all: the indices show as the grey levels of a bitmap without palette.
  TGIFGraphic none;
  Load(none, GifFile().Header("GIF89a", 4, 4).Image(4, 4, pixels, 2).Trailer().bytes);
  EXPECT_EQ(none.Palette(), nullptr);
  EXPECT_EQ(none.PixelColor(3, 0), RGBColor(3, 3, 3));
}

TEST(GIFReader, ZeroImageSizeTakesTheScreenSize) {
  GifFile f;
  f.Header("GIF87a", 6, 2, Ramp(4));
  std::vector<uint8_t> bytes = f.Image(6, 2, Picture(6, 2, 4), 2).Trailer().bytes;
  const size_t descriptor = 13 + 12;  // header, screen, table; then ','
  ASSERT_EQ(bytes[descriptor], 0x2C);
  for (int k = 5; k <= 8; ++k) bytes[descriptor + size_t(k)] = 0;  // width and height 0
  TGIFGraphic g;
  Load(g, bytes);
  EXPECT_EQ(g.Width(), 6);
  EXPECT_EQ(g.Height(), 2);
  EXPECT_EQ(Indices(g), Picture(6, 2, 4));
}

TEST(GIFReader, ExtensionsAreSkippedByTheirSubBlocks) {
  const std::vector<uint8_t> pixels = Picture(3, 3, 4);
  std::vector<uint8_t> comment(600, ',');  // three sub-blocks full of separators
  comment[0] = ';';
  GifFile f;
  f.Header("GIF89a", 3, 3, Ramp(4))
      .GraphicControl(0x00, 44, 0)  // delay 44: the byte of ','
      .GraphicControl(0x01, 0, 44)  // transparent index 44
      .GraphicControl(0x01, 0x3B2C, 0x3B)
      .Extension(0xFE, comment)
      .Extension(0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'})
      .Extension(0x01, {});                     // an unknown extension with no data
  f.bytes.insert(f.bytes.end(), {0x00, 0x77});  // stray bytes between blocks are passed over
  f.Image(3, 3, pixels, 2).Trailer();
  TGIFGraphic g;
  Load(g, f.bytes);
  EXPECT_EQ(g.Width(), 3);
  EXPECT_EQ(Indices(g), pixels);
}

TEST(GIFReader, AnimatedFileShowsItsFirstFrame) {
  GifFile f;
  f.Header("GIF89a", 8, 8, Ramp(4))
      .Extension(0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'})
      .GraphicControl(0x04, 10, 0)
      .Image(4, 2, Picture(4, 2, 4), 2, false, Ramp(4, 50), 2, 3)
      .GraphicControl(0x04, 10, 0)
      .Image(8, 8, Picture(8, 8, 4), 2)
      .Trailer();
  TGIFGraphic g;
  Load(g, f.bytes);
  // The frame's own size, its own table, without its offset on the screen.
  EXPECT_EQ(g.Width(), 4);
  EXPECT_EQ(g.Height(), 2);
  EXPECT_EQ(Indices(g), Picture(4, 2, 4));
  EXPECT_EQ(g.PixelColor(0, 0), RGBColor(50, 0, 255));
}

TEST(GIFReader, TrailerOnlyFileIsAnEmptyPicture) {
  GifFile f;
  f.Header("GIF89a", 10, 10, Ramp(2)).GraphicControl(0, 0, 0).Trailer();
  TGIFGraphic g;
  Load(g, Simple());
  EXPECT_EQ(LoadError(g, f.bytes), "");
  EXPECT_TRUE(g.Empty());
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_NE(g.Palette(), nullptr);  // the global table stays
  EXPECT_EQ(g.Palette()->Count(), 2);
}

TEST(GIFReader, ShortOrBrokenFiles) {
  const std::vector<uint8_t> good = Simple();
  const std::string readError = msg::ReadError;
  // A bad signature: an emptied 8-bit bitmap.
  for (const std::string sig : {"GIG89a", "BM6xxx", "GIF", ""}) {
    TGIFGraphic g;
    Load(g, good);
    std::vector<uint8_t> data(sig.begin(), sig.end());
    if (sig.size() == 6) data.insert(data.end(), good.begin() + 6, good.end());
    EXPECT_EQ(LoadError(g, data), sig.size() == 6 ? "Not a valid GIF file." : readError) << sig;
    EXPECT_TRUE(g.Empty());
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(g.Palette(), nullptr);
  }
  // Cut inside a fixed part: a read error. Offsets in Simple(): signature 0, screen 6,
  // table 13, ',' 37, descriptor 38, code size 47, data 48.
  for (size_t cut : {3, 10, 20, 37, 40, 47}) {
    TGIFGraphic g;
    EXPECT_EQ(LoadError(g, std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), readError) << cut;
    // Once the image descriptor is read the picture has its size, pixels 0.
    if (cut == 47) {
      EXPECT_EQ(g.Width(), 5);
      EXPECT_EQ(g.Height(), 3);
      EXPECT_EQ(Indices(g), std::vector<uint8_t>(15, 0));
    }
  }
  // Neither ',' nor ';' after the header, or an extension cut short: a read error too.
  GifFile noImage;
  noImage.Header("GIF89a", 2, 2).bytes.insert(noImage.bytes.end(), {1, 2, 3});
  GifFile cutExtension;
  cutExtension.Header("GIF89a", 2, 2).bytes.insert(cutExtension.bytes.end(), {0x21, 0xFE, 10, 'a', 'b'});
  TGIFGraphic g;
  EXPECT_EQ(LoadError(g, noImage.bytes), readError);
  EXPECT_EQ(LoadError(g, cutExtension.bytes), readError);

  // Cut inside the data: no error; what the data does not reach is index 0.
  const std::vector<uint8_t> pixels = Picture(20, 10, 16);
  std::vector<uint8_t> whole = GifFile().Header("GIF89a", 20, 10, Ramp(16)).Image(20, 10, pixels, 4).Trailer().bytes;
  for (size_t keep : {size_t(48 + 13 * 3), size_t(48 + 13 * 3 + 1), size_t(48 + 13 * 3 + 50)}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(keep));
    ASSERT_EQ(LoadError(g, cut), "");
    ASSERT_EQ(g.Width(), 20);
    std::vector<uint8_t> got = Indices(g);
    size_t reached = 0;
    while (reached < got.size() && got[reached] == pixels[reached]) ++reached;
    EXPECT_LT(reached, pixels.size());
    for (size_t i = reached; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  }
}

TEST(GIFReader, HostileCodeStreamsEndCleanly) {
  // A code beyond the next free one is the decoder's error.
  GifFile f;
  f.Header("GIF89a", 4, 1, Ramp(4));
  f.bytes.insert(f.bytes.end(), {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0, 2, 2, 0x04 | (7 << 3), 0xFF, 0});
  TGIFGraphic g;
  EXPECT_EQ(LoadError(g, f.bytes), "GIF LZW: invalid opcode.");
  // Code sizes a sound file never has, and noise for data: no crash, no read past the data.
  for (int m : {0, 1, 9, 11, 12, 200, 255}) {
    GifFile h;
    h.Header("GIF89a", 16, 16, Ramp(256));
    std::vector<uint8_t> noise;
    for (int i = 0; i < 700; ++i) noise.push_back(uint8_t(i * 37 + m));
    h.bytes.insert(h.bytes.end(), {0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, uint8_t(m)});
    auto blocks = gif_builder::SubBlocks(noise, 200);
    h.bytes.insert(h.bytes.end(), blocks.begin(), blocks.end());
    LoadError(g, h.bytes);
  }
}

TEST(GIFReader, SavedAsAWindowsBitmap) {
  TGIFGraphic g;
  Load(g, Simple());
  ExpectSavesAsPlainBitmap(g);
}

TEST(GIFReader, CorpusMatchesReferences) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // Digests of the red, green, blue bytes of the first frame that an independent
  // decoder gave, rows from the top. This reader shows that frame at its own size,
  // from its own colours, where the references may paint it on the logical screen;
  // the references were cut to the frame.
  struct Case {
    const char* file;
    int width, height;
    const char* digest;
  };
  const Case cases[] = {
      {"acu100_1.gif", 100, 100, "a12d177d62522fe9"},
      {"CARY.GIF", 320, 200, "592d4b7db39b9a59"},
      {"congrats.gif", 496, 316, "41f0f4ed9fa4ce2e"},
      {"first_frame_transparency.gif", 50, 50, "3b4018a5601b8e03"},
      {"gif_animation.gif", 10, 10, "c707d21b4b9e925f"},
      {"gif_diagonal_interlaced.gif", 200, 200, "28d9526e000fcf45"},
      {"gif_oiio_logo_with_alpha.gif", 135, 135, "0276ef7adb8760c1"},
      {"gif_triangle_interlaced.gif", 200, 200, "98f70ae89d78ed38"},
      {"hopper_zero_comment_subblocks.gif", 128, 128, "b709645c0c25e7c5"},
      {"input_gif87.gif", 70, 46, "ea8293890b5e3637"},
      {"missing_background.gif", 32, 32, "10bc8c87fa24ffca"},
      {"necco.gif", 85, 31, "24518825364691dc"},
      {"no_palette.gif", 1, 1, "a944454f3a925281"},
      {"rgb8.gif", 79, 79, "bba5504eb4bd1849"},
      {"test.colors.gif", 807, 606, "bcae2458db17b47b"},
      {"test_extents_transparency.gif", 100, 100, "d56ebc0785d918f3"},
      {"transparent.gif", 200, 150, "3c783fc44432e392"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TGIFGraphic g;
    Load(g, testing_support::ReadFileBytes((*corpus / "gif" / c.file).string()));
    EXPECT_EQ(g.Width(), c.width);
    EXPECT_EQ(g.Height(), c.height);
    EXPECT_EQ(Digest(RgbBytes(g)), c.digest);
  }
}

TEST(GIFReader, CorpusFileWithNoWidthAnywhere) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // Image and screen widths both 0, data cut short: an empty picture, no error.
  TGIFGraphic g;
  EXPECT_EQ(LoadError(g, testing_support::ReadFileBytes((*corpus / "gif" / "zero_width.gif").string())), "");
  EXPECT_EQ(g.Width(), 0);
  EXPECT_EQ(g.Height(), 1321);
  EXPECT_TRUE(g.Empty());
}
