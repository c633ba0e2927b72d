/*
 * Tests the PNG reader against three kinds of input: files written by installed tools, files built
 * in memory from chunks, and damaged or oversized ones. For the tool files, a table of cases
 * drives two tests: a pattern is written as PNM, a tool turns it into a PNG, and the loaded bitmap
 * or its kept samples are compared with what pngtopnm reads or with the pattern itself. The
 * in-memory tests need no tool and pin exact bytes, progress calls and error texts. Loads go
 * through helpers that return the error message, so an empty string means success. The last test
 * loads files by name through an image control.
 */
#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/readers/png.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/picture.h"
#include "readers/png_builder.h"
#include "readers/tool_fixtures.h"
#include "support/testing.h"

using namespace tool_fixtures;
using testing_support::Failure;
using testing_support::ReadFileBytes;
using testing_support::RgbBytes;
using testing_support::TempDir;

namespace {

// Opens a double quote that stays open: each command built on it has to end its Python code with a
// closing \" or the shell gets an unfinished string.
constexpr const char* kPython = "/usr/bin/python3 -c \"from PIL import Image; ";

// One row of the tool table: how to make the source, the command that converts it, and what the
// written header and the loaded bitmap must show. Rows are filled by position, so the order of the
// fields matters.
struct TPngCase {
  const char* Name;
  // Program that must be installed for the case to run; checked with Have before the command is
  // started.
  std::string Tool;
  // {in} the source picture, {alpha} its alpha plane (same maximum), {out} the PNG.
  std::string Command;
  int Width, Height, Channels;
  // Largest sample of the source PNM. With pnmtopng it also steers the depth of grey files: 3
  // gives 2 bits, 15 gives 4 and 65535 gives 16.
  uint32_t MaxValue;
  int Colours;  // > 0: a source of that many colours
  // What the written file must hold, from its header.
  int Depth, ColourType;
  bool Interlaced;
  // Format expected of the loaded bitmap, which can differ from the file's depth: a 2-bit palette
  // file becomes pf4bit, and a 16-bit grey one pf8bit.
  TPixelFormat Format;
};

// Builds the table on each call. The expected depth and colour type are checked against the
// written file too, so a row fails if its tool picks another encoding than the one the row is
// meant to cover.
std::vector<TPngCase> ToolCases() {
  using P = TPixelFormat;
  const std::string py = kPython;
  // Still inside the open quote and without a save call; the case that uses it appends both the
  // save and the closing quote.
  const std::string rgba = py + "r,g,b=Image.open('{in}').split(); Image.merge('RGBA',(r,g,b,Image.open('{alpha}')))";
  // The pnmtopng rows pass -force where the file must stay grey or RGB, and leave it out where a
  // palette is wanted. For those palette rows Colours sets the depth: 2, 4, 13 and 100 colours
  // give 1, 2, 4 and 8 bits.
  return {
      {"palette 1 bit", "python", py + "Image.open('{in}').quantize(2).save('{out}', bits=1)\"", 37, 23, 3, 255, 0, 1,
       3, false, P::pf1bit},
      {"palette 2 bits, tRNS", "python", py + "Image.open('{in}').quantize(4).save('{out}', bits=2, transparency=1)\"",
       37, 23, 3, 255, 0, 2, 3, false, P::pf4bit},
      {"palette 4 bits", "python", py + "Image.open('{in}').quantize(16).save('{out}', bits=4)\"", 37, 23, 3, 255, 0, 4,
       3, false, P::pf4bit},
      {"palette 8 bits, tRNS", "python", py + "Image.open('{in}').quantize(200).save('{out}', transparency=3)\"", 37,
       23, 3, 255, 0, 8, 3, false, P::pf8bit},
      {"grey 1 bit", "python", py + "Image.open('{in}').convert('1').save('{out}')\"", 37, 23, 1, 255, 0, 1, 0, false,
       P::pf8bit},
      {"grey 2 bits", "pnmtopng", "pnmtopng -force {in} > {out}", 37, 23, 1, 3, 0, 2, 0, false, P::pf8bit},
      {"grey 4 bits", "pnmtopng", "pnmtopng -force {in} > {out}", 37, 23, 1, 15, 0, 4, 0, false, P::pf8bit},
      {"grey 8 bits", "python", py + "Image.open('{in}').save('{out}')\"", 37, 23, 1, 255, 0, 8, 0, false, P::pf8bit},
      {"grey 16 bits", "pnmtopng", "pnmtopng -force {in} > {out}", 37, 23, 1, 65535, 0, 16, 0, false, P::pf8bit},
      {"grey and alpha 8 bits", "python",
       py + "Image.merge('LA',(Image.open('{in}'),Image.open('{alpha}'))).save('{out}')\"", 37, 23, 1, 255, 0, 8, 4,
       false, P::pf8bit},
      {"grey and alpha 16 bits", "pnmtopng", "pnmtopng -force -alpha={alpha} {in} > {out}", 37, 23, 1, 65535, 0, 16, 4,
       false, P::pf8bit},
      {"RGB 8 bits", "python", py + "Image.open('{in}').save('{out}')\"", 37, 23, 3, 255, 0, 8, 2, false, P::pf24bit},
      {"RGB 8 bits with gAMA", "pnmtopng", "pnmtopng -force -gamma 0.7 {in} > {out}", 37, 23, 3, 255, 0, 8, 2, false,
       P::pf24bit},
      {"RGB 16 bits", "pnmtopng", "pnmtopng -force {in} > {out}", 37, 23, 3, 65535, 0, 16, 2, false, P::pf24bit},
      {"RGBA 8 bits", "python", rgba + ".save('{out}')\"", 37, 23, 3, 255, 0, 8, 6, false, P::pf32bit},
      {"RGBA 16 bits", "pnmtopng", "pnmtopng -force -alpha={alpha} {in} > {out}", 37, 23, 3, 65535, 0, 16, 6, false,
       P::pf32bit},
      // Adam7, with pictures small enough that some passes are empty.
      {"Adam7 RGB 8 bits", "pnmtopng", "pnmtopng -force -interlace {in} > {out}", 37, 23, 3, 255, 0, 8, 2, true,
       P::pf24bit},
      {"Adam7 RGB 8 bits (ImageMagick)", "convert", "convert {in} -interlace PNG PNG24:{out}", 37, 23, 3, 255, 0, 8, 2,
       true, P::pf24bit},
      {"Adam7 palette 1 bit", "pnmtopng", "pnmtopng -interlace {in} > {out}", 3, 2, 3, 255, 2, 1, 3, true, P::pf1bit},
      {"Adam7 palette 2 bits", "pnmtopng", "pnmtopng -interlace {in} > {out}", 37, 23, 3, 255, 4, 2, 3, true,
       P::pf4bit},
      {"Adam7 palette 4 bits", "pnmtopng", "pnmtopng -interlace {in} > {out}", 9, 9, 3, 255, 13, 4, 3, true, P::pf4bit},
      {"Adam7 palette 8 bits", "pnmtopng", "pnmtopng -interlace {in} > {out}", 37, 23, 3, 255, 100, 8, 3, true,
       P::pf8bit},
      {"Adam7 grey 4 bits", "pnmtopng", "pnmtopng -force -interlace {in} > {out}", 9, 9, 1, 15, 0, 4, 0, true,
       P::pf8bit},
      {"Adam7 grey 16 bits", "pnmtopng", "pnmtopng -force -interlace {in} > {out}", 5, 7, 1, 65535, 0, 16, 0, true,
       P::pf8bit},
      {"Adam7 grey and alpha 8 bits, 1 x 1", "pnmtopng", "pnmtopng -force -interlace -alpha={alpha} {in} > {out}", 1, 1,
       1, 255, 0, 8, 4, true, P::pf8bit},
      {"Adam7 RGBA 16 bits", "pnmtopng", "pnmtopng -force -interlace -alpha={alpha} {in} > {out}", 37, 23, 3, 65535, 0,
       16, 6, true, P::pf32bit},
  };
}

// Loads the bytes into g and returns the error message, or an empty string when the load succeeds.
std::string Load(TPNGGraphic& g, const std::vector<uint8_t>& bytes) { return Failure(g, bytes); }

// Alpha bytes of a 32-bit bitmap, pixel by pixel.
std::vector<uint8_t> Alphas(const TBitmap& b) {
  // Reads byte 3 of each 4-byte pixel, so the bitmap must be pf32bit; the caller checks the format
  // first.
  std::vector<uint8_t> a;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a.push_back(b.ScanLine(y)[4 * x + 3]);
  return a;
}

// Writes the case's PNG as Out from its pattern, with an alpha plane that is
// mostly opaque and in places clear; false when the tool fails.
bool WriteToolFile(const TPngCase& C, const TempDir& Dir, const std::string& Out) {
  // Both input files are written for every case, even when the command has no {alpha} to fill in.
  const std::string in = Dir.file("in.pnm"), alpha = Dir.file("alpha.pgm");
  WritePnm(in, Pattern(C.Width, C.Height, C.Channels, C.MaxValue, C.Colours));
  TPnm a = Pattern(C.Width, C.Height, 1, C.MaxValue);
  // Keeps alpha in the upper part of the range while still varying it: with a maximum of 255, a
  // sample of 0 becomes 255 and a sample of 255 becomes 170.
  for (uint32_t& v : a.Samples) v = C.MaxValue - v / 3;
  WritePnm(alpha, a);
  return RunTool(Expand(C.Command, {{"in", in}, {"alpha", alpha}, {"out", Out}}));
}

// Every file is compared with what netpbm's pngtopnm (libpng) reads from it.
TEST(PngReader, EveryColourTypeAndDepthAsTheToolsWriteThem) {
  if (!Have("pngtopnm")) GTEST_SKIP() << "pngtopnm missing";
  TempDir dir;
  // Counts the cases that were fully compared, so that a machine without any of the tools reports
  // a skip instead of an empty pass.
  int run = 0;
  for (const TPngCase& c : ToolCases()) {
    SCOPED_TRACE(c.Name);
    if (!Have(c.Tool)) {
      std::printf("skipped (no %s): %s\n", c.Tool.c_str(), c.Name);
      continue;
    }
    const std::string out = dir.file("out.png");
    ASSERT_TRUE(WriteToolFile(c, dir, out));
    ASSERT_TRUE(RunTool("pngtopnm " + out + " > " + out + ".pnm"));
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    // 33 bytes are the 8-byte signature plus the IHDR chunk: 4 of length, 4 of type, 13 of data
    // and 4 of CRC. The header data starts at offset 16, after which width and height take 8
    // bytes, so depth is at 24, colour type at 25 and interlace at 28.
    ASSERT_GT(bytes.size(), 33u);
    ASSERT_EQ(int(bytes[24]), c.Depth) << "the tool wrote another depth";
    ASSERT_EQ(int(bytes[25]), c.ColourType) << "the tool wrote another colour type";
    ASSERT_EQ(bytes[28] == 1, c.Interlaced);

    TPNGGraphic g;
    ASSERT_EQ(Load(g, bytes), "");
    const TPnm expected = ReadPnm(out + ".pnm");
    ASSERT_EQ(g.Width(), expected.Width);
    ASSERT_EQ(g.Height(), expected.Height);
    EXPECT_EQ(g.PixelFormat(), c.Format);
    EXPECT_EQ(RgbBytes(g), ShownRgb(expected));
    // Reports the depth in the file, not the bitmap's: a 16-bit RGB file gives 16 here although
    // its bitmap is pf24bit.
    EXPECT_EQ(g.FileSamples().Bits, c.Depth);
    EXPECT_FALSE(g.FileSamples().Signed);
    // Only the 32-bit bitmaps hold alpha to compare. Grey files with alpha load as pf8bit and are
    // checked on their grey values alone.
    if (c.Format == TPixelFormat::pf32bit) {
      // With -alpha, pngtopnm writes the alpha plane in place of the colours, hence the second run
      // and second output file.
      ASSERT_TRUE(RunTool("pngtopnm -alpha " + out + " > " + out + ".alpha.pgm"));
      const TPnm shownAlpha = ReadPnm(out + ".alpha.pgm");
      std::vector<uint8_t> want;
      for (uint32_t v : shownAlpha.Samples) want.push_back(Shown(v, shownAlpha.MaxValue));
      EXPECT_EQ(Alphas(g), want);
    }
    if (c.ColourType == 3) {
      // The file's palette is the bitmap's, entry for entry.
      ASSERT_NE(g.Palette(), nullptr);
      // An upper bound, since a file may store fewer entries than its depth allows: 13 colours at
      // 4 bits stay under the 16 possible.
      EXPECT_LE(g.Palette()->Count(), 1 << c.Depth);
    }
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "no writer installed";
}

// 16-bit grey and colour samples are kept as written when the load asks, plain
// or Adam7, alpha left out; they are the source's values and what pngtopnm
// reads. The picture is the same either way; other depths and palettes keep
// nothing.
TEST(PngReader, DeepSamplesAreTheValuesWritten) {
  TempDir dir;
  int run = 0;
  for (const TPngCase& c : ToolCases()) {
    if (!Have(c.Tool)) continue;
    SCOPED_TRACE(c.Name);
    const std::string out = dir.file("out.png");
    ASSERT_TRUE(WriteToolFile(c, dir, out));
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    // The same bytes are loaded twice, once with the default setting and once keeping samples, to
    // show that the option leaves the visible picture unchanged.
    TPNGGraphic plain, kept;
    // Has to be set before the load, because the samples are gathered while the file is read.
    kept.SetKeepSamples(true);
    ASSERT_EQ(Load(plain, bytes), "");
    ASSERT_EQ(Load(kept, bytes), "");
    EXPECT_EQ(RgbBytes(kept), RgbBytes(plain));
    EXPECT_EQ(plain.DeepSamples(), nullptr);
    const bool deep = c.Depth == 16 && c.ColourType != 3;
    EXPECT_EQ(kept.FileSamples().Deep, deep);
    if (!deep) {
      EXPECT_EQ(kept.DeepSamples(), nullptr);
      continue;
    }
    const TDeepSamples* samples = kept.DeepSamples();
    ASSERT_NE(samples, nullptr);
    // Counts the colour channels without alpha: a 16-bit RGBA file gives 3 and a grey one with
    // alpha gives 1.
    ASSERT_EQ(samples->Channels(), c.Channels);
    // Rebuilds the source from the same arguments WriteToolFile used, so this relies on Pattern
    // giving the same picture each time.
    const TPnm source = Pattern(c.Width, c.Height, c.Channels, c.MaxValue, c.Colours);
    TPnm read;
    // pngtopnm is optional here. Without it the width of read stays 0, which turns off the second
    // half of the comparison below, and the source alone decides.
    if (Have("pngtopnm") && RunTool("pngtopnm " + out + " > " + out + ".pnm")) read = ReadPnm(out + ".pnm");
    int wrong = 0;
    for (int k = 0; k < c.Channels; ++k)
      for (int y = 0; y < c.Height; ++y)
        for (int x = 0; x < c.Width; ++x) {
          const int v = samples->Value(k, x, y);
          const bool bad = v != int(source.At(x, y, k)) || (read.Width && v != int(read.At(x, y, k)));
          // The counter moves only on a bad sample, as && stops early otherwise. The first five
          // are printed, the rest just counted, so a wholly wrong picture doesn't flood the log.
          if (bad && wrong++ < 5) ADD_FAILURE() << k << " " << x << " " << y << ": " << v;
        }
    EXPECT_EQ(wrong, 0);
    // Reached only by the 16-bit cases, as the others continue earlier. If the tool for those is
    // absent the test ends as skipped, even though shallower cases were checked.
    ++run;
  }
  if (run == 0) GTEST_SKIP() << "no writer installed";
}

// 16-bit samples keep their high byte, never rounded up; 2-bit grey shows x 85.
TEST(PngReader, SixteenBitHighByteAndScaledGreyLevels) {
  using namespace png_test;
  // The leading 0 is the row's filter byte, meaning no filter. The samples are big-endian, as PNG
  // stores them.
  std::vector<uint8_t> rows = {0, 0x12, 0xFF, 0x7F, 0x80, 0x00, 0x01};  // grey 16: 0x12FF 0x7F80 0x0001
  TPNGGraphic g;
  ASSERT_EQ(Load(g, Build({{"IHDR", Ihdr(3, 1, 16, 0)}, {"IDAT", ZlibStored(rows)}, {"IEND", {}}})), "");
  // Rounding would show here: 0x12FF would become 0x13 and 0x7F80 would become 0x80.
  EXPECT_EQ(testing_support::ScanLineBytes(g, 0, 3), (std::vector<uint8_t>{0x12, 0x7F, 0x00}));

  // 0x1B is 00 01 10 11 in bits, the four grey levels in order; each level is worth 255 / 3 = 85.
  rows = {0, 0x1B};  // grey 2: 0, 1, 2, 3
  ASSERT_EQ(Load(g, Build({{"IHDR", Ihdr(4, 1, 2, 0)}, {"IDAT", ZlibStored(rows)}, {"IEND", {}}})), "");
  EXPECT_EQ(testing_support::ScanLineBytes(g, 0, 4), (std::vector<uint8_t>{0, 85, 170, 255}));
  EXPECT_EQ(g.FileSamples().Bits, 2);

  // Palette of 2 bits: indices widened to nibbles, the palette's three entries kept.
  rows = {0, 0x24};  // 0, 2, 1, 0
  ASSERT_EQ(Load(g, Build({{"IHDR", Ihdr(4, 1, 2, 3)},
                           {"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                           {"IDAT", ZlibStored(rows)},
                           {"IEND", {}}})),
            "");
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
  // Indices 0, 2, 1, 0 go two to a byte with the left pixel in the high nibble: 0x02, then 0x10.
  EXPECT_EQ(testing_support::ScanLineBytes(g, 0, 2), (std::vector<uint8_t>{0x02, 0x10}));
  ASSERT_NE(g.Palette(), nullptr);
  EXPECT_EQ(g.Palette()->Count(), 3);
  // Pixel 1 has index 2, the third palette entry.
  EXPECT_EQ(g.PixelColor(1, 0), RGBColor(7, 8, 9));
}

// Rows are reported as they are finished, and hold their final pixels when reported.
TEST(PngReader, ProgressReportsFinishedRows) {
  using namespace png_test;
  const uint32_t w = 5, h = 40;
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "Adam7" : "plain");
    std::vector<uint8_t> raw;
    if (!interlaced) {
      raw = RgbRows(w, h);
    } else {
      // Adam7 pass by pass: the pixels of each pass with a filter byte per pass row.
      const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
      // Pass p covers the pixels from (x0, y0) in steps of dx and dy; together the seven passes
      // visit each pixel once.
      const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
      for (int p = 0; p < 7; ++p)
        for (uint32_t y = uint32_t(y0[p]); y < h; y += uint32_t(dy[p])) {
          // A pass without columns has no rows in the stream, not even filter bytes. At width 5 no
          // pass is affected, since the largest start is 4.
          if (uint32_t(x0[p]) >= w) continue;
          raw.push_back(0);
          for (uint32_t x = uint32_t(x0[p]); x < w; x += uint32_t(dx[p]))
            raw.insert(raw.end(), {uint8_t(10 * x), uint8_t(20 * y), uint8_t(x + y)});
        }
    }
    const std::vector<uint8_t> file =
        Build({{"IHDR", Ihdr(w, h, 8, 2, interlaced)}, {"IDAT", ZlibStored(raw)}, {"IEND", {}}});
    TPNGGraphic g;
    std::vector<std::pair<TGraphic::TProgressStage, int>> seen;
    bool rowsFinal = true;
    // Runs during the load and reads g while it is being filled. Each report rechecks all rows
    // from the top down to the count given, so a row announced too early clears rowsFinal.
    g.OnProgress = [&](TGraphic::TProgressStage stage, int rows, int total) {
      EXPECT_EQ(total, int(h));
      seen.push_back({stage, rows});
      for (int y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < w; ++x)
          if (g.PixelColor(int(x), y) != RGBColor(uint8_t(10 * x), uint8_t(20 * y), uint8_t(x + y))) rowsFinal = false;
    };
    ASSERT_EQ(Load(g, file), "");
    EXPECT_TRUE(rowsFinal);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(TGraphic::TProgressStage::psStarting, 0));
    EXPECT_EQ(seen.back(), std::make_pair(TGraphic::TProgressStage::psEnding, int(h)));
    int last = 0;
    // Leaves out the first and last reports, which are the starting and ending ones. Those between
    // must each add at least one row.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, TGraphic::TProgressStage::psRunning);
      EXPECT_GT(seen[i].second, last);
      last = seen[i].second;
    }
    // The last running report already covers the full height; the ending report repeats that
    // count. For the plain file that makes one start, three running reports and one end.
    EXPECT_EQ(last, int(h));
    // A plain file reports as it goes; Adam7 finishes its rows only with the last pass.
    EXPECT_EQ(seen.size(), interlaced ? 3u : 5u);
  }
}

