// The reader's newer layouts on fixtures the builder writes: tiles, separate
// planes, BigTIFF, Deflate, ZSTD, LZW as written before TIFF 6.0, every sample
// size, signed samples, FillOrder 2; what damaged and hostile pieces give; and
// the parallel decoding: thread counts, the failing piece, the progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/readers/tiff.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "readers/tiff_builder.h"
#include "readers/tiff_threads.h"
#include "support/jpeg_encoder.h"
#include "support/testing.h"

using namespace tiff_test;

namespace {

constexpr uint32_t W = 37, H = 29;

std::vector<uint32_t> Values(int Samples, int Bits, uint32_t Width = W, uint32_t Height = H) {
  return PieceValues(Samples, Bits, Width, Height);
}

std::string Load(TTIFFGraphic& g, const std::vector<uint8_t>& bytes) { return testing_support::LoadError(g, bytes); }

// The colour the reader's rules give sample values of Bits bits.
uint8_t Level(uint32_t v, int Bits) {
  if (Bits >= 8) return uint8_t(v >> (Bits - 8));
  const uint32_t max = (1u << Bits) - 1;
  return uint8_t((v * 255 + max / 2) / max);
}

std::vector<TColor> RgbColours(const std::vector<uint32_t>& v, int Samples, int Bits) {
  std::vector<TColor> c;
  for (size_t i = 0; i + size_t(Samples) <= v.size(); i += size_t(Samples))
    c.push_back(RGBColor(Level(v[i], Bits), Level(v[i + 1], Bits), Level(v[i + 2], Bits)));
  return c;
}

std::vector<TColor> GreyColours(const std::vector<uint32_t>& v, int Samples, int Bits) {
  std::vector<TColor> c;
  for (size_t i = 0; i < v.size(); i += size_t(Samples)) {
    const uint8_t g = Level(v[i], Bits);
    c.push_back(RGBColor(g, g, g));
  }
  return c;
}

struct LayoutCase {
  const char* name;
  Layout layout;
};

// Every arrangement of the pieces, each with the compressions that apply.
std::vector<LayoutCase> Layouts() {
  std::vector<LayoutCase> cases;
  struct Shape {
    const char* name;
    uint32_t rows, tileWidth, tileLength;
    bool planar, bigTiff, reverse;
  };
  const Shape shapes[] = {
      {"one strip", 0, 0, 0, false, false, false},
      {"strips of 4", 4, 0, 0, false, false, false},
      {"16 x 16 tiles", 0, 16, 16, false, false, false},
      {"32 x 16 tiles, last first in the file", 0, 32, 16, false, false, true},
      {"a tile larger than the picture", 0, 64, 48, false, false, false},
      {"separate planes in strips of 5", 5, 0, 0, true, false, false},
      {"separate planes in 16 x 32 tiles", 0, 16, 32, true, false, false},
      {"BigTIFF strips of 3", 3, 0, 0, false, true, false},
      {"BigTIFF tiles in separate planes", 0, 16, 16, true, true, false},
  };
  for (const Shape& s : shapes)
    for (uint16_t compression : {1, 5, 8, 32946, 50000, 32773})
      for (bool predictor : {false, true}) {
        if (predictor && (compression == 1 || compression == 32773)) continue;
        for (bool be : {false, true}) {
          Layout l;
          l.bigEndian = be;
          l.compression = compression;
          l.predictor = predictor;
          l.rowsPerStrip = s.rows;
          l.tileWidth = s.tileWidth;
          l.tileLength = s.tileLength;
          l.planar = s.planar;
          l.bigTiff = s.bigTiff;
          l.reverseData = s.reverse;
          cases.push_back({s.name, l});
        }
      }
  return cases;
}

std::string Describe(const LayoutCase& c) {
  return std::string(c.name) + ", compression " + std::to_string(c.layout.compression) +
         (c.layout.predictor ? ", predictor" : "") + (c.layout.bigEndian ? ", big-endian" : ", little-endian");
}

}  // namespace

// RGB, RGBA, CMYK, L*a*b* and grey at 8 and 16 bits in every arrangement of the
// pieces give the picture the plain layout gives, with any number of threads.
TEST(TiffPieces, EveryArrangementGivesThePicture) {
  struct Picture {
    const char* name;
    int samples, extra, bits, photometric;
  };
  const Picture pictures[] = {
      {"8-bit RGB", 3, 0, 8, 2},
      {"16-bit RGB", 3, 0, 16, 2},
      {"8-bit RGBA", 4, 1, 8, 2},
      {"16-bit grey", 1, 0, 16, 1},
      {"8-bit CMYK", 4, 0, 8, 5},
      {"8-bit L*a*b*", 3, 0, 8, 8},
      {"8-bit grey and alpha", 2, 1, 8, 1},
  };
  for (const Picture& p : pictures) {
    const std::vector<uint32_t> values = Values(p.samples, p.bits);
    // The reference: one uncompressed contiguous strip, the reader's oldest path.
    Builder plain = MakePieces(W, H, p.samples, p.bits, p.photometric, values, Layout{});
    if (p.extra) plain.Set(ExtraSamples, SHORT, {2});
    TTIFFGraphic want;
    ASSERT_EQ(Load(want, plain.Build()), "") << p.name;
    const std::vector<TColor> colours = testing_support::Pixels(want);
    if (p.photometric == 2 && p.bits == 8 && !p.extra) { ASSERT_EQ(colours, RgbColours(values, 3, 8)); }
    int checked = 0;
    for (const LayoutCase& c : Layouts()) {
      if (p.bits == 16 && c.layout.compression == 32773) continue;
      // Every layout for RGB; a sample of them for the others keeps the test short.
      if (p.photometric != 2 && p.samples != 3 && (checked++ % 3) != 0) continue;
      SCOPED_TRACE(std::string(p.name) + ", " + Describe(c));
      Builder b = MakePieces(W, H, p.samples, p.bits, p.photometric, values, c.layout);
      if (p.extra) b.Set(ExtraSamples, SHORT, {2});
      const std::vector<uint8_t> bytes = b.Build();
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, bytes), "");
      EXPECT_EQ(g.PixelFormat(), want.PixelFormat());
      EXPECT_EQ(testing_support::Pixels(g), colours);
      if (c.layout.tileWidth == 16 || c.layout.rowsPerStrip == 3) ExpectSameForThreadCounts(bytes);
    }
  }
}

