#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "imaging/readers/rla.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "rla_builder.h"
#include "support/testing.h"

using namespace testing_support;
using rla_fixture::TRLABuilder;
using rla_fixture::WidePlanes;

namespace {

using TChannel = std::vector<uint8_t>;

// Channel c of stored row r, pixel x: distinct values, with runs.
uint8_t Sample(int c, int r, int x) { return static_cast<uint8_t>(x < 3 ? 40 * c + 10 * r : 200 + c + r + x); }

TRLABuilder Picture(int width, int storedRows, int channels) {
  TRLABuilder b;
  b.Left = 10;
  b.Right = static_cast<int16_t>(10 + width - 1);
  for (int r = 0; r < storedRows; ++r) {
    std::vector<TChannel> row;
    for (int c = 0; c < channels; ++c) {
      TChannel ch;
      for (int x = 0; x < width; ++x) ch.push_back(Sample(c, r, x));
      row.push_back(ch);
    }
    b.Rows.push_back(row);
  }
  return b;
}

// The bytes of pixel x of scan line y.
std::vector<uint8_t> PixelBytes(const TBitmap& g, int x, int y) {
  const int n = g.BitsPerPixel() / 8;
  const uint8_t* p = g.ScanLine(y) + n * x;
  return {p, p + n};
}

}  // namespace