// Takes a copy, so the caller's bytes stay whole. n must not exceed the size, or resize would pad
// with zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t n) {
  d.resize(n);
  return d;
}

// The damage, and the library's reason in the message; the bitmap is left empty.
TEST(PngReader, DamagedFilesFailWithTheLibrarysReason) {
  using namespace png_test;
  const std::vector<uint8_t> good = Build(RgbChunks(7, 5));
  // Applies the change to the chunk list before the file is built. Cases that expect something
  // other than a checksum error need Build to give the altered chunks a matching CRC.
  auto with = [](std::vector<Chunk> chunks, auto change) {
    change(chunks);
    return Build(chunks);
  };
  // Finds the offset of the IDAT length field by walking the chunks after the 8-byte signature.
  // Each step is the data length plus 12, for the length, type and CRC fields: IHDR with 13 bytes
  // leads from 8 to 33. The result is 0 if there is no IDAT.
  const auto idatAt = [&] {
    for (size_t i = 8; i + 8 < good.size(); i += 12 + GetU32BE(good.data() + i))
      if (std::memcmp(good.data() + i + 4, "IDAT", 4) == 0) return i;
    return size_t(0);
  }();
  ASSERT_GT(idatAt, 0u);
  std::vector<uint8_t> badSignature = good;
  badSignature[1] = 'Q';
  std::vector<uint8_t> rowsBadFilter = RgbRows(7, 5);
  // PNG defines row filters 0 to 4, so 5 is the first invalid value.
  rowsBadFilter[0] = 5;
  std::vector<uint8_t> zlibAdler = ZlibStored(RgbRows(7, 5));
  // The final byte belongs to the Adler-32 checksum of the zlib stream, so the compressed data
  // itself still decodes.
  zlibAdler.back() ^= 1;
  // The chunk after IHDR says it is 2^31 - 1 bytes long, in a file of a hundred.
  std::vector<uint8_t> bigText = with(RgbChunks(7, 5), [](auto& c) {
    c.insert(c.begin() + 1, Chunk{"tEXt", {'a', 0, 'b'}});
  });
  // Offset 33 is where the chunk after IHDR begins, with its big-endian length: 7F FF FF FF.
  for (int i = 0; i < 4; ++i) bigText[33 + i] = i == 0 ? 0x7F : 0xFF;
  // Each case has one kind of damage and the exact message expected. Dropping the last 12 bytes
  // removes the whole of IEND, which has no data, while everything before it stays intact.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty file", {}, "PNG: end of stream."},
      {"not a PNG signature", badSignature, "PNG: invalid signature."},
      {"IHDR CRC wrong", with(RgbChunks(7, 5), [](auto& c) { c[0].BadCrc = true; }), "PNG: invalid chunk checksum."},
      {"IDAT CRC wrong", with(RgbChunks(7, 5), [](auto& c) { c[1].BadCrc = true; }), "PNG: invalid chunk checksum."},
      {"cut inside IDAT", Cut(good, idatAt + 8 + 20), "PNG: end of stream."},
      {"cut after the IHDR", Cut(good, 33), "PNG: end of stream."},
      {"no IEND", Cut(good, good.size() - 12), "PNG: end of stream."},
      {"zlib stream not zlib", with(RgbChunks(7, 5), [](auto& c) { c[1].Data[0] = 0x12; }), "PNG: IDAT stream error."},
      {"zlib checksum wrong", with(RgbChunks(7, 5), [&](auto& c) { c[1].Data = zlibAdler; }),
       "PNG: IDAT stream error."},
      {"too few rows", with(RgbChunks(7, 5), [](auto& c) { c[1].Data = ZlibStored(RgbRows(7, 3)); }),
       "PNG: IDAT stream too short."},
      {"unknown row filter", with(RgbChunks(7, 5), [&](auto& c) { c[1].Data = ZlibStored(rowsBadFilter); }),
       "PNG: invalid scanline filter."},
      {"palette picture without PLTE", with(RgbChunks(7, 5), [](auto& c) { c[0].Data = Ihdr(7, 5, 8, 3); }),
       "PNG: missing PLTE for indexed image."},
      {"RGB of 4 bits", with(RgbChunks(7, 5), [](auto& c) { c[0].Data = Ihdr(7, 5, 4, 2); }),
       "PNG: invalid bit depth."},
      {"width 0", with(RgbChunks(7, 5), [](auto& c) { c[0].Data = Ihdr(0, 5, 8, 2); }), "PNG: invalid image width."},
      {"interlace method 2", with(RgbChunks(7, 5), [](auto& c) { c[0].Data = Ihdr(7, 5, 8, 2, 2); }),
       "PNG: invalid interlace method."},
      {"a text chunk claiming 2 GB", bigText, "PNG: end of stream."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.bytes;
    TPNGGraphic g;
    ASSERT_EQ(Load(g, good), "");  // a previous picture, which the failed load drops
    EXPECT_EQ(Load(g, bytes), c.error);
    EXPECT_TRUE(g.Empty());
    // The sample description is reset along with the bitmap; the good load before it had set the
    // depth.
    EXPECT_EQ(g.FileSamples().Bits, 0);
  }
}