// Grey, palette and RGB of every size from 1 to 16 bits, in strips and tiles,
// in both byte orders: above 8 bits the top 8 bits, below 8 bits grey spread over
// 0..255 and palette indices into the colour map.
TEST(TiffPieces, EverySampleSize) {
  for (int bits = 1; bits <= 16; ++bits)
    for (bool be : {false, true})
      for (bool tiled : {false, true}) {
        SCOPED_TRACE(testing::Message() << bits << " bits" << (be ? ", big-endian" : "") << (tiled ? ", tiles" : ""));
        Layout l;
        l.bigEndian = be;
        l.compression = 8;
        l.rowsPerStrip = 5;
        if (tiled) l.tileWidth = 16, l.tileLength = 16;
        const TPixelFormat indexed = bits == 1   ? TPixelFormat::pf1bit
                                     : bits == 4 ? TPixelFormat::pf4bit
                                                 : TPixelFormat::pf8bit;

        const std::vector<uint32_t> grey = Values(1, bits);
        TTIFFGraphic g;
        const std::vector<uint8_t> greyBytes = MakePieces(W, H, 1, bits, 1, grey, l).Build();
        ASSERT_EQ(Load(g, greyBytes), "");
        EXPECT_EQ(g.PixelFormat(), indexed);
        ASSERT_NE(g.Palette(), nullptr);
        EXPECT_EQ(g.Palette()->Count(), bits <= 8 ? 1 << bits : 256);
        EXPECT_EQ(testing_support::Pixels(g), GreyColours(grey, 1, bits));
        ExpectSameForThreadCounts(greyBytes);

        // WhiteIsZero: the same levels, reversed.
        TTIFFGraphic w;
        ASSERT_EQ(Load(w, MakePieces(W, H, 1, bits, 0, grey, l).Build()), "");
        std::vector<uint32_t> inverted = grey;
        for (uint32_t& v : inverted) v = ((1u << bits) - 1) - v;
        EXPECT_EQ(testing_support::Pixels(w), GreyColours(inverted, 1, bits));

        const std::vector<uint32_t> rgb = Values(3, bits);
        TTIFFGraphic c;
        ASSERT_EQ(Load(c, MakePieces(W, H, 3, bits, 2, rgb, l).Build()), "");
        EXPECT_EQ(c.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(testing_support::Pixels(c), RgbColours(rgb, 3, bits));

        if (bits > 8) continue;
        // Palette indices: a colour map of 2^bits entries, its high bytes shown.
        Builder pb = MakePieces(W, H, 1, bits, 3, grey, l);
        std::vector<uint32_t> map;
        const uint32_t n = 1u << bits;
        for (int ch = 0; ch < 3; ++ch)
          for (uint32_t i = 0; i < n; ++i) map.push_back(((i * (29 + 40 * ch) + 7) & 255) << 8 | 0x5A);
        pb.Set(ColorMap, SHORT, map);
        TTIFFGraphic p;
        ASSERT_EQ(Load(p, pb.Build()), "");
        EXPECT_EQ(p.PixelFormat(), indexed);
        ASSERT_NE(p.Palette(), nullptr);
        EXPECT_EQ(p.Palette()->Count(), int(n));
        std::vector<TColor> want;
        for (uint32_t v : grey)
          want.push_back(RGBColor(uint8_t(map[v] >> 8), uint8_t(map[n + v] >> 8), uint8_t(map[2 * n + v] >> 8)));
        EXPECT_EQ(testing_support::Pixels(p), want);
      }
}

// Signed samples are offset by half their range, so that their order is kept:
// int8 v shows v + 128, int16 v shows (v + 32768) >> 8; predictor and byte order
// apply to the stored values first.
TEST(TiffPieces, SignedSamplesKeepTheirOrder) {
  for (int bits : {8, 16})
    for (bool be : {false, true})
      for (bool predictor : {false, true}) {
        SCOPED_TRACE(testing::Message() << bits << " bits" << (be ? ", big-endian" : "")
                                        << (predictor ? ", predictor" : ""));
        // -half .. half - 1 across the picture, stored as two's complement.
        const int half = 1 << (bits - 1);
        std::vector<int> signedValues;
        std::vector<uint32_t> stored;
        for (uint32_t i = 0; i < W * H * 3; ++i) {
          const int v = int(PieceSample(i % W, i / W, 0, bits)) - half;
          signedValues.push_back(v);
          stored.push_back(uint32_t(v) & ((1u << bits) - 1));
        }
        Layout l;
        l.bigEndian = be;
        l.predictor = predictor;
        l.compression = predictor ? 8 : 1;
        l.rowsPerStrip = 7;
        for (int samples : {1, 3}) {
          std::vector<uint32_t> values(stored.begin(), stored.begin() + W * H * samples);
          Builder b = MakePieces(W, H, samples, bits, samples == 1 ? 1 : 2, values, l);
          b.Set(SampleFormat, SHORT, std::vector<uint32_t>(size_t(samples), 2));
          TTIFFGraphic g;
          ASSERT_EQ(Load(g, b.Build()), "");
          EXPECT_EQ(g.FileSamples().Bits, bits);
          EXPECT_TRUE(g.FileSamples().Signed);
          std::vector<TColor> want;
          for (uint32_t i = 0; i < W * H; ++i) {
            uint8_t c[3];
            for (int s = 0; s < 3; ++s)
              c[s] = uint8_t((signedValues[size_t(i) * size_t(samples) + size_t(samples == 1 ? 0 : s)] + half) >>
                             (bits - 8));
            want.push_back(RGBColor(c[0], c[1], c[2]));
          }
          EXPECT_EQ(testing_support::Pixels(g), want);
        }
      }
}

// FillOrder 2: the bits of every stored byte come least significant first, for
// every sample size and compression.
TEST(TiffPieces, FillOrderTwo) {
  for (int bits : {1, 2, 4, 8, 16})
    for (uint16_t compression : {1, 5, 8, 32773}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, compression " << compression);
      const std::vector<uint32_t> v = Values(1, bits);
      Layout l;
      l.compression = compression;
      l.rowsPerStrip = 6;
      TTIFFGraphic plain, reversed;
      ASSERT_EQ(Load(plain, MakePieces(W, H, 1, bits, 1, v, l).Build()), "");
      l.fillOrder2 = true;
      ASSERT_EQ(Load(reversed, MakePieces(W, H, 1, bits, 1, v, l).Build()), "");
      EXPECT_EQ(testing_support::Pixels(reversed), testing_support::Pixels(plain));
      EXPECT_EQ(testing_support::Pixels(plain), GreyColours(v, 1, bits));
    }
}

// Without PhotometricInterpretation one colour sample reads as BlackIsZero and
// three as RGB, as libtiff assumes; alpha beside them changes nothing.
TEST(TiffPieces, MissingPhotometricIsGuessed) {
  for (int samples : {1, 2, 3, 4}) {
    SCOPED_TRACE(samples);
    const std::vector<uint32_t> v = Values(samples, 8);
    Builder b = MakePieces(W, H, samples, 8, 0, v, Layout{});
    b.Remove(Photometric);
    if (samples == 2 || samples == 4) b.Set(ExtraSamples, SHORT, {2});
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, b.Build()), "");
    EXPECT_EQ(testing_support::Pixels(g), samples < 3 ? GreyColours(v, samples, 8) : RgbColours(v, samples, 8));
  }
}

