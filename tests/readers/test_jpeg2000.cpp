#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/readers/jpeg2000.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/picture.h"
#include "readers/tool_fixtures.h"
#include "support/testing.h"

using namespace tool_fixtures;
using testing_support::Failure;
using testing_support::LoadPlainAndKept;
using testing_support::ReadFileBytes;
using testing_support::RgbBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// Samples for opj_compress's raw input: one byte each up to 8 bits, else two,
// big-endian; signed values in two's complement.
std::vector<uint8_t> RawSamples(const std::vector<int32_t>& Values, int Bits) {
  std::vector<uint8_t> raw;
  for (int32_t v : Values) {
    if (Bits > 8) raw.push_back(uint8_t(uint32_t(v) >> 8));
    raw.push_back(uint8_t(v));
  }
  return raw;
}

struct TJ2kCase {
  const char* Name;
  std::string Tool;
  // {in} the source, {out} the file written, {raw} opj_compress's description of a
  // raw source. The source is a Netpbm picture of Channels channels and the given
  // maximum; with Raw set, raw samples of that many bits, signed or not.
  std::string Command;
  std::string Extension;  // of the file written
  int Width, Height, Channels;
  uint32_t MaxValue;
  bool Raw, Signed;
  TPixelFormat Format;
  int Bits;  // per sample, as the file must say
};

std::vector<TJ2kCase> ToolCases() {
  using P = TPixelFormat;
  const std::string opj = "opj_compress -i {in} -o {out} ";
  const std::string gdal = "gdal_translate -q -of JP2OpenJPEG -co QUALITY=100 -co REVERSIBLE=YES -co RESOLUTIONS=2 ";
  return {
      {"grey 8 bits, .jp2", "opj_compress", opj + "-n 3", "jp2", 37, 23, 1, 255, false, false, P::pf8bit, 8},
      {"grey 8 bits, lossy codestream", "opj_compress", opj + "-n 3 -r 8", "j2k", 37, 23, 1, 255, false, false,
       P::pf8bit, 8},
      {"RGB 8 bits, codestream", "opj_compress", opj + "-n 3", "j2k", 37, 23, 3, 255, false, false, P::pf24bit, 8},
      {"RGB 8 bits, irreversible, .jp2", "opj_compress", opj + "-n 3 -I -q 30", "jp2", 37, 23, 3, 255, false, false,
       P::pf24bit, 8},
      {"RGB 8 bits, tile-parts by resolution, CPRL", "opj_compress", opj + "-n 3 -t 16,8 -TP R -p CPRL", "j2k", 37, 23,
       3, 255, false, false, P::pf24bit, 8},
      {"grey 16 bits, 16 x 16 tiles", "opj_compress", opj + "-n 3 -t 16,16", "jp2", 67, 53, 1, 65535, false, false,
       P::pf8bit, 16},
      {"grey 12 bits, 20 x 10 tiles", "opj_compress", opj + "-n 2 -t 20,10", "j2c", 67, 53, 1, 4095, false, false,
       P::pf8bit, 12},
      {"RGB 10 bits", "opj_compress", opj + "-n 3", "jp2", 37, 23, 3, 1023, false, false, P::pf24bit, 10},
      {"RGB 16 bits, image and tiles off the origin", "opj_compress", opj + "-n 2 -d 5,3 -T 2,1 -t 12,9", "j2k", 37, 23,
       3, 65535, false, false, P::pf24bit, 16},
      {"grey 1 bit (GDAL)", "gdal_translate", gdal + "-co NBITS=1 {in} {out}", "jp2", 37, 23, 1, 1, false, false,
       P::pf8bit, 1},
      {"grey 2 bits", "opj_compress", opj + "-n 2 -F {raw}", "j2k", 37, 23, 1, 3, true, false, P::pf8bit, 2},
      {"grey 3 bits (GDAL)", "gdal_translate", gdal + "-co NBITS=3 {in} {out}", "jp2", 37, 23, 1, 7, false, false,
       P::pf8bit, 3},
      {"grey 5 bits (GDAL)", "gdal_translate", gdal + "-co NBITS=5 {in} {out}", "jp2", 37, 23, 1, 31, false, false,
       P::pf8bit, 5},
      {"RGB 7 bits (GDAL)", "gdal_translate", gdal + "-co NBITS=7 {in} {out}", "jp2", 37, 23, 3, 127, false, false,
       P::pf24bit, 7},
      {"grey 6 bits", "opj_compress", opj + "-n 2 -F {raw}", "jp2", 37, 23, 1, 63, true, false, P::pf8bit, 6},
      {"RGB 4 bits", "opj_compress", opj + "-n 2 -F {raw}", "j2k", 37, 23, 3, 15, true, false, P::pf24bit, 4},
      {"signed 8 bits", "opj_compress", opj + "-n 2 -F {raw}", "j2k", 37, 23, 1, 255, true, true, P::pf8bit, 8},
      {"signed 12 bits, tiled", "opj_compress", opj + "-n 2 -t 16,16 -F {raw}", "jp2", 37, 23, 1, 4095, true, true,
       P::pf8bit, 12},
      {"signed RGB 16 bits", "opj_compress", opj + "-n 2 -F {raw}", "j2k", 37, 23, 3, 65535, true, true, P::pf24bit,
       16},
      {"grey 16 bits (GDAL, 32 x 32 blocks)", "gdal_translate", gdal + "-co BLOCKXSIZE=32 -co BLOCKYSIZE=32 {in} {out}",
       "jp2", 67, 53, 1, 65535, false, false, P::pf8bit, 16},
      {"RGB 8 bits (GDAL)", "gdal_translate", gdal + "{in} {out}", "jp2", 37, 23, 3, 255, false, false, P::pf24bit, 8},
      {"RGB 8 bits (ImageMagick)", "convert", "convert {in} -define jp2:number-resolutions=2 {out}", "jp2", 37, 23, 3,
       255, false, false, P::pf24bit, 8},
  };
}