TEST(RLAReader, RowOrderChannelsAndMatte) {
  struct Case {
    const char* name;
    int16_t bottom, top;
    int16_t colour, matte;
    int channelsStored;  // runs written per row
    int alphaFrom;       // stored channel that becomes the fourth byte, -1 for none
  };
  const Case cases[] = {
      {"bottom row first", 0, 2, 3, 0, 3, -1},
      {"top row first", 2, 0, 3, 0, 3, -1},
      {"matte", 0, 2, 3, 1, 4, 3},
      {"four colour channels", 0, 2, 4, 0, 4, -1},
      {"four colour channels and matte", 2, 0, 4, 1, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRLABuilder b = Picture(7, 3, c.channelsStored);
    b.Bottom = c.bottom;
    b.Top = c.top;
    b.ColourChannels = c.colour;
    b.MatteChannels = c.matte;
    TRLAGraphic g;
    Load(g, b.Bytes());
    ASSERT_EQ(g.Width(), 7);
    ASSERT_EQ(g.Height(), 3);
    EXPECT_EQ(g.PixelFormat(), c.matte ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    for (int r = 0; r < 3; ++r) {
      const int line = c.bottom < c.top ? 2 - r : r;
      for (int x = 0; x < 7; ++x) {
        std::vector<uint8_t> want = {Sample(2, r, x), Sample(1, r, x), Sample(0, r, x)};
        if (c.alphaFrom >= 0) want.push_back(Sample(c.alphaFrom, r, x));
        EXPECT_EQ(PixelBytes(g, x, line), want) << "row " << r << " x " << x;
      }
    }
  }
}

TEST(RLAReader, ReadsInPlaceInsideALargerStream) {
  TRLABuilder b = Picture(5, 4, 3);
  b.Bottom = 0;
  b.Top = 3;
  TRLAGraphic plain, embedded;
  Load(plain, b.Bytes());
  Load(embedded, b.Bytes(333), 333);
  ASSERT_EQ(embedded.Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelBytes(embedded, x, y), PixelBytes(plain, x, y));
}

// Wide channels: high-byte plane, low-byte plane, the top 8 bits of the depth kept.
TEST(RLAReader, WideChannelsKeepTheirTopBits) {
  struct Case {
    uint16_t bits;
    std::vector<uint16_t> samples;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {10, {0, 3, 4, 512, 1023, 1023, 1023}, {0, 0, 1, 128, 255, 255, 255}},
      {12, {4095, 16, 15, 2048, 2048, 2048, 1}, {255, 1, 0, 128, 128, 128, 0}},
      {16, {0xFFFF, 0x1234, 0x00FF, 0x8000, 0x8000, 0x8000, 0x0100}, {255, 0x12, 0, 0x80, 0x80, 0x80, 1}},
      {9, {511, 2, 0xFFFF, 0x200, 1, 256, 0}, {255, 1, 255, 255, 0, 128, 0}},  // values past the depth: 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TRLABuilder b;
    b.Right = 6;
    b.MatteChannels = 1;
    b.ChannelBits = c.bits;
    b.MatteBits = c.bits;
    std::vector<uint16_t> reversed(c.samples.rbegin(), c.samples.rend());
    b.Rows.push_back({WidePlanes(c.samples), WidePlanes(reversed), WidePlanes(c.samples), WidePlanes(reversed)});
    TRLAGraphic g;
    Load(g, b.Bytes());
    ASSERT_EQ(g.Width(), 7);
    for (int x = 0; x < 7; ++x) {
      const uint8_t v = c.want[static_cast<size_t>(x)], w = c.want[static_cast<size_t>(6 - x)];
      EXPECT_EQ(PixelBytes(g, x, 0), (std::vector<uint8_t>{v, w, v, w})) << x;
    }
  }
  // An 8-bit matte beside 16-bit colour channels, and a matte depth left 0.
  TRLABuilder mixed;
  mixed.Right = 1;
  mixed.MatteChannels = 1;
  mixed.ChannelBits = 16;
  mixed.MatteBits = 8;
  mixed.Rows.push_back(
      {WidePlanes({0x1000, 0x2000}), WidePlanes({0x3000, 0x4000}), WidePlanes({0x5000, 0x6000}), {7, 9}});
  TRLAGraphic g;
  Load(g, mixed.Bytes());
  EXPECT_EQ(PixelBytes(g, 1, 0), (std::vector<uint8_t>{0x60, 0x40, 0x20, 9}));
  mixed.MatteBits = 0;
  mixed.Rows[0][3] = WidePlanes({0x0700, 0x0900});
  Load(g, mixed.Bytes());
  EXPECT_EQ(PixelBytes(g, 1, 0), (std::vector<uint8_t>{0x60, 0x40, 0x20, 9}));
}

// Colour samples of 9 to 16 bits are kept whole when the load asks, values past
// the depth held to its top, the stored rows in picture order; the fourth colour
// channel and the matte are not kept, 8-bit files keep nothing, and the 8-bit
// picture is the same either way.
TEST(RLAReader, DeepSamplesOfTheColourChannels) {
  for (uint16_t bits : {uint16_t(8), uint16_t(9), uint16_t(12), uint16_t(16)}) {
    SCOPED_TRACE(bits);
    const uint16_t top = uint16_t((1u << bits) - 1);
    const std::vector<std::vector<uint16_t>> rows[2] = {
        {{1, 2, 0xFFFF}, {top, 0, 5}, {7, 8, 9}, {0xAAAA, 0xAAAA, 0xAAAA}, {0x1111, 0x2222, 0x3333}},
        {{10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {0, 0, 0}, {0, 0, 0}}};
    TRLABuilder b;
    b.Right = 2;
    b.Bottom = 0;
    b.Top = 1;  // bottom up: stored row 0 is the bottom row
    b.ColourChannels = 4;
    b.MatteChannels = 1;
    b.ChannelBits = bits;
    b.MatteBits = bits;
    for (const auto& row : rows) {
      std::vector<TChannel> stored;
      for (const auto& channel : row) {
        if (bits > 8) stored.push_back(WidePlanes(channel));
        else stored.push_back(TChannel(channel.begin(), channel.end()));
      }
      b.Rows.push_back(stored);
    }
    TRLAGraphic plain, kept;
    kept.SetKeepSamples(true);
    Load(plain, b.Bytes());
    Load(kept, b.Bytes());
    EXPECT_EQ(RgbBytes(kept), RgbBytes(plain));
    EXPECT_EQ(plain.DeepSamples(), nullptr);
    EXPECT_EQ(kept.FileSamples().Bits, bits);
    const TDeepSamples* deep = kept.DeepSamples();
    if (bits == 8) {
      EXPECT_EQ(deep, nullptr);
      EXPECT_FALSE(kept.FileSamples().Deep);
      continue;
    }
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(deep->Channels(), 3);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 3; ++x)
          EXPECT_EQ(deep->Value(c, x, 1 - r), std::min<int>(rows[r][size_t(c)][size_t(x)], top)) << r << c << x;
  }
}

TEST(RLAReader, FailuresAndTheBitmapLeftBehind) {
  const TRLABuilder good = [] {
    TRLABuilder b = Picture(4, 3, 4);
    b.Top = 2;
    b.MatteChannels = 1;
    return b;
  }();
  struct Case {
    const char* name;
    std::function<void(TRLABuilder&)> change;
    std::string message;
    bool sized;  // the size was set before the failure
  };
  const Case cases[] = {
      {"two colour channels", [](TRLABuilder& b) { b.ColourChannels = 2; }, "RLA: image must be RGB(A).", false},
      {"five colour channels", [](TRLABuilder& b) { b.ColourChannels = 5; }, "RLA: image must be RGB(A).", false},
      {"negative channel count", [](TRLABuilder& b) { b.ColourChannels = -3; }, "RLA: image must be RGB(A).", false},
      {"width zero", [](TRLABuilder& b) { b.Right = static_cast<int16_t>(b.Left - 1); }, "RLA: invalid image.", false},
      {"right left of left", [](TRLABuilder& b) { b.Left = 100, b.Right = -100; }, "RLA: invalid image.", false},
      {"0-bit channels", [](TRLABuilder& b) { b.ChannelBits = 0; }, "RLA: invalid image.", false},
      {"7-bit channels", [](TRLABuilder& b) { b.ChannelBits = 7; }, "RLA: invalid image.", false},
      {"17-bit channels", [](TRLABuilder& b) { b.ChannelBits = 17; }, "RLA: invalid image.", false},
      {"32-bit matte", [](TRLABuilder& b) { b.MatteBits = 32; }, "RLA: invalid image.", false},
      {"too large", [](TRLABuilder& b) { b.Left = -32768, b.Right = 32767, b.Bottom = -32768, b.Top = 32767; },
       "Image trop grande (65536 x 65536)", false},
      // Runs longer than twice the row: the packed-run buffer would overflow.
      {"overlong run",
       [](TRLABuilder& b) {
         b.RawRows.assign(3, {0x00, 0x09, 0xF8, 1, 2, 3, 4, 5, 6, 7, 8});
       },
       "RLA: invalid image.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRLABuilder b = good;
    c.change(b);
    TRLAGraphic g;
    Load(g, good.Bytes());
    ASSERT_FALSE(g.Empty());
    EXPECT_EQ(Failure(g, b.Bytes()), c.message);
    EXPECT_EQ(g.Empty(), !c.sized);
    if (!c.sized) {
      EXPECT_EQ(g.Height(), 0);  // nothing allocated
    }
  }

  // A short file fails on the read; rows decoded before stay, the rest is white.
  const std::vector<uint8_t> bytes = good.Bytes();
  TRLAGraphic g;
  EXPECT_EQ(Failure(g, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 739)), "EReadError");
  EXPECT_TRUE(g.Empty());
  // Too short for its offset table: refused before the picture is allocated.
  EXPECT_EQ(Failure(g, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 745)), "EReadError");
  EXPECT_TRUE(g.Empty());
  TRLABuilder huge = good;
  huge.Right = 32766;
  huge.Top = 32766;
  std::vector<uint8_t> hugeBytes = huge.Bytes();
  hugeBytes.resize(740 + 4 * 1000);
  EXPECT_EQ(Failure(g, hugeBytes), "EReadError");
  EXPECT_TRUE(g.Empty());
  EXPECT_EQ(Failure(g, std::vector<uint8_t>(bytes.end() - 5, bytes.end()) /* not even a header */), "EReadError");
  EXPECT_EQ(Failure(g, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3)), "EReadError");
  ASSERT_EQ(g.Height(), 3);
  EXPECT_EQ(PixelBytes(g, 3, 2),
            (std::vector<uint8_t>{Sample(2, 0, 3), Sample(1, 0, 3), Sample(0, 0, 3), Sample(3, 0, 3)}));
  EXPECT_EQ(PixelBytes(g, 3, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
}

// Real files: pixels as OpenImageIO reads them (its 16-bit output brought back to the
// file's depth), each sample narrowed to its top 8 bits.
TEST(RLAReader, CorpusMatchesReference) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    int bytesPerPixel;
    const char* digest;  // FNV-1a of red, green, blue (and matte) bytes, rows top down
  };
  const Case cases[] = {
      {"rla/ginsu_rgb_nc8.rla", 3, "a7ca87b4f4e63446"},     {"rla/ginsu_rgb_nc10.rla", 3, "1279a4d22c0e412e"},
      {"rla/ginsu_rgb_nc16.rla", 3, "987e24a9d93eb7ea"},    {"rla/ginsu_rgba_nc8.rla", 4, "87df516d9a81595b"},
      {"rla/imgmake_rgba_nc8.rla", 4, "87df516d9a81595b"},  {"rla/imgmake_rgba_nc10.rla", 4, "d2656cbe4f7ea0dd"},
      {"rla/imgmake_rgba_nc16.rla", 4, "e980a23fb605b515"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = *corpus / c.file;
    if (!std::filesystem::exists(path)) continue;
    TRLAGraphic g;
    g.LoadFromFile(path.string());
    ASSERT_EQ(g.Width(), 512);
    ASSERT_EQ(g.Height(), 512);
    ASSERT_EQ(g.BitsPerPixel(), 8 * c.bytesPerPixel);
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 512; ++y) {
      const uint8_t* p = g.ScanLine(y);
      for (int x = 0; x < 512; ++x, p += c.bytesPerPixel) {
        rgba.insert(rgba.end(), {p[2], p[1], p[0]});
        if (c.bytesPerPixel == 4) rgba.push_back(p[3]);
      }
    }
    EXPECT_EQ(Digest(rgba), c.digest);
  }
  // Fuzzed headers with one and two colour channels.
  for (const char* broken : {"rla/crash1.rla", "rla/crash2.rla"}) {
    const auto path = *corpus / broken;
    if (!std::filesystem::exists(path)) continue;
    TRLAGraphic g;
    try {
      g.LoadFromFile(path.string());
      ADD_FAILURE() << broken << " loaded";
    } catch (const Exception& e) { EXPECT_EQ(e.Message(), "RLA: image must be RGB(A).") << broken; }
    EXPECT_TRUE(g.Empty());
  }
}