// LZW as written before TIFF 6.0 (codes least significant bit first), told apart
// by the stream's first bytes, strip by strip; its faults raise the LZW message.
TEST(TiffPieces, OldStyleLzw) {
  const std::vector<uint32_t> v = Values(3, 8, 301, 40);
  for (bool tiled : {false, true})
    for (bool predictor : {false, true}) {
      SCOPED_TRACE(testing::Message() << (tiled ? "tiles" : "strips") << (predictor ? ", predictor" : ""));
      Layout l;
      l.compression = 5;
      l.oldLzw = true;
      l.predictor = predictor;
      l.rowsPerStrip = 9;
      if (tiled) l.tileWidth = 64, l.tileLength = 16;
      TTIFFGraphic g;
      const std::vector<uint8_t> bytes = MakePieces(301, 40, 3, 8, 2, v, l).Build();
      ASSERT_EQ(Load(g, bytes), "");
      EXPECT_EQ(testing_support::Pixels(g), RgbColours(v, 3, 8));
      ExpectSameForThreadCounts(bytes);
    }
  // Codes 256 (clear), 65, then 300, which no table holds yet.
  Builder bad = MakePieces(W, H, 1, 8, 1, Values(1, 8), Layout{});
  bad.Set(Compression, SHORT, {5});
  uint64_t acc = 256 | (65u << 9) | (300ull << 18);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 4; ++i, acc >>= 8) stream.push_back(uint8_t(acc));
  bad.Strips({stream});
  TTIFFGraphic g;
  EXPECT_EQ(Load(g, bad.Build()), "TIF LZW: invalid opcode.");
}