// The precision and sign of the first component, from the SIZ marker.
std::pair<int, bool> FirstComponent(const std::vector<uint8_t>& File) {
  for (size_t i = 0; i + 43 < File.size(); ++i)
    if (File[i] == 0xFF && File[i + 1] == 0x4F && File[i + 2] == 0xFF && File[i + 3] == 0x51)
      return {(File[i + 42] & 0x7F) + 1, (File[i + 42] & 0x80) != 0};
  return {0, false};
}

// The value a source sample is written as: signed ones centred on 0.
int32_t Written(const TJ2kCase& C, const TPnm& Source, int X, int Y, int K) {
  return int32_t(Source.At(X, Y, K)) - (C.Signed ? int32_t(C.MaxValue / 2 + 1) : 0);
}

// Writes the case's file with its tool from Source; false when the tool fails.
bool WriteToolFile(const TJ2kCase& C, const TPnm& Source, const TempDir& Dir, const std::string& Out) {
  const std::string in = Dir.file(C.Raw ? "in.raw" : C.Channels == 1 ? "in.pgm" : "in.ppm");
  if (C.Raw) {
    // Planar, component after component.
    std::vector<int32_t> values;
    for (int k = 0; k < C.Channels; ++k)
      for (int y = 0; y < C.Height; ++y)
        for (int x = 0; x < C.Width; ++x) values.push_back(Written(C, Source, x, y, k));
    WriteFileBytes(in, RawSamples(values, C.Bits));
  } else {
    WritePnm(in, Source);
  }
  const std::string raw = std::to_string(C.Width) + "," + std::to_string(C.Height) + "," + std::to_string(C.Channels) +
                          "," + std::to_string(C.Bits) + "," + (C.Signed ? "s" : "u");
  std::remove(Out.c_str());
  return RunTool(Expand(C.Command, {{"in", in}, {"out", Out}, {"raw", raw}}));
}

bool Lossy(const TJ2kCase& C) {
  return C.Command.find("-r ") != std::string::npos || C.Command.find("-I") != std::string::npos;
}

