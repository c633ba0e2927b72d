// TIFF files written at test time by independent tools (libtiff's tiffcp, GDAL's
// gdal_translate, ImageMagick), one per colour type, depth, compression, tile
// size, planar layout and byte order, each loaded by the reader and compared
// pixel for pixel with an independent decoder of the same file: libtiff's own
// decoding (tiffcp -c none to contiguous uncompressed strips, which the reader's
// oldest path reads), or GDAL's raw samples with the reader's rules applied here.
// A case whose tool is missing is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "platform/exceptions.h"
#include "readers/tiff_builder.h"
#include "readers/tiff_threads.h"
#include "support/testing.h"

using namespace tiff_test;

namespace {

// The shell's exit status is the answer: command -v returns 0 only when it finds the name. Tool
// goes into the command line unquoted, so it has to be a plain program name.
bool Have(const std::string& Tool) { return std::system(("command -v " + Tool + " >/dev/null 2>&1").c_str()) == 0; }

// ImageMagick itself, not a stand-in that may sit first on the path under its old name.
std::string ImageMagick() {
  // The first name found wins, so a machine with several of them uses one program for all
  // ImageMagick cases. The bare name "convert" is left out on purpose.
  for (const char* c : {"magick", "convert-im6.q16", "convert-im6"})
    if (Have(c)) return c;
  return "";
}

// Both output streams are discarded, so the exit status is all a caller learns. A command whose
// output is needed, such as gdalinfo in GdalSamples, has to call std::system itself.
bool RunTool(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

// The samples of a source picture: pixel (x, y), sample s, below Max + 1, smooth
// enough for JPEG to keep and varied enough to exercise every code.
uint32_t SourceSample(uint32_t x, uint32_t y, int s, uint32_t Max) {
  // The factor 0x10101 repeats the low byte in the higher ones, so 16-bit samples vary in both
  // halves. Pixel (1, 2), sample 1 gives 5 + 6 + 70 + 2 = 83, times the factor 0x535353: that is
  // 83 for Max 255 and 0x5353 for Max 65535. The largest sum, 530 at (44, 30) or below, stays far
  // inside 32 bits.
  const uint32_t v = (x * 5 + y * 3 + uint32_t(s) * 70 + (x * y) % 11) * 0x10101u;
  // The cases use a Max of 2^n - 1, so this keeps the low n bits. A Max of 0xFFFFFFFF would make
  // the divisor 0.
  return v % (Max + 1);
}

// Describes one source picture; the defaults are plain 8-bit RGB. Cases() fills it by position, so
// the order of the fields matters.
struct Source {
  // The stored width of a sample, the TIFF photometric code (1 grey, 2 RGB, 3 palette, 5 CMYK, 8
  // L*a*b*) and how many of the samples are extra ones. The extra samples are counted in samples
  // too: RGBA is 4 with extra 1.
  int samples = 3, bits = 8, photometric = 2, extra = 0;
  // Largest sample value, which may be below what bits can hold: 12-bit pictures are stored in 16
  // bits with a max of 4095, and the tool then narrows them.
  uint32_t max = 255;
  bool isSigned = false;
};

// The source as an uncompressed, contiguous, little-endian TIFF of one strip.
std::vector<uint8_t> SourceFile(const Source& S) {
  Image img;
  // 45 x 31 is no multiple of the tile sizes used, so the last tiles of each row and column are
  // partly padding: with 16 x 16 tiles, 13 columns and 15 rows remain. The test asserts these same
  // numbers.
  img.width = 45;
  img.height = 31;
  img.samples = S.samples;
  img.bits = S.bits;
  img.photometric = S.photometric;
  std::vector<uint32_t> values;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      for (int s = 0; s < S.samples; ++s) {
        uint32_t v = SourceSample(x, y, s, S.max);
        // L keeps the full range; a and b become -50 to 49 in two's complement. A v of 30 gives
        // -20, stored as 0xEC.
        if (S.photometric == 8 && s > 0) v = uint32_t(int(v % 100) - 50) & 0xFF;  // a and b signed
        values.push_back(v);
      }
  img.data = PackSamples(values, int(img.width) * S.samples, S.bits, false);
  Builder b = MakeTiff(img, false);
  // The value 2 marks unassociated alpha, so the colours are not premultiplied. The tag needs one
  // entry per extra sample.
  if (S.extra) b.Set(ExtraSamples, SHORT, std::vector<uint32_t>(size_t(S.extra), 2));
  // A palette file needs a ColorMap with all reds first, then all greens, then all blues, 2^bits
  // entries each.
  if (S.photometric == 3) {
    std::vector<uint32_t> map;
    const int n = 1 << S.bits;
    // Multiplying by 257 repeats the byte in both halves of the 16-bit entry: i = 2, c = 1 gives 2
    // x 87 + 11 = 185, stored as 0xB9B9. The factors 37, 87 and 137 are odd, so 256 indices give
    // 256 different levels in each channel and a wrong index shows.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) map.push_back(uint32_t((i * (37 + 50 * c) + 11 * c) & 255) * 257);
    b.Set(ColorMap, SHORT, map);
  }
  // The value 2 means signed integers, one entry per sample. The stored bits stay the same; only
  // their reading changes, so 0xFFFF now stands for -1.
  if (S.isSigned) b.Set(SampleFormat, SHORT, std::vector<uint32_t>(size_t(S.samples), 2));
  return b.Build();
}

std::vector<TColor> Colours(const TBitmap& b) { return testing_support::Pixels(b); }

// GDAL's raw samples of a file, pixel-interleaved, as signed or unsigned numbers.
bool GdalSamples(const std::string& File, const testing_support::TempDir& Dir, std::vector<int64_t>& Samples,
                 int& Bands, int& Bits, bool& Signed) {
  // Fixed names in the shared directory: each call overwrites the files of the one before.
  const std::string raw = Dir.file("gdal.raw"), info = Dir.file("gdal.txt");
  // ENVI output is the bare samples with the header in a file of its own, and BIP puts the bands
  // of a pixel side by side, the order CompareWithGdal indexes.
  if (!RunTool("gdal_translate -q -of ENVI -co INTERLEAVE=BIP " + File + " " + raw)) return false;
  // NBITS and PIXELTYPE, searched for below, belong to the IMAGE_STRUCTURE domain. RunTool would
  // throw this text away.
  if (std::system(("gdalinfo -mdd IMAGE_STRUCTURE " + File + " > " + info + " 2>/dev/null").c_str()) != 0) return false;
  std::ifstream in(info);
  std::stringstream text;
  text << in.rdbuf();
  const std::string t = text.str();
  Bands = 0;
  // Counts the "Band 1", "Band 2" headings of the report. The search is case-sensitive, so
  // INTERLEAVE=BAND is not counted.
  for (size_t at = t.find("Band "); at != std::string::npos; at = t.find("Band ", at + 1)) ++Bands;
  // "Type=Int16" does not match inside "Type=UInt16", because the U follows the equals sign; the
  // two searches stay distinct.
  const bool wide = t.find("Type=UInt16") != std::string::npos || t.find("Type=Int16") != std::string::npos;
  Signed = t.find("Type=Int16") != std::string::npos || t.find("PIXELTYPE=SIGNEDBYTE") != std::string::npos;
  Bits = 8;
  // NBITS takes precedence over the storage type: 12-bit samples come as UInt16 but must be scaled
  // as 12 bits. The 6 skips "NBITS=", and atoi stops at the first character that is no digit. The
  // first band's value serves for all bands.
  if (const size_t at = t.find("NBITS="); at != std::string::npos) Bits = std::atoi(t.c_str() + at + 6);
  else if (wide) Bits = 16;
  const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(raw);
  Samples.clear();
  // Wide samples need two bytes, so the condition tests i + 1 and an odd byte at the end is
  // dropped rather than read past.
  for (size_t i = 0; i + (wide ? 1 : 0) < bytes.size(); i += wide ? 2 : 1) {
    // The low byte comes first, whatever the byte order of the TIFF file: GDAL has already decoded
    // that one.
    const uint32_t u = wide ? uint32_t(bytes[i] | (bytes[i + 1] << 8)) : bytes[i];
    // The narrowing cast restores the sign: 0xFFFE becomes -2 as int16_t, while unsigned samples
    // keep 65534.
    Samples.push_back(Signed ? (wide ? int16_t(u) : int8_t(u)) : int64_t(u));
  }
  return Bands > 0;
}

// The reader's rule for one n-bit sample: offset by half the range when signed,
// the top 8 bits above 8 bits, v x 255 / (2^n - 1) below.
uint8_t Level(int64_t V, int Bits, bool Signed) {
  // Moves the signed range to start at 0: for 16 bits, -32768 becomes 0 and 0 becomes 32768, which
  // ends up as level 128.
  if (Signed) V += int64_t(1) << (Bits - 1);
  // Truncates without rounding: the 12-bit value 4095 gives 255, and the 16-bit value 0x12FF gives
  // 0x12.
  if (Bits >= 8) return uint8_t(V >> (Bits - 8));
  const int64_t max = (int64_t(1) << Bits) - 1;
  // Adding max / 2 rounds to the nearest level. For 3 bits, V = 3 gives (765 + 3) / 7 = 109 and V
  // = 7 gives exactly 255.
  return uint8_t((V * 255 + max / 2) / max);
}

// Which decoder supplies the expected pixels. It is chosen apart from the writing tool, and a case
// runs only when both are installed.
enum class Reference { Libtiff, Gdal };

// One row of the table: the source is written to disk, tool turns it into the file under test with
// args, and reference decides how the result is checked. Filled by position.
struct ToolCase {
  const char* name;
  Source source;
  std::string tool;  // "tiffcp", "gdal_translate" or "imagemagick"
  std::string args;
  Reference reference;
  int tolerance;  // largest difference per channel
};

// JPEG: measured 0 against libtiff's own decoding with the system's libjpeg; 2
// leaves room for another build's inverse transform.
constexpr int kJpegTolerance = 2;

// Builds a fresh list on each call; the test calls it once to run the cases and once more for
// their number. Palette, CMYK and L*a*b* sources use the libtiff reference, since CompareWithGdal
// takes samples as grey or RGB levels only.
std::vector<ToolCase> Cases() {
  const Source rgb;
  const Source rgba{4, 8, 2, 1, 255, false};
  const Source rgb16{3, 16, 2, 0, 65535, false};
  const Source grey{1, 8, 1, 0, 255, false};
  const Source grey16{1, 16, 1, 0, 65535, false};
  const Source greyAlpha{2, 8, 1, 1, 255, false};
  const Source pal8{1, 8, 3, 0, 255, false};
  const Source pal4{1, 4, 3, 0, 15, false};
  const Source cmyk{4, 8, 5, 0, 255, false};
  const Source lab{3, 8, 8, 0, 255, false};
  const Source bilevel{1, 1, 1, 0, 1, false};
  // Values stay within the NBITS the tool is told to write, so narrowing loses nothing: low(3) has
  // a max of 7 in 8-bit samples. One sample means grey, otherwise RGB.
  auto low = [](int bits, int samples = 1) { return Source{samples, 8, samples == 1 ? 1 : 2, 0, (1u << bits) - 1}; };
  // The same for 9 to 15 bits, which need 16-bit storage in the source.
  auto low16 = [](int bits) { return Source{1, 16, 1, 0, (1u << bits) - 1, false}; };
  const Source int16{1, 16, 1, 0, 65535, true};
  const Source int8{1, 8, 1, 0, 255, true};
  const Reference L = Reference::Libtiff, G = Reference::Gdal;
  const int J = kJpegTolerance;
  return {
      {"LZW strips of 7 rows", rgb, "tiffcp", "-c lzw -r 7", L, 0},
      {"LZW with predictor, 16 x 16 tiles", rgb, "tiffcp", "-c lzw:2 -t -w 16 -l 16", L, 0},
      {"Deflate strips of 5 rows", rgb, "tiffcp", "-c zip -r 5", L, 0},
      {"Deflate with predictor, 32 x 16 tiles", rgb, "tiffcp", "-c zip:2 -t -w 32 -l 16", L, 0},
      {"ZSTD strips of 8 rows", rgb, "tiffcp", "-c zstd -r 8", L, 0},
      {"ZSTD with predictor, 16 x 32 tiles", rgb, "tiffcp", "-c zstd:2 -t -w 16 -l 32", L, 0},
      {"PackBits tiles", rgb, "tiffcp", "-c packbits -t -w 16 -l 16", L, 0},
      {"uncompressed tiles", rgb, "tiffcp", "-c none -t -w 16 -l 16", L, 0},
      {"JPEG YCbCr strips", rgb, "tiffcp", "-c jpeg -r 16", L, J},
      {"JPEG YCbCr tiles", rgb, "tiffcp", "-c jpeg -t -w 32 -l 32", L, J},
      {"JPEG RGB tiles", rgb, "tiffcp", "-c jpeg:r:90 -t -w 16 -l 16", L, J},
      {"JPEG grey strips", grey, "tiffcp", "-c jpeg -r 8", L, J},
      // libtiff cannot turn separate JPEG planes into contiguous samples: GDAL decodes.
      {"JPEG RGB in separate planes", rgb, "tiffcp", "-p separate -c jpeg:r -r 16", G, J},
      {"JPEG CMYK", cmyk, "tiffcp", "-c jpeg -r 16", L, J},
      {"separate planes, Deflate strips", rgb, "tiffcp", "-p separate -c zip -r 4", L, 0},
      {"separate planes, LZW tiles with predictor", rgb, "tiffcp", "-p separate -c lzw:2 -t -w 16 -l 16", L, 0},
      {"separate planes, RGBA", rgba, "tiffcp", "-p separate -c zip -r 9", L, 0},
      {"separate planes, CMYK", cmyk, "tiffcp", "-p separate -c lzw", L, 0},
      {"separate planes, L*a*b*", lab, "tiffcp", "-p separate -c none -r 10", L, 0},
      {"separate planes, grey with alpha", greyAlpha, "tiffcp", "-p separate -c packbits", L, 0},
      {"16-bit RGB big-endian, Deflate with predictor", rgb16, "tiffcp", "-B -c zip:2 -r 6", L, 0},
      {"16-bit RGB little-endian, LZW with predictor, tiles", rgb16, "tiffcp", "-L -c lzw:2 -t -w 16 -l 16", L, 0},
      {"BigTIFF tiles", rgb, "tiffcp", "-8 -c zip -t -w 16 -l 16", L, 0},
      {"BigTIFF big-endian 16-bit grey, ZSTD with predictor", grey16, "tiffcp", "-8 -B -c zstd:2 -r 3", L, 0},
      {"FillOrder 2, LZW", rgb, "tiffcp", "-f lsb2msb -c lzw -r 10", L, 0},
      {"FillOrder 2, Deflate tiles", rgb, "tiffcp", "-f lsb2msb -c zip -t -w 16 -l 16", L, 0},
      {"FillOrder 2, 1-bit PackBits", bilevel, "tiffcp", "-f lsb2msb -c packbits", L, 0},
      {"FillOrder 2, 1-bit uncompressed", bilevel, "tiffcp", "-f lsb2msb -c none", L, 0},
      {"1-bit tiles", bilevel, "tiffcp", "-c zip -t -w 16 -l 16", L, 0},
      {"8-bit palette, Deflate tiles", pal8, "tiffcp", "-c zip -t -w 16 -l 16", L, 0},
      {"4-bit palette, LZW tiles", pal4, "tiffcp", "-c lzw -t -w 16 -l 16", L, 0},
      {"grey with alpha, ZSTD tiles", greyAlpha, "tiffcp", "-c zstd -t -w 32 -l 32", L, 0},
      {"RGBA, Deflate with predictor", rgba, "tiffcp", "-c zip:2 -r 3", L, 0},
      {"CMYK, ZSTD tiles", cmyk, "tiffcp", "-c zstd:2 -t -w 16 -l 16", L, 0},
      {"GDAL Deflate with predictor, tiles", rgb, "gdal_translate",
       "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE -co PREDICTOR=2", G, 0},
      {"GDAL ZSTD, band interleaved", rgb, "gdal_translate", "-co COMPRESS=ZSTD -co INTERLEAVE=BAND", G, 0},
      {"GDAL BigTIFF LZW tiles", rgb, "gdal_translate",
       "-co BIGTIFF=YES -co COMPRESS=LZW -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=16", G, 0},
      {"GDAL UInt16, Deflate with predictor, tiles", grey16, "gdal_translate",
       "-ot UInt16 -co COMPRESS=DEFLATE -co PREDICTOR=2 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", G, 0},
      {"GDAL UInt16 big-endian, ZSTD with predictor", grey16, "gdal_translate",
       "-co ENDIANNESS=BIG -co COMPRESS=ZSTD -co PREDICTOR=2", G, 0},
      {"GDAL Int16, Deflate tiles", int16, "gdal_translate",
       "-co COMPRESS=DEFLATE -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", G, 0},
      {"GDAL Int16 big-endian, separate planes", int16, "gdal_translate", "-co ENDIANNESS=BIG -co COMPRESS=LZW", G, 0},
      {"GDAL signed bytes", int8, "gdal_translate", "-co PIXELTYPE=SIGNEDBYTE -co COMPRESS=PACKBITS", G, 0},
      {"GDAL 12-bit grey", low16(12), "gdal_translate", "-co NBITS=12 -co COMPRESS=DEFLATE", G, 0},
      {"GDAL 12-bit grey big-endian tiles", low16(12), "gdal_translate",
       "-co NBITS=12 -co ENDIANNESS=BIG -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", G, 0},
      {"GDAL 10-bit grey", low16(10), "gdal_translate", "-co NBITS=10 -co COMPRESS=LZW", G, 0},
      {"GDAL 14-bit grey", low16(14), "gdal_translate", "-co NBITS=14 -co COMPRESS=ZSTD", G, 0},
      {"GDAL 9-bit grey", low16(9), "gdal_translate", "-co NBITS=9", G, 0},
      {"GDAL 15-bit grey", low16(15), "gdal_translate", "-co NBITS=15", G, 0},
      {"GDAL 2-bit grey", low(2), "gdal_translate", "-co NBITS=2", G, 0},
      {"GDAL 3-bit grey", low(3), "gdal_translate", "-co NBITS=3 -co COMPRESS=DEFLATE", G, 0},
      {"GDAL 5-bit grey", low(5), "gdal_translate", "-co NBITS=5", G, 0},
      {"GDAL 6-bit grey tiles", low(6), "gdal_translate",
       "-co NBITS=6 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", G, 0},
      {"GDAL 7-bit grey", low(7), "gdal_translate", "-co NBITS=7 -co COMPRESS=PACKBITS", G, 0},
      {"GDAL 5-bit RGB", low(5, 3), "gdal_translate", "-co NBITS=5", G, 0},
      {"GDAL 3-bit RGB in separate planes", low(3, 3), "gdal_translate", "-co NBITS=3 -co INTERLEAVE=BAND", G, 0},
      {"GDAL 12-bit RGB tiles", Source{3, 16, 2, 0, 4095, false}, "gdal_translate",
       "-co NBITS=12 -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co COMPRESS=DEFLATE", G, 0},
      {"ImageMagick 4-bit RGB", rgb, "imagemagick", "-depth 4", G, 0},
      {"ImageMagick 2-bit grey", grey, "imagemagick", "-depth 2", G, 0},
      {"ImageMagick 6-bit grey, big-endian", grey, "imagemagick", "-depth 6 -define tiff:endian=msb", G, 0},
      {"ImageMagick 12-bit grey, big-endian", grey16, "imagemagick", "-depth 12 -define tiff:endian=msb", G, 0},
      {"ImageMagick 16-bit RGB, little-endian", rgb16, "imagemagick", "-define tiff:endian=lsb", G, 0},
      {"ImageMagick signed 16-bit grey", grey16, "imagemagick", "-define quantum:format=signed -depth 16", G, 0},
  };
}

// The reader's picture against GDAL's samples of the same file.
void CompareWithGdal(const TBitmap& g, const std::string& File, const testing_support::TempDir& Dir, int Tolerance) {
  std::vector<int64_t> samples;
  int bands = 0, bits = 0;
  bool isSigned = false;
  // A fatal assertion in a helper leaves only the helper; the test itself goes on with the next
  // statement.
  ASSERT_TRUE(GdalSamples(File, Dir, samples, bands, bits, isSigned));
  // Guards the indexing below, and catches a wrong band count or sample width: 45 x 31 pixels of 3
  // bands must give 4185 samples.
  ASSERT_EQ(samples.size(), size_t(g.Width()) * size_t(g.Height()) * size_t(bands));
  int worst = 0;
  for (int y = 0; y < g.Height(); ++y)
    for (int x = 0; x < g.Width(); ++x) {
      // First sample of the pixel: with 3 bands, pixel (2, 1) starts at (45 + 2) x 3 = 141.
      const int64_t* s = &samples[(size_t(y) * size_t(g.Width()) + size_t(x)) * size_t(bands)];
      TColor want;
      // One or two bands are grey, the second being alpha, which is not compared. Likewise a
      // fourth band beside RGB is ignored.
      if (bands < 3) {
        const uint8_t v = Level(s[0], bits, isSigned);
        want = RGBColor(v, v, v);
      } else {
        want = RGBColor(Level(s[0], bits, isSigned), Level(s[1], bits, isSigned), Level(s[2], bits, isSigned));
      }
      const TColor got = g.PixelColor(x, y);
      const int d = std::max({std::abs(GetRValue(got) - GetRValue(want)), std::abs(GetGValue(got) - GetGValue(want)),
                              std::abs(GetBValue(got) - GetBValue(want))});
      // Here worst counts the pixels out of tolerance, and only the first three are reported, so
      // one broken file does not flood the log. The increment runs only when the difference is too
      // large.
      if (d > Tolerance && worst++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " for " << want;
    }
}

// For lossy files: finds the largest channel difference over the whole picture and checks it once,
// so a failure shows how far off the worst pixel is.
void CompareColours(const TBitmap& Got, const TBitmap& Want, int Tolerance) {
  // The loops run over Got's size and read Want at the same places, so the sizes must agree first.
  ASSERT_EQ(Got.Width(), Want.Width());
  ASSERT_EQ(Got.Height(), Want.Height());
  int worst = 0;
  for (int y = 0; y < Got.Height(); ++y)
    for (int x = 0; x < Got.Width(); ++x) {
      const TColor a = Got.PixelColor(x, y), b = Want.PixelColor(x, y);
      const int d = std::max({std::abs(GetRValue(a) - GetRValue(b)), std::abs(GetGValue(a) - GetGValue(b)),
                              std::abs(GetBValue(a) - GetBValue(b))});
      worst = std::max(worst, d);
    }
  EXPECT_LE(worst, Tolerance);
}

}  // namespace

TEST(TiffTools, FilesOfIndependentWritersMatchAnIndependentDecoder) {
  const std::string magick = ImageMagick();
  // GDAL counts as present only with both programs, because GdalSamples needs gdalinfo to
  // interpret what gdal_translate wrote.
  const bool tiffcp = Have("tiffcp"), gdal = Have("gdal_translate") && Have("gdalinfo");
  if (!tiffcp && !gdal && magick.empty()) GTEST_SKIP() << "no tiffcp, gdal_translate or ImageMagick";
  testing_support::TempDir dir;
  int ran = 0;
  for (const ToolCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const bool haveTool = c.tool == "tiffcp" ? tiffcp : c.tool == "gdal_translate" ? gdal : !magick.empty();
    const bool haveReference = c.reference == Reference::Libtiff ? tiffcp : gdal;
    // An ImageMagick case needs GDAL as well, for its reference, and "JPEG RGB in separate planes"
    // needs both tiffcp and GDAL.
    if (!haveTool || !haveReference) continue;
    const std::string src = dir.file("src.tif"), out = dir.file("out.tif"), ref = dir.file("ref.tif");
    // Otherwise a tool that reported success without writing would leave the previous case's file
    // to be tested.
    std::remove(out.c_str());
    testing_support::WriteFileBytes(src, SourceFile(c.source));
    // ImageMagick takes its options between input and output, the other two before the input.
    const std::string command = c.tool == "imagemagick" ? magick + " " + src + " " + c.args + " " + out
                                : c.tool == "tiffcp"    ? "tiffcp " + c.args + " " + src + " " + out
                                                        : "gdal_translate -q " + c.args + " " + src + " " + out;
    // An installed tool that fails, such as a tiffcp built without the requested codec, ends the
    // whole test; only a missing tool skips a case.
    ASSERT_TRUE(RunTool(command)) << command;
    const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(out);
    TTIFFGraphic g;
    ASSERT_EQ(testing_support::LoadError(g, bytes), "");
    ASSERT_EQ(g.Width(), 45);
    ASSERT_EQ(g.Height(), 31);
    if (c.reference == Reference::Libtiff) {
      // Uncompressed first: libtiff brings separate planes together only from data it can seek in.
      const std::string mid = dir.file("mid.tif");
      ASSERT_TRUE(RunTool("tiffcp -c none " + out + " " + mid));
      // Undoes every layout option a case may have set: contiguous samples, strips, little-endian,
      // normal bit order. 1000 rows per strip exceeds the 31 of the picture, so a single strip
      // results.
      ASSERT_TRUE(RunTool("tiffcp -c none -p contig -s -r 1000 -L -f msb2lsb " + mid + " " + ref));
      TTIFFGraphic want;
      ASSERT_EQ(testing_support::LoadError(want, testing_support::ReadFileBytes(ref)), "");
      // The layout and compression of a file must not change which bitmap format the reader picks.
      EXPECT_EQ(g.PixelFormat(), want.PixelFormat());
      if (c.tolerance == 0) {
        EXPECT_EQ(Colours(g), Colours(want));
      } else {
        CompareColours(g, want, c.tolerance);
      }
    } else {
      CompareWithGdal(g, out, dir, c.tolerance);
    }
    ExpectSameForThreadCounts(bytes);
    ++ran;
  }
  // Reached, for example, when ImageMagick is the only tool installed: the check at the top
  // passes, but its cases all lack their GDAL reference.
  if (ran == 0) GTEST_SKIP() << "no case had its tools";
  // With every tool at hand, no case may drop out unseen.
  if (tiffcp && gdal && !magick.empty()) { EXPECT_EQ(ran, int(Cases().size())); }
}