namespace {

// JPEG streams through libjpeg's compressor, as TIFF holds them (no JFIF marker): a
// whole stream, or one without its tables (which then go in JPEGTables) when Tables
// is given.
std::vector<uint8_t> JpegEncode(const std::vector<uint8_t>& Samples, uint32_t Width, uint32_t Height, int Components,
                                bool YCbCr, std::vector<uint8_t>* Tables = nullptr) {
  const J_COLOR_SPACE stored = Components == 1 ? JCS_GRAYSCALE : YCbCr ? JCS_YCbCr : JCS_RGB;
  return testing_support::EncodeJpeg(
      int(Width), int(Height), Components, stored, Samples,
      [](jpeg_compress_struct& c) {
        c.write_JFIF_header = FALSE;
        jpeg_set_quality(&c, 90, TRUE);
      },
      Tables);
}

// A picture in JPEG strips of StripRows rows, with shared tables or without.
struct JpegFile {
  std::vector<uint8_t> samples;
  std::vector<std::vector<uint8_t>> strips;
  std::vector<uint8_t> tables;
  Builder Make(uint32_t Width, uint32_t Height, uint32_t StripRows, int Photo) const {
    Builder b;
    b.Set(ImageWidth, SHORT, {Width});
    b.Set(ImageLength, SHORT, {Height});
    const int comps = Photo == 1 ? 1 : 3;
    b.Set(BitsPerSample, SHORT, std::vector<uint32_t>(size_t(comps), 8));
    b.Set(Compression, SHORT, {7});
    b.Set(Photometric, SHORT, {uint32_t(Photo)});
    b.Set(SamplesPerPixel, SHORT, {uint32_t(comps)});
    b.Set(RowsPerStrip, SHORT, {StripRows});
    if (!tables.empty()) b.Set(JPEGTables, UNDEFINED, std::vector<uint32_t>(tables.begin(), tables.end()));
    b.Strips(strips);
    return b;
  }
};

JpegFile JpegStrips(uint32_t Width, uint32_t Height, uint32_t StripRows, int Photo, bool SharedTables) {
  JpegFile f;
  const int comps = Photo == 1 ? 1 : 3;
  // Smooth samples, which JPEG keeps within a few levels.
  for (uint32_t y = 0; y < Height; ++y)
    for (uint32_t x = 0; x < Width; ++x)
      for (int c = 0; c < comps; ++c) f.samples.push_back(uint8_t(x + y + uint32_t(c) * 60));
  for (uint32_t y = 0; y < Height; y += StripRows) {
    const uint32_t rows = std::min(StripRows, Height - y);
    std::vector<uint8_t> part(f.samples.begin() + long(size_t(y) * Width * size_t(comps)),
                              f.samples.begin() + long(size_t(y + rows) * Width * size_t(comps)));
    f.strips.push_back(JpegEncode(part, Width, rows, comps, Photo == 6, SharedTables ? &f.tables : nullptr));
  }
  return f;
}

int WorstDifference(const TBitmap& g, const std::vector<uint8_t>& Samples, int Components) {
  int worst = 0;
  for (int y = 0; y < g.Height(); ++y)
    for (int x = 0; x < g.Width(); ++x) {
      const TColor c = g.PixelColor(x, y);
      const uint8_t* s = &Samples[(size_t(y) * size_t(g.Width()) + size_t(x)) * size_t(Components)];
      const int r = Components == 1 ? s[0] : s[0], gr = Components == 1 ? s[0] : s[1],
                b = Components == 1 ? s[0] : s[2];
      worst = std::max({worst, std::abs(GetRValue(c) - r), std::abs(GetGValue(c) - gr), std::abs(GetBValue(c) - b)});
    }
  return worst;
}

}  // namespace

// JPEG strips in YCbCr, RGB and grey, with their tables in each strip or shared
// through JPEGTables: close to the samples they encode (quality 90, smooth
// samples: measured 1 level at most with the system's libjpeg; 3 allowed).
TEST(TiffPieces, JpegStrips) {
  for (int photometric : {6, 2, 1})
    for (bool shared : {false, true}) {
      SCOPED_TRACE(testing::Message() << "photometric " << photometric << (shared ? ", JPEGTables" : ""));
      const JpegFile f = JpegStrips(61, 40, 16, photometric, shared);
      const std::vector<uint8_t> bytes = f.Make(61, 40, 16, photometric).Build();
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, bytes), "");
      EXPECT_EQ(g.PixelFormat(), photometric == 1 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
      EXPECT_LE(WorstDifference(g, f.samples, photometric == 1 ? 1 : 3), 3);
      ExpectSameForThreadCounts(bytes);
    }
}

// A JPEG strip cut short keeps the rows decoded before the cut and leaves the rest
// zero; one libjpeg cannot read, or one larger than its strip, fails the load.
TEST(TiffPieces, DamagedJpegStrips) {
  const JpegFile f = JpegStrips(64, 48, 16, 6, false);
  JpegFile cut = f;
  cut.strips[1].resize(cut.strips[1].size() / 3);
  TTIFFGraphic g;
  ASSERT_EQ(Load(g, cut.Make(64, 48, 16, 6).Build()), "");
  std::vector<uint8_t> top(f.samples.begin(), f.samples.begin() + 64 * 16 * 3);
  TBitmap firstStrip;
  firstStrip.Assign(g);
  firstStrip.SetHeight(16);
  EXPECT_LE(WorstDifference(firstStrip, top, 3), 3);
  EXPECT_EQ(g.PixelColor(10, 31), clBlack);  // the end of the cut strip
  EXPECT_NE(g.PixelColor(10, 40), clBlack);  // the strip after it
  ExpectSameForThreadCounts(cut.Make(64, 48, 16, 6).Build());

  JpegFile garbage = f;
  garbage.strips[2] = std::vector<uint8_t>(300, 0x55);
  TTIFFGraphic h;
  EXPECT_EQ(Load(h, garbage.Make(64, 48, 16, 6).Build()).rfind("TIFF JPEG: libjpeg error #", 0), 0u);

  JpegFile tall = f;
  tall.strips[1] = JpegStrips(64, 40, 40, 6, false).strips[0];
  TTIFFGraphic t;
  EXPECT_EQ(Load(t, tall.Make(64, 48, 16, 6).Build()), "TIFF JPEG: a strip or tile does not fit the picture.");
}