// Each file against what opj_decompress writes for it (signed components offset
// by half their range in its Netpbm output, as in ours).
TEST(Jpeg2000Reader, ComponentsDepthsAndTilesAsTheToolsWriteThem) {
  if (!Have("opj_decompress")) GTEST_SKIP() << "opj_decompress missing";
  TempDir dir;
  int run = 0;
  for (const TJ2kCase& c : ToolCases()) {
    SCOPED_TRACE(c.Name);
    if (!Have(c.Tool)) {
      std::printf("skipped (no %s): %s\n", c.Tool.c_str(), c.Name);
      continue;
    }
    const std::string out = dir.file("out." + c.Extension), decoded = dir.file("decoded.pnm");
    const TPnm source = Pattern(c.Width, c.Height, c.Channels, c.MaxValue);
    ASSERT_TRUE(WriteToolFile(c, source, dir, out));
    ASSERT_TRUE(RunTool("opj_decompress -quiet -i " + out + " -o " + decoded));
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    ASSERT_EQ(FirstComponent(bytes), std::make_pair(c.Bits, c.Signed)) << "the tool wrote another precision";
    const TPnm expected = ReadPnm(decoded);
    ASSERT_EQ(expected.Width, c.Width);

    TJPEG2000Graphic g;
    ASSERT_EQ(Failure(g, bytes), "");
    ASSERT_EQ(g.Width(), c.Width);
    ASSERT_EQ(g.Height(), c.Height);
    EXPECT_EQ(g.PixelFormat(), c.Format);
    EXPECT_EQ(RgbBytes(g), ShownRgb(expected));
    if (!Lossy(c)) { EXPECT_EQ(RgbBytes(g), ShownRgb(source)); }
    EXPECT_EQ(g.FileSamples().Bits, c.Bits);
    EXPECT_EQ(g.FileSamples().Signed, c.Signed);
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "no writer installed";
}

// Components of more than 8 bits, and signed ones, are kept as written when the
// load asks (the lossless files of the table against their source values); the
// picture is the same either way, and shallower unsigned files keep nothing.
TEST(Jpeg2000Reader, DeepSamplesAreTheValuesWritten) {
  TempDir dir;
  int run = 0;
  for (const TJ2kCase& c : ToolCases()) {
    if (Lossy(c) || !Have(c.Tool)) continue;
    SCOPED_TRACE(c.Name);
    const std::string out = dir.file("out." + c.Extension);
    const TPnm source = Pattern(c.Width, c.Height, c.Channels, c.MaxValue);
    ASSERT_TRUE(WriteToolFile(c, source, dir, out));
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    TJPEG2000Graphic plain, kept;
    const bool deep = c.Bits > 8 || c.Signed;
    ASSERT_NO_FATAL_FAILURE(LoadPlainAndKept(plain, kept, bytes, deep));
    if (!deep) continue;
    const TDeepSamples* samples = kept.DeepSamples();
    ASSERT_EQ(samples->Channels(), c.Channels);
    EXPECT_EQ(samples->Signed(), c.Signed);
    int wrong = 0;
    for (int k = 0; k < c.Channels; ++k)
      for (int y = 0; y < c.Height; ++y)
        for (int x = 0; x < c.Width; ++x)
          if (samples->Value(k, x, y) != Written(c, source, x, y, k) && wrong++ < 5)
            ADD_FAILURE() << k << " " << x << " " << y << ": " << samples->Value(k, x, y) << " against "
                          << Written(c, source, x, y, k);
    EXPECT_EQ(wrong, 0);
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "no writer installed";
}

// Signed components of different depths, one kept in bytes and one wider: the
// narrow one's negative samples stay negative beside the wide one's. opj_compress
// writes three signed 12-bit components without a colour transform, all in the
// range of 8 bits; the SIZ marker then says 8 bits for the second and third,
// which decode to the same values (opj_decompress agrees).
TEST(Jpeg2000Reader, SignedComponentsOfMixedDepthsKeepTheirSign) {
  if (!Have("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  TempDir dir;
  const int w = 9, h = 4;
  std::vector<int32_t> values;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < w * h; ++i) values.push_back(int32_t((i * 37 + k * 11) % 256) - 128);
  WriteFileBytes(dir.file("in.raw"), RawSamples(values, 12));
  ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("in.raw") + " -o " + dir.file("out.j2k") +
                      " -n 2 -mct 0 -F 9,4,3,12,s@1x1:1x1:1x1"));
  std::vector<uint8_t> bytes = ReadFileBytes(dir.file("out.j2k"));
  // SIZ from byte 2: component k's Ssiz at 42 + 3 k.
  ASSERT_GT(bytes.size(), 52u);
  ASSERT_EQ(bytes[42], 0x8B);    // signed, 12 bits
  bytes[45] = bytes[48] = 0x87;  // signed, 8 bits
  TJPEG2000Graphic plain, kept;
  ASSERT_NO_FATAL_FAILURE(LoadPlainAndKept(plain, kept, bytes, true));
  const TDeepSamples* samples = kept.DeepSamples();
  ASSERT_EQ(samples->Channels(), 3);
  EXPECT_TRUE(samples->Signed());
  EXPECT_EQ(samples->Bits(), 12);
  int wrong = 0;
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < w * h; ++i)
      if (samples->Value(k, i % w, i / w) != values[size_t(k * w * h + i)] && wrong++ < 5)
        ADD_FAILURE() << k << " " << i << ": " << samples->Value(k, i % w, i / w) << " against "
                      << values[size_t(k * w * h + i)];
  EXPECT_EQ(wrong, 0);
}