// A header claiming a picture above the pixel cap is refused before anything is
// allocated; text that would inflate far beyond the file is refused by the
// library's cache limit.
TEST(PngReader, LimitsComeBeforeAllocation) {
  using namespace png_test;
  TPNGGraphic g;
  // The file has no IDAT, so this message can only come from the header's dimensions. At 3 bytes a
  // pixel the picture would need 14.7 billion bytes.
  EXPECT_EQ(Load(g, Build({{"IHDR", Ihdr(70000, 70000, 8, 2)}, {"IEND", {}}})), "Image trop grande (70000 x 70000)");
  EXPECT_TRUE(g.Empty());

  const std::vector<uint8_t> text(size_t(32) << 20, 'a');
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  ASSERT_NE(c, nullptr);
  // Sized for the worst case first, then shrunk to the length actually written. libdeflate returns
  // 0 on failure, which the assertion below catches.
  std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(c, text.size()));
  packed.resize(libdeflate_zlib_compress(c, text.data(), text.size(), packed.data(), packed.size()));
  libdeflate_free_compressor(c);
  ASSERT_GT(packed.size(), 0u);
  std::vector<uint8_t> ztxt(3 + packed.size(), 0);  // keyword "k", its end, method 0, the text
  ztxt[0] = 'k';
  std::copy(packed.begin(), packed.end(), ztxt.begin() + 3);
  std::vector<Chunk> chunks = RgbChunks(7, 5);
  // Placed between IHDR and IDAT, so the reader meets the text before any pixel data.
  chunks.insert(chunks.begin() + 1, Chunk{"zTXt", ztxt});
  EXPECT_EQ(Load(g, Build(chunks)), "PNG: reached chunk/cache limits.");
  EXPECT_TRUE(g.Empty());
}