// Deflate and ZSTD pieces that end early, are damaged, or hold more than their
// piece: the load goes on, the piece's missing part is zero, and no other piece
// changes.
TEST(TiffPieces, DamagedDeflateAndZstdPieces) {
  const std::vector<uint32_t> v = Values(3, 8);
  const std::vector<TColor> full = RgbColours(v, 3, 8);
  for (uint16_t compression : {8, 50000})
    for (bool tiled : {false, true}) {
      SCOPED_TRACE(testing::Message() << "compression " << compression << (tiled ? ", tiles" : ""));
      Layout l;
      l.compression = compression;
      l.rowsPerStrip = 8;
      if (tiled) l.tileWidth = 16, l.tileLength = 16;
      // The last piece cut in half by the end of the file.
      Builder b = MakePieces(W, H, 3, 8, 2, v, l);
      b.stripsAtEnd = true;
      std::vector<uint8_t> bytes = b.Build();
      bytes.resize(bytes.size() - 20);
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, bytes), "");
      const std::vector<TColor> got = testing_support::Pixels(g);
      const size_t intact = tiled ? size_t(W) * 16 : size_t(W) * 24;  // rows the other pieces hold
      EXPECT_EQ(std::vector<TColor>(got.begin(), got.begin() + long(intact)),
                std::vector<TColor>(full.begin(), full.begin() + long(intact)));
      EXPECT_EQ(got.back(), clBlack);
      ExpectSameForThreadCounts(bytes);

      // Damaged bytes in the middle of every piece: defined pixels, same for every thread count.
      Builder d = MakePieces(W, H, 3, 8, 2, v, l);
      std::vector<uint8_t> damaged = d.Build();
      for (size_t i = 40; i < damaged.size() / 2; i += 97) damaged[i] ^= 0x5A;
      TTIFFGraphic h;
      Load(h, damaged);
      ExpectSameForThreadCounts(damaged);
    }
  // One Deflate strip cut after half its bytes, or changed in its last quarter:
  // the rows before the fault are all there, the end is zero.
  {
    const std::vector<uint8_t> raw = PackSamples(v, int(W) * 3, 8, false);
    for (bool cut : {true, false}) {
      SCOPED_TRACE(cut ? "cut" : "damaged");
      std::vector<uint8_t> stream = DeflateEncode(raw, 1);
      if (cut) stream.resize(stream.size() / 2);
      else
        for (size_t i = stream.size() * 3 / 4; i < stream.size(); ++i) stream[i] = uint8_t(~stream[i]);
      Builder b = MakePieces(W, H, 3, 8, 2, v, Layout{});
      b.Set(Compression, SHORT, {8});
      b.Strips({stream});
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, b.Build()), "");
      const std::vector<TColor> got = testing_support::Pixels(g);
      EXPECT_EQ(std::vector<TColor>(got.begin(), got.begin() + 3 * W),
                std::vector<TColor>(full.begin(), full.begin() + 3 * W));
      if (cut) { EXPECT_EQ(got.back(), clBlack); }
    }
  }
  // A strip whose stream holds twice its rows: cut at the strip's end.
  std::vector<uint8_t> raw = PackSamples(v, int(W) * 3, 8, false);
  std::vector<uint8_t> doubled = raw;
  doubled.insert(doubled.end(), raw.begin(), raw.end());
  for (uint16_t compression : {8, 50000}) {
    Builder b = MakePieces(W, H, 3, 8, 2, v, Layout{});
    b.Set(Compression, SHORT, {compression});
    b.Strips({Encode(compression, doubled)});
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, b.Build()), "") << compression;
    EXPECT_EQ(testing_support::Pixels(g), full) << compression;
  }
}

// Tiles whose offsets lie beyond the file read as zero; tiles the list stops
// short of stay white; a list that names one tile's bytes two million times costs
// no more than the picture.
TEST(TiffPieces, HostileTileLists) {
  const std::vector<uint32_t> v = Values(3, 8);
  const std::vector<TColor> full = RgbColours(v, 3, 8);
  Layout l;
  l.compression = 8;
  l.tileWidth = 16;
  l.tileLength = 16;
  for (bool bigTiff : {false, true}) {
    SCOPED_TRACE(bigTiff ? "BigTIFF" : "TIFF");
    l.bigTiff = bigTiff;
    Builder b = MakePieces(W, H, 3, 8, 2, v, l);
    std::vector<uint64_t> offsets, counts;
    uint64_t at = b.FirstPieceOffset();
    for (const auto& piece : b.Pieces()) {
      offsets.push_back(at);
      counts.push_back(piece.size());
      at += piece.size();
    }
    ASSERT_EQ(offsets.size(), 6u);  // 3 across, 2 down
    offsets[1] = bigTiff ? uint64_t(1) << 62 : 0xFFFFFFF0u;
    for (size_t listed : {4, 2}) {
      SCOPED_TRACE(testing::Message() << listed << " tiles listed");
      b.autoLists = false;
      b.Set64(TileOffsets, bigTiff ? LONG8 : LONG,
              std::vector<uint64_t>(offsets.begin(), offsets.begin() + long(listed)));
      b.Set64(TileByteCounts, bigTiff ? LONG8 : LONG,
              std::vector<uint64_t>(counts.begin(), counts.begin() + long(listed)));
      const std::vector<uint8_t> bytes = b.Build();
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, bytes), "");
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
          const uint32_t tile = (y / 16) * 3 + x / 16;
          const TColor want = tile == 1 ? clBlack : tile >= listed ? clWhite : full[size_t(y) * W + x];
          ASSERT_EQ(g.PixelColor(int(x), int(y)), want) << x << "," << y;
        }
      ExpectSameForThreadCounts(bytes);
    }
  }

  // 2048 x 2048 grey in 16 x 16 tiles, every one of two million entries naming
  // the first tile.
  std::vector<uint32_t> tile;
  for (uint32_t i = 0; i < 256; ++i) tile.push_back(i);
  Builder r = MakePieces(16, 16, 1, 8, 1, tile, l = Layout{false, 8, false, 0, 16, 16});
  const uint64_t first = r.FirstPieceOffset(), size = r.Pieces()[0].size();
  r.Set(ImageWidth, SHORT, {2048});
  r.Set(ImageLength, SHORT, {2048});
  r.autoLists = false;
  r.Set64(TileOffsets, LONG, std::vector<uint64_t>(2000000, first));
  r.Set64(TileByteCounts, LONG, std::vector<uint64_t>(2000000, size));
  TTIFFGraphic g;
  ASSERT_EQ(Load(g, r.Build()), "");
  EXPECT_EQ(g.PixelColor(2047, 2047), RGBColor(255, 255, 255));
  EXPECT_EQ(g.PixelColor(1000, 1000), RGBColor(8 * 16 + 8, 8 * 16 + 8, 8 * 16 + 8));
}

