// The TIFF reader's deep samples and GeoTIFF tags on fixtures the builder writes:
// grey and RGB samples of 9 to 16 bits and signed ones kept as stored in every
// arrangement of the pieces, nothing for the others, and the map placement read
// from the directory in both byte orders and BigTIFF.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "readers/tiff_builder.h"
#include "support/testing.h"

using namespace tiff_test;

namespace {
constexpr uint32_t W = 37, H = 29;

uint32_t Sample(uint32_t x, uint32_t y, int s, int Bits) {
  const uint32_t v = x * 7 + y * 13 + uint32_t(s) * 101 + (x * y) % 17;
  return (v * 2654435761u >> 7) & ((1u << Bits) - 1);
}

std::vector<uint32_t> Values(int Samples, int Bits) {
  std::vector<uint32_t> v;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      for (int s = 0; s < Samples; ++s) v.push_back(Sample(x, y, s, Bits));
  return v;
}

// The kept samples, channel after channel, row by row.
std::vector<int> Kept(const TDeepSamples& D) {
  std::vector<int> v;
  for (int c = 0; c < D.Channels(); ++c)
    for (int y = 0; y < D.Height(); ++y)
      for (int x = 0; x < D.Width(); ++x) v.push_back(D.Value(c, x, y));
  return v;
}

// What a load keeping the samples must hold: the first Channels samples of each
// pixel as stored, signed ones sign-extended.
std::vector<int> Expected(const std::vector<uint32_t>& Stored, int Samples, int Channels, int Bits, bool Signed) {
  std::vector<int> v;
  for (int c = 0; c < Channels; ++c)
    for (size_t p = 0; p < Stored.size() / size_t(Samples); ++p) {
      const uint32_t u = Stored[p * size_t(Samples) + size_t(c)];
      v.push_back(Signed && (u >> (Bits - 1)) ? int(u) - (1 << Bits) : int(u));
    }
  return v;
}

std::vector<uint64_t> DoubleBits(std::initializer_list<double> V) {
  std::vector<uint64_t> b;
  for (double d : V) b.push_back(std::bit_cast<uint64_t>(d));
  return b;
}
}  // namespace

TEST(TiffDeep, SamplesKeptAsStoredInEveryArrangement) {
  struct Shape {
    const char* Name;
    Layout L;
  };
  std::vector<Shape> shapes;
  {
    Layout strips;
    strips.rowsPerStrip = 5;
    shapes.push_back({"strips", strips});
    Layout tiles;
    tiles.tileWidth = tiles.tileLength = 16;
    tiles.bigEndian = true;
    tiles.compression = 8;
    tiles.predictor = true;
    shapes.push_back({"tiles, big-endian, deflate, predictor", tiles});
    Layout planar;
    planar.planar = true;
    planar.rowsPerStrip = 7;
    planar.compression = 5;
    shapes.push_back({"separate planes, lzw", planar});
  }
  struct Kind {
    const char* Name;
    int Samples, Photometric, Bits;
    bool Signed;
    int Kept;  // channels kept; 0: none
  };
  const std::vector<Kind> kinds = {
      {"grey 16", 1, 1, 16, false, 1},
      {"grey 12", 1, 1, 12, false, 1},
      {"white is zero 10", 1, 0, 10, false, 1},
      {"rgb 16", 3, 2, 16, false, 3},
      {"rgb 9", 3, 2, 9, false, 3},
      {"rgba 16", 4, 2, 16, false, 3},
      {"grey and alpha 16", 2, 1, 16, false, 1},
      {"signed grey 8", 1, 1, 8, true, 1},
      {"signed rgb 8", 3, 2, 8, true, 3},
      {"signed grey 16", 1, 1, 16, true, 1},
      {"signed rgb 12", 3, 2, 12, true, 3},
      {"grey 8", 1, 1, 8, false, 0},
      {"rgb 4", 3, 2, 4, false, 0},
      {"cmyk 16", 4, 5, 16, false, 0},
  };
  for (const Shape& shape : shapes)
    for (const Kind& k : kinds) {
      // Predictors apply to 8- and 16-bit samples only.
      Layout l = shape.L;
      if (l.predictor && k.Bits != 8 && k.Bits != 16) l.predictor = false;
      SCOPED_TRACE(std::string(shape.Name) + ": " + k.Name);
      const std::vector<uint32_t> stored = Values(k.Samples, k.Bits);
      Builder b = MakePieces(W, H, k.Samples, k.Bits, k.Photometric, stored, l);
      if (k.Samples == 4 && k.Photometric == 2) b.Set(ExtraSamples, SHORT, {2});
      if (k.Samples == 2) b.Set(ExtraSamples, SHORT, {2});
      if (k.Signed) b.Set(SampleFormat, SHORT, std::vector<uint32_t>(size_t(k.Samples), 2));
      const std::vector<uint8_t> bytes = b.Build();
      TTIFFGraphic plain, kept, serial;
      kept.SetKeepSamples(true);
      serial.SetKeepSamples(true);
      serial.SetThreadLimit(1);
      kept.SetThreadLimit(7);
      ASSERT_EQ(testing_support::LoadError(plain, bytes), "");
      ASSERT_EQ(testing_support::LoadError(kept, bytes), "");
      ASSERT_EQ(testing_support::LoadError(serial, bytes), "");
      EXPECT_EQ(testing_support::RgbBytes(kept), testing_support::RgbBytes(plain));
      EXPECT_EQ(plain.DeepSamples(), nullptr);
      EXPECT_EQ(kept.FileSamples().Bits, k.Bits);
      EXPECT_EQ(kept.FileSamples().Signed, k.Signed);
      EXPECT_EQ(kept.FileSamples().Deep, k.Kept > 0);
      if (k.Kept == 0) {
        EXPECT_EQ(kept.DeepSamples(), nullptr);
        continue;
      }
      ASSERT_NE(kept.DeepSamples(), nullptr);
      ASSERT_EQ(kept.DeepSamples()->Channels(), k.Kept);
      EXPECT_EQ(Kept(*kept.DeepSamples()), Expected(stored, k.Samples, k.Kept, k.Bits, k.Signed));
      ASSERT_NE(serial.DeepSamples(), nullptr);
      EXPECT_EQ(Kept(*serial.DeepSamples()), Kept(*kept.DeepSamples()));
    }
}