// Through the format list, in any case of the extension; a file that fails leaves
// the picture that was there.
TEST(PngReader, LoadsThroughThePictureControl) {
  TempDir dir;
  const std::vector<uint8_t> good = png_test::Build(png_test::RgbChunks(7, 5));
  std::vector<uint8_t> bad = good;
  // IDAT data starts at offset 41: 33 bytes of signature and IHDR, then 8 of length and type. The
  // file isn't rebuilt, so the chunk's CRC no longer matches either, yet the error expected below
  // is the stream's.
  bad[50] ^= 0x55;  // a pixel: the zlib checksum no longer holds
  for (const char* name : {"a.png", "b.PNG", "c.Png"}) testing_support::WriteFileBytes(dir.file(name), good);
  testing_support::WriteFileBytes(dir.file("bad.png"), bad);
  TImage image;
  for (const char* name : {"a.png", "b.PNG", "c.Png"}) {
    SCOPED_TRACE(name);
    LoadImageFile(image, dir.file(name));
    ASSERT_NE(image.Picture().Graphic(), nullptr);
    EXPECT_STREQ(image.Picture().Graphic()->ClassName(), "TPNGGraphic");
    EXPECT_EQ(image.Picture().Width(), 7);
    // The pattern gives 10 * x, 20 * y and x + y, so (3, 2) is 30, 40, 5.
    EXPECT_EQ(static_cast<TBitmap*>(image.Picture().Graphic())->PixelColor(3, 2), RGBColor(30, 40, 5));
  }
  // Kept only to compare addresses: after the failed load the picture must still hold the same
  // object, not an equal copy.
  const TGraphic* kept = image.Picture().Graphic();
  EXPECT_EQ(Failure([&] { LoadImageFile(image, dir.file("bad.png")); }), "PNG: IDAT stream error.");
  EXPECT_EQ(image.Picture().Graphic(), kept);
}

}  // namespace