// Two components are grey and alpha, shown as grey; four or five show the first
// three; a subsampled component beyond the first three is not looked at.
TEST(Jpeg2000Reader, MoreComponentsShowTheFirstOnes) {
  for (const char* tool : {"opj_compress", "opj_decompress"})
    if (!Have(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir;
  const struct {
    const char* what;
    int components;
    const char* sampling;  // per component, for opj_compress's raw input
    TPixelFormat format;
  } cases[] = {
      {"grey and alpha", 2, "u@1x1:1x1", TPixelFormat::pf8bit},
      {"RGB and alpha", 4, "u@1x1:1x1:1x1:1x1", TPixelFormat::pf24bit},
      {"five components", 5, "u@1x1:1x1:1x1:1x1:1x1", TPixelFormat::pf24bit},
      {"a fourth component at half size", 4, "u@1x1:1x1:1x1:2x2", TPixelFormat::pf24bit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = 37, h = 23;
    std::vector<uint8_t> raw;
    for (int k = 0; k < c.components; ++k) {
      const int cw = (k == 3 && std::string(c.sampling).back() == '2') ? (w + 1) / 2 : w;
      const int ch = cw == w ? h : (h + 1) / 2;
      for (int i = 0; i < cw * ch; ++i) raw.push_back(uint8_t(PatternSample(i % cw, i / cw, k, 255)));
    }
    WriteFileBytes(dir.file("in.raw"), raw);
    const std::string format =
        std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(c.components) + ",8," + c.sampling;
    ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("in.raw") + " -o " + dir.file("out.j2k") + " -n 2 -F " + format));
    TJPEG2000Graphic g;
    ASSERT_EQ(Failure(g, ReadFileBytes(dir.file("out.j2k"))), "");
    EXPECT_EQ(g.PixelFormat(), c.format);
    std::vector<uint8_t> want;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) want.push_back(raw[size_t((c.components >= 3 ? k : 0) * w * h + y * w + x)]);
    EXPECT_EQ(RgbBytes(g), want);
  }
}