TEST(RLAReader, OpensThroughThePictureByBothExtensions) {
  TRLABuilder b = Picture(2, 2, 3);
  b.Top = 1;
  TempDir dir;
  for (const char* name : {"a.rla", "B.RPF", "c.Rla"}) {
    WriteFileBytes(dir.file(name), b.Bytes());
    TPicture picture;
    picture.LoadFromFile(dir.file(name));
    EXPECT_NE(dynamic_cast<TRLAGraphic*>(picture.Graphic()), nullptr) << name;
    EXPECT_EQ(picture.Width(), 2) << name;
  }
}

// Damaged files: every load ends in a picture or in an exception, never outside its
// buffers (the sanitizer build checks that), and the bitmap stays usable.
TEST(RLAReader, SurvivesDamagedFiles) {
  TRLABuilder b = Picture(9, 6, 4);
  b.Top = 5;
  b.MatteChannels = 1;
  const std::vector<uint8_t> good = b.Bytes();
  uint32_t seed = 2024;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> bad = good;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      // Half the edits hit the fields that are read: window, counts, depths, offsets.
      const size_t zones[] = {8, 10, 12, 14, 20, 22, 658, 662, 740, 744, 748};
      size_t at = next() % 2 ? zones[next() % 11] + next() % 2 : next() % bad.size();
      bad[at] = static_cast<uint8_t>(next());
    }
    if (next() % 5 == 0) bad.resize(next() % bad.size());
    TRLAGraphic g;
    try {
      Load(g, bad);
    } catch (const Exception&) {}
    if (!g.Empty()) {
      EXPECT_LE(int64_t{g.Width()} * g.Height(), MaxBitmapPixels());
      (void)g.PixelColor(g.Width() - 1, g.Height() - 1);
    }
  }
}