// An uncompressed strip whose BigTIFF offset lies just below 2^64 is beyond the
// file in every block of rows it is read in: zeros, never bytes of the file from
// an offset that wrapped round.
TEST(TiffPieces, UncompressedStripNearTheTopOfTheOffsetsReadsAsZero) {
  constexpr uint32_t side = 512;  // 16-bit grey: 1 KB rows, 256 of them a block
  Layout l;
  l.bigTiff = true;
  Builder b = MakePieces(side, side, 1, 16, 1, std::vector<uint32_t>(size_t(side) * side, 0xFFFF), l);
  b.autoLists = false;
  b.Set64(StripOffsets, LONG8, {UINT64_MAX - 15});
  b.Set64(StripByteCounts, LONG8, {uint64_t(side) * side * 2});
  TTIFFGraphic g;
  ASSERT_EQ(Load(g, b.Build()), "");
  for (int y : {0, 255, 256, 511}) EXPECT_EQ(g.PixelColor(7, y), clBlack) << y;
}

// A large picture whose file could not hold its data at the codec's largest
// expansion is refused before any allocation; one just at 16 M pixels, or one
// whose file does hold its data, loads.
TEST(TiffPieces, SmallFilesForLargePicturesAreRefused) {
  struct Bomb {
    uint16_t compression;
    size_t bytes;  // data in the file
  };
  // 6000 x 4000 RGB: 72 MB of samples. Each codec's largest expansion needs more
  // than this many bytes of file.
  for (const Bomb& b :
       {Bomb{1, 60000}, Bomb{32773, 60000}, Bomb{5, 2000}, Bomb{8, 4000}, Bomb{50000, 100}, Bomb{7, 2000}}) {
    SCOPED_TRACE(b.compression);
    Builder f = MakePieces(1, 1, 3, 8, b.compression == 7 ? 6 : 2, {0, 0, 0}, Layout{});
    f.Set(ImageWidth, SHORT, {6000});
    f.Set(ImageLength, SHORT, {4000});
    f.Set(Compression, SHORT, {b.compression});
    f.Strips({std::vector<uint8_t>(b.bytes, 0)});
    TTIFFGraphic g;
    EXPECT_EQ(Load(g, f.Build()), "Invalid TIFF file.");
    EXPECT_TRUE(g.Empty());
  }
  // 4096 x 4096 grey, 16 M pixels exactly, from a few bytes: loads, the rest zero.
  Builder small = MakePieces(1, 1, 1, 8, 1, {0}, Layout{});
  small.Set(ImageWidth, SHORT, {4096});
  small.Set(ImageLength, SHORT, {4096});
  small.Set(Compression, SHORT, {8});
  small.Strips({DeflateEncode(std::vector<uint8_t>(1000, 9))});
  TTIFFGraphic s;
  ASSERT_EQ(Load(s, small.Build()), "");
  EXPECT_EQ(s.PixelColor(5, 0), RGBColor(9, 9, 9));
  EXPECT_EQ(s.PixelColor(4095, 4095), clBlack);
  // 4100 x 4100 grey of one value: above 16 M pixels, its ZSTD stream a few KB.
  Builder flat = MakePieces(1, 1, 1, 8, 1, {0}, Layout{});
  flat.Set(ImageWidth, SHORT, {4100});
  flat.Set(ImageLength, SHORT, {4100});
  flat.Set(Compression, SHORT, {50000});
  flat.Strips({ZstdEncode(std::vector<uint8_t>(size_t(4100) * 4100, 200))});
  TTIFFGraphic z;
  ASSERT_EQ(Load(z, flat.Build()), "");
  EXPECT_EQ(z.PixelColor(4099, 4099), RGBColor(200, 200, 200));
}