// The stream's first bytes decide between a .jp2 file and a codestream, whatever
// the name; rows are reported as each row of tiles is finished.
TEST(Jpeg2000Reader, MagicNotExtensionAndProgressByRowsOfTiles) {
  if (!Have("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  TempDir dir;
  WritePnm(dir.file("in.pgm"), Pattern(67, 53, 1, 255));
  ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("in.pgm") + " -o " + dir.file("a.jp2") + " -n 3 -t 32,16"));
  ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("in.pgm") + " -o " + dir.file("a.j2k") + " -n 3 -t 32,16"));
  const std::vector<uint8_t> jp2 = ReadFileBytes(dir.file("a.jp2")), j2k = ReadFileBytes(dir.file("a.j2k"));
  WriteFileBytes(dir.file("swapped.j2k"), jp2);
  WriteFileBytes(dir.file("swapped.JP2"), j2k);
  WriteFileBytes(dir.file("upper.J2C"), j2k);
  TJPEG2000Graphic first;
  ASSERT_EQ(Failure(first, jp2), "");
  const std::vector<uint8_t> pixels = RgbBytes(first);
  EXPECT_EQ(pixels, ShownRgb(ReadPnm(dir.file("in.pgm"))));  // lossless
  TImage image;
  for (const char* name : {"a.jp2", "a.j2k", "swapped.j2k", "swapped.JP2", "upper.J2C"}) {
    SCOPED_TRACE(name);
    LoadImageFile(image, dir.file(name));
    ASSERT_NE(image.Picture().Graphic(), nullptr);
    EXPECT_STREQ(image.Picture().Graphic()->ClassName(), "TJPEG2000Graphic");
    EXPECT_EQ(RgbBytes(*static_cast<TBitmap*>(image.Picture().Graphic())), pixels);
  }
  // A failed load leaves the picture there.
  const TGraphic* kept = image.Picture().Graphic();
  std::vector<uint8_t> cut = j2k;
  cut.resize(cut.size() / 2);
  WriteFileBytes(dir.file("cut.j2k"), cut);
  EXPECT_NE(Failure([&] { LoadImageFile(image, dir.file("cut.j2k")); }), "");
  EXPECT_EQ(image.Picture().Graphic(), kept);

  TJPEG2000Graphic g;
  std::vector<std::pair<TGraphic::TProgressStage, int>> seen;
  bool rowsFinal = true;
  g.OnProgress = [&](TGraphic::TProgressStage stage, int rows, int) {
    seen.push_back({stage, rows});
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < 67; ++x)
        if (g.PixelColor(x, y) !=
            RGBColor(pixels[3 * (y * 67 + x)], pixels[3 * (y * 67 + x)], pixels[3 * (y * 67 + x)]))
          rowsFinal = false;
  };
  ASSERT_EQ(Failure(g, j2k), "");
  EXPECT_TRUE(rowsFinal);
  using S = TGraphic::TProgressStage;
  EXPECT_EQ(seen, (std::vector<std::pair<S, int>>{{S::psStarting, 0},
                                                  {S::psRunning, 16},
                                                  {S::psRunning, 32},
                                                  {S::psRunning, 48},
                                                  {S::psRunning, 53},
                                                  {S::psEnding, 53}}));
}

// A SIZ marker segment on its own: enough for the checks made before OpenJPEG.
std::vector<uint8_t> Siz(uint32_t W, uint32_t H, uint32_t TileW, uint32_t TileH, uint16_t Components,
                         uint8_t Ssiz = 7) {
  std::vector<uint8_t> d = {0xFF, 0x4F, 0xFF, 0x51};
  testing_support::PutU16BE(d, uint16_t(38 + 3 * Components));
  testing_support::PutU16BE(d, 0);
  for (uint32_t v : {W, H, 0u, 0u, TileW, TileH, 0u, 0u}) testing_support::PutU32BE(d, v);
  testing_support::PutU16BE(d, Components);
  for (int c = 0; c < Components; ++c) d.insert(d.end(), {Ssiz, 1, 1});
  return d;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t n) {
  d.resize(std::min(n, d.size()));
  return d;
}

// A .jp2 file of the signature and the boxes given.
std::vector<uint8_t> Jp2(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& Boxes) {
  std::vector<uint8_t> f = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  for (const auto& [type, body] : Boxes) {
    testing_support::PutU32BE(f, uint32_t(8 + body.size()));
    f.insert(f.end(), type.begin(), type.end());
    f.insert(f.end(), body.begin(), body.end());
  }
  return f;
}