// The GeoTIFF tags reach the picture's placement in both byte orders and in
// BigTIFF (where a one-value tag sits in its entry); a tag of another type, or
// whose values lie beyond the file, counts as absent and the picture still loads.
TEST(TiffDeep, GeoTiffTagsFromTheDirectory) {
  const std::vector<uint32_t> keys = {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32631};
  for (bool be : {false, true})
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(be ? "big-endian" : "little-endian") + (big ? ", BigTIFF" : ""));
      Layout l;
      l.bigEndian = be;
      l.bigTiff = big;
      Builder b = MakePieces(W, H, 1, 16, 1, Values(1, 16), l);
      b.Set64(33550, 12, DoubleBits({10, 10, 0}));
      b.Set64(33922, 12, DoubleBits({0, 0, 0, 500000, 5000000, 0}));
      b.Set(34735, SHORT, keys);
      TTIFFGraphic g;
      ASSERT_EQ(testing_support::LoadError(g, b.Build()), "");
      const TMapPlacement& p = g.MapPlacement();
      ASSERT_TRUE(p.Known);
      EXPECT_EQ(p.Epsg, 32631);
      const double want[6] = {500000, 10, 0, 5000000, 0, -10};
      for (int i = 0; i < 6; ++i) EXPECT_EQ(p.Transform[i], want[i]) << i;

      // A ModelTransformation of one value sits in a BigTIFF entry: too short, none.
      Builder t = MakePieces(W, H, 1, 16, 1, Values(1, 16), l);
      t.Set64(34264, 12, DoubleBits({2}));
      TTIFFGraphic h;
      ASSERT_EQ(testing_support::LoadError(h, t.Build()), "");
      EXPECT_FALSE(h.MapPlacement().Known);
    }
  // The scale as FLOAT, and tie points said to run past the file's end.
  Layout l;
  Builder b = MakePieces(W, H, 1, 16, 1, Values(1, 16), l);
  b.Set(33550, 11, {0x41200000, 0x41200000, 0});
  b.Set64(33922, 12, DoubleBits({0, 0, 0, 1, 1, 0}));
  TTIFFGraphic f;
  ASSERT_EQ(testing_support::LoadError(f, b.Build()), "");
  EXPECT_FALSE(f.MapPlacement().Known);
  Builder c = MakePieces(W, H, 1, 16, 1, Values(1, 16), l);
  c.Set64(33550, 12, DoubleBits({10, 10, 0}));
  c.Set64(33922, 12, DoubleBits({0, 0, 0, 1, 1, 0}));
  c.SetCount(33922, 1u << 30);
  TTIFFGraphic g;
  ASSERT_EQ(testing_support::LoadError(g, c.Build()), "");
  EXPECT_FALSE(g.MapPlacement().Known);
  EXPECT_EQ(g.Width(), int(W));
}