// Pieces that decode to far more bytes than the picture's pixels, many samples a
// pixel or tiles far wider than the picture, must find their data in the file as
// a large picture must: a file of a few hundred bytes would otherwise make the
// load clear gigabytes, row buffers of 2 GB among them.
TEST(TiffPieces, SmallFilesForManyDecodedBytesAreRefused) {
  struct Bomb {
    const char* what;
    uint32_t width, height, samples;
    uint32_t tileWidth, tileLength;  // 0: one strip
    uint16_t compression;
    bool holdsData;
  };
  // 256 x 256 of 4096 samples, and 1 x 4096 in four tiles of 65536 x 1024: 256 MB.
  const Bomb bombs[] = {
      {"4096 samples, uncompressed", 256, 256, 4096, 0, 0, 1, false},
      {"4096 samples, Deflate", 256, 256, 4096, 0, 0, 8, false},
      {"tiles 65536 wide on a picture 1 wide", 1, 4096, 1, 65536, 1024, 8, false},
      {"4096 samples, every one in the file", 256, 256, 4096, 0, 0, 50000, true},
      // 32768 x 512 of 65535 samples: 2 GB rows, a terabyte of them.
      {"65535 samples, uncompressed", 32768, 512, 65535, 0, 0, 1, false},
  };
  for (const Bomb& c : bombs) {
    SCOPED_TRACE(c.what);
    Builder f = MakePieces(1, 1, 1, 8, 1, {0}, Layout{});
    f.Set(ImageWidth, LONG, {c.width});
    f.Set(ImageLength, LONG, {c.height});
    f.Set(SamplesPerPixel, SHORT, {c.samples});
    f.Set(BitsPerSample, SHORT, std::vector<uint32_t>(c.samples, 8));
    if (c.samples > 1) f.Set(ExtraSamples, SHORT, std::vector<uint32_t>(c.samples - 1, 0));
    f.Set(Compression, SHORT, {c.compression});
    const uint64_t decoded = uint64_t(c.tileLength ? c.tileWidth : c.width) * c.samples *
                             (c.tileLength ? (c.height + c.tileLength - 1) / c.tileLength * c.tileLength : c.height);
    std::vector<std::vector<uint8_t>> pieces;
    if (c.holdsData) pieces.push_back(Encode(c.compression, std::vector<uint8_t>(size_t(decoded), 0)));
    else
      for (uint32_t y = 0; y < c.height; y += c.tileLength ? c.tileLength : c.height)
        pieces.push_back(Encode(c.compression, std::vector<uint8_t>(100, 7)));
    if (c.tileLength) {
      f.Remove(RowsPerStrip);
      f.Set(TileWidth, LONG, {c.tileWidth});
      f.Set(TileLength, LONG, {c.tileLength});
      f.tiles = true;
    }
    f.Strips(pieces);
    const std::vector<uint8_t> bytes = f.Build();
    TTIFFGraphic g;
    const std::string want = c.holdsData ? "" : "Invalid TIFF file.";
    // Room for the sound file's one strip; a refusal comes before any allocation.
    const std::optional<std::string> bounded = testing_support::FailureWithinMemory(int64_t(768) << 20, [&] {
      TMemoryStream stream(bytes);
      g.LoadFromStream(stream);
    });
    EXPECT_EQ(bounded ? *bounded : Load(g, bytes), want) << bytes.size() << " bytes";
  }
}

namespace {
// 61 x 70 RGB in strips of 2 rows (35 strips) or 16 x 16 tiles, LZW.
Builder ManyPieces(bool Tiled, const std::vector<uint32_t>& V) {
  Layout l;
  l.compression = 5;
  l.rowsPerStrip = 2;
  if (Tiled) l.tileWidth = 16, l.tileLength = 16;
  return MakePieces(61, 70, 3, 8, 2, V, l);
}
}  // namespace

// Two bad pieces: whatever the thread count, the first in file order decides the
// message, the rows above it keep their pixels and the rows from its top down are
// white, byte for byte as the serial load leaves them.
TEST(TiffPieces, AFailingPieceGivesTheSerialResult) {
  const std::vector<uint32_t> v = Values(3, 8, 61, 70);
  const std::vector<TColor> full = RgbColours(v, 3, 8);
  for (bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiles" : "strips");
    Builder b = ManyPieces(tiled, v);
    std::vector<std::vector<uint8_t>> pieces = b.Pieces();
    const std::vector<uint8_t> bad = {0x80, 0x10, 0x65, 0x80};  // 256, 65, 300: an invalid code
    const size_t first = tiled ? 7 : 11, second = tiled ? 13 : 29;
    pieces[first] = bad;
    pieces[second] = bad;
    b.Strips(pieces);
    const std::vector<uint8_t> bytes = b.Build();
    TTIFFGraphic g;
    g.SetThreadLimit(7);
    EXPECT_EQ(Load(g, bytes), "TIF LZW: invalid opcode.");
    const int top = tiled ? 16 : 22;  // the first bad piece's top row
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 61; x += 5)
        ASSERT_EQ(g.PixelColor(x, y), y < top ? full[size_t(y) * 61 + size_t(x)] : clWhite) << x << "," << y;
    ExpectSameForThreadCounts(bytes);
  }
}

// The progress notification: once the bitmap is set up, rows done from the top,
// never decreasing and never two calls at once, then the height at the end; no end
// when the load fails. One thread keeps every call on the loading thread.
TEST(TiffPieces, ProgressCountsRowsFromTheTop) {
  const std::vector<uint32_t> v = Values(3, 8, 61, 70);
  for (bool tiled : {false, true})
    for (int threads : {1, 7}) {
      SCOPED_TRACE(testing::Message() << (tiled ? "tiles" : "strips") << ", " << threads << " threads");
      using Stage = TGraphic::TProgressStage;
      std::vector<std::pair<Stage, int>> calls;
      std::mutex lock;
      std::atomic<int> inside{0};
      std::atomic<bool> overlapped{false}, otherThread{false};
      const std::thread::id loader = std::this_thread::get_id();
      TTIFFGraphic g;
      g.SetThreadLimit(threads);
      g.OnProgress = [&](Stage s, int rows, int height) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        if (std::this_thread::get_id() != loader) otherThread = true;
        {
          std::lock_guard<std::mutex> guard(lock);
          calls.push_back({s, rows});
        }
        EXPECT_EQ(height, 70);
        inside.fetch_sub(1);
      };
      ASSERT_EQ(Load(g, ManyPieces(tiled, v).Build()), "");
      EXPECT_FALSE(overlapped);
      if (threads == 1) { EXPECT_FALSE(otherThread); }
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls.front(), std::make_pair(Stage::psStarting, 0));
      EXPECT_EQ(calls.back(), std::make_pair(Stage::psEnding, 70));
      int last = 0;
      for (size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, Stage::psRunning);
        EXPECT_GT(calls[i].second, last);
        EXPECT_LE(calls[i].second, 70);
        last = calls[i].second;
      }
      EXPECT_EQ(last, 70);

      Builder broken = ManyPieces(tiled, v);
      std::vector<std::vector<uint8_t>> pieces = broken.Pieces();
      pieces[pieces.size() / 2] = {0x80, 0x10, 0x65, 0x80};
      broken.Strips(pieces);
      calls.clear();
      EXPECT_EQ(Load(g, broken.Build()), "TIF LZW: invalid opcode.");
      ASSERT_FALSE(calls.empty());
      EXPECT_NE(calls.back().first, Stage::psEnding);
      for (const auto& c : calls) EXPECT_LT(c.second, 70);
    }
}