// What is refused from the first bytes and the SIZ marker, before OpenJPEG runs;
// the picture there before is released.
TEST(Jpeg2000Reader, HeadersRefusedBeforeTheLibraryRuns) {
  const std::vector<uint8_t> pclr = {0, 0, 0, 8, 'p', 'c', 'l', 'r'};
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty file", {}, "JPEG 2000: not a JPEG 2000 file."},
      {"some text",
       {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'},
       "JPEG 2000: not a JPEG 2000 file."},
      {".jp2 without a codestream box", Jp2({{"free", {0}}}), "JPEG 2000: not a JPEG 2000 file."},
      {"SIZ cut short", Cut(Siz(30, 30, 16, 16, 1), 30), "JPEG 2000: not a JPEG 2000 file."},
      {"picture above the pixel cap", Siz(70000, 70000, 1024, 1024, 1), "Image trop grande (70000 x 70000)"},
      {".jp2 picture above the pixel cap", Jp2({{"jp2c", Siz(70000, 70000, 1024, 1024, 1)}}),
       "Image trop grande (70000 x 70000)"},
      {"90000 tiles", Siz(300, 300, 1, 1, 1), "JPEG 2000: too many tiles or components."},
      {"361 tiles of 300 components", Siz(300, 300, 16, 16, 300), "JPEG 2000: too many tiles or components."},
      {"no components", Siz(30, 30, 16, 16, 0), "JPEG 2000: invalid image or tile size."},
      {"tiles of width 0", Siz(30, 30, 0, 16, 1), "JPEG 2000: invalid image or tile size."},
      {".jp2 with a palette", Jp2({{"jp2h", pclr}, {"jp2c", Siz(30, 30, 16, 16, 1)}}),
       "JPEG 2000: palette images are not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJPEG2000Graphic g;
    g.SetSize(5, 5);
    EXPECT_EQ(Failure(g, c.bytes), c.error);
    EXPECT_TRUE(g.Empty());
  }
}

// What OpenJPEG's header shows to be refused, and damaged files, which fail with
// OpenJPEG's message; each leaves the bitmap empty.
TEST(Jpeg2000Reader, RefusalsAndDamagedFiles) {
  if (!Have("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  TempDir dir;
  WritePnm(dir.file("in.ppm"), Pattern(37, 23, 3, 255));
  ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("in.ppm") + " -o " + dir.file("a.j2k") + " -n 3 -t 16,16"));
  ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("in.ppm") + " -o " + dir.file("a.jp2") + " -n 3 -t 16,16"));
  std::vector<uint8_t> sub;
  for (int i = 0; i < 37 * 23 + 2 * 19 * 12; ++i) sub.push_back(uint8_t(i * 7));
  WriteFileBytes(dir.file("sub.raw"), sub);
  ASSERT_TRUE(RunTool("opj_compress -i " + dir.file("sub.raw") + " -o " + dir.file("sub.j2k") +
                      " -n 2 -F 37,23,3,8,u@1x1:2x2:2x2"));
  const std::vector<uint8_t> j2k = ReadFileBytes(dir.file("a.j2k")), jp2 = ReadFileBytes(dir.file("a.jp2"));

  std::vector<uint8_t> deep = j2k;
  deep[42] = 16;  // the first component's Ssiz: 17 bits
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"17-bit component", deep, "JPEG 2000: components of more than 16 bits are not supported."},
      {"subsampled components", ReadFileBytes(dir.file("sub.j2k")),
       "JPEG 2000: subsampled components are not supported."},
      {"codestream cut in its main header", Cut(j2k, 60), "JPEG 2000: Stream too short."},
      {"codestream cut in its third tile", Cut(j2k, j2k.size() / 2),
       "JPEG 2000: Tile part length size inconsistent with stream length."},
      {"codestream without its end marker", Cut(j2k, j2k.size() - 2), "JPEG 2000: Stream too short."},
      {".jp2 cut in half", Cut(jp2, jp2.size() / 2),
       "JPEG 2000: Tile part length size inconsistent with stream length."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TJPEG2000Graphic g;
    ASSERT_EQ(Failure(g, j2k), "");  // a previous picture, which the failed load drops
    EXPECT_EQ(Failure(g, c.bytes), c.error);
    EXPECT_TRUE(g.Empty());
    EXPECT_EQ(g.FileSamples().Bits, 0);
  }
}

}  // namespace