// The reader's PackBits (which tells how far it wrote) decodes exactly as the
// shared decoder does, on random packets cut anywhere.
TEST(TiffPieces, PackBitsAsTheSharedDecoder) {
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525 + 1013904223; };
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> packed(size_t(next() % 400));
    for (uint8_t& b : packed) b = uint8_t(next() >> 24);
    std::vector<uint8_t> want(size_t(W) * H, 0);
    const uint8_t* source = packed.data();
    TPackbitsRLE().Decode(source, packed.data() + packed.size(), want.data(), int32_t(packed.size()),
                          int32_t(want.size()));
    Builder b = MakePieces(W, H, 1, 8, 1, Values(1, 8), Layout{});
    b.Set(Compression, SHORT, {32773});
    b.Strips({packed});
    TTIFFGraphic g;
    ASSERT_EQ(Load(g, b.Build()), "");
    for (uint32_t y = 0; y < H; ++y)
      ASSERT_EQ(testing_support::ScanLineBytes(g, int(y), W),
                std::vector<uint8_t>(want.begin() + long(y * W), want.begin() + long((y + 1) * W)))
          << "round " << round << ", row " << y;
  }
}

// Through the picture container, as the window and the command line load: each
// new refusal fails with its message and the picture shown before stays.
TEST(TiffPieces, RefusalsKeepThePicture) {
  testing_support::TempDir dir;
  const std::vector<uint32_t> v = Values(3, 8);
  testing_support::WriteFileBytes(dir.file("good.tif"), MakePieces(W, H, 3, 8, 2, v, Layout{}).Build());
  auto with = [&](const std::function<void(Builder&)>& Change) {
    Builder b = MakePieces(W, H, 3, 8, 2, v, Layout{});
    Change(b);
    return b.Build();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  JpegFile garbage = JpegStrips(64, 48, 16, 6, false);
  garbage.strips[1] = std::vector<uint8_t>(200, 0x55);
  const std::vector<Case> cases = {
      {"CCITT", with([](Builder& b) { b.Set(Compression, SHORT, {4}); }), "TIFF: unsupported image layout."},
      {"floating point", with([](Builder& b) {
         b.Set(SampleFormat, SHORT, {3, 3, 3});
       }),
       "TIFF: unsupported image layout."},
      {"BigTIFF header",
       {'I', 'I', 43, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
       "TIFF: BigTIFF header with offsets of 16 bytes, not 8."},
      {"a bad LZW piece", with([](Builder& b) {
         b.Set(Compression, SHORT, {5});
         b.Strips({{0x80, 0x10, 0x65, 0x80}});
       }),
       "TIF LZW: invalid opcode."},
      {"JPEG strip libjpeg cannot read", garbage.Make(64, 48, 16, 6).Build(), "TIFF JPEG: libjpeg error #"},
      {"6000 x 4000 from a few bytes", with([](Builder& b) {
         b.Set(ImageWidth, SHORT, {6000});
         b.Set(ImageLength, SHORT, {4000});
         b.Set(Compression, SHORT, {8});
         b.Strips({{0x78, 0x9C, 0x03, 0x00}});
       }),
       "Invalid TIFF file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicture p;
    p.LoadFromFile(dir.file("good.tif"));
    testing_support::WriteFileBytes(dir.file("bad.tif"), c.bytes);
    std::string error;
    try {
      p.LoadFromFile(dir.file("bad.tif"));
    } catch (const Exception& e) { error = e.what(); }
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(c.error.empty());
    ASSERT_NE(p.Graphic(), nullptr);
    EXPECT_EQ(p.Width(), int(W));
    EXPECT_EQ(p.Height(), int(H));
  }
}

// Tiles of a width the format does not expect (not a multiple of 16): 1- and
// 4-bit pixels of neighbouring tiles then share bytes of the scan lines, and still
// come out right whatever the thread count.
TEST(TiffPieces, TilesNotEndingOnAByte) {
  for (int bits : {1, 2, 4, 8})
    for (uint32_t tileWidth : {20u, 12u, 3u}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, tiles " << tileWidth << " wide");
      const std::vector<uint32_t> v = Values(1, bits);
      Layout l;
      l.compression = 32773;
      l.tileWidth = tileWidth;
      l.tileLength = 7;
      const std::vector<uint8_t> bytes = MakePieces(W, H, 1, bits, 1, v, l).Build();
      TTIFFGraphic g;
      ASSERT_EQ(Load(g, bytes), "");
      EXPECT_EQ(testing_support::Pixels(g), GreyColours(v, 1, bits));
      ExpectSameForThreadCounts(bytes);
    }
}
