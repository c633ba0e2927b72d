// The deep-samples sink: conversions from every sample order, the limits it keeps,
// its bounds, and the load flag that alone makes a graphic keep samples.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/imageformats.h"
#include "platform/deepsamples.h"
#include "platform/exceptions.h"
#include "platform/image.h"
#include "support/testing.h"

using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {
std::vector<uint16_t> RowOf(const TDeepSamples& S, int Channel, int Y) {
  const uint16_t* r = S.Row(Channel, Y);
  return std::vector<uint16_t>(r, r + S.Width());
}

std::vector<uint8_t> Host16(std::initializer_list<uint16_t> V) {
  std::vector<uint8_t> b(2 * V.size());
  std::memcpy(b.data(), std::data(V), b.size());
  return b;
}

std::vector<uint8_t> Host32(std::initializer_list<int32_t> V) {
  std::vector<uint8_t> b(4 * V.size());
  std::memcpy(b.data(), std::data(V), b.size());
  return b;
}

// A bitmap whose "reader" hands its row values to the sink, as the readers do.
class TDeepTestGraphic : public TBitmap {
public:
  int Bits = 16;
  bool SignedSamples = false;
  void LoadFromStream(TStream&) override {
    ReleaseImage();
    SetPixelFormat(TPixelFormat::pf8bit);
    SetSize(3, 2);
    if (TDeepSamples* deep = KeepDeepSamples(1, Bits, SignedSamples)) {
      const uint8_t row[6] = {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF};
      for (int y = 0; y < 2; ++y) deep->Put(0, y, 0, 3, row, TSampleOrder::BigEndian16);
    }
  }
};
}  // namespace

// Every order and kind into one channel: unsigned values as they are and held
// to the maximum, signed ones sign-extended from their width, 32-bit values
// held to the range of their bits, one sample taken every Step.
TEST(DeepSamples, PutConvertsEachOrderAndKind) {
  struct Case {
    const char* Name;
    TSampleOrder Order;
    int Bits;
    bool Signed;
    uint32_t Maximum;
    int Step;
    std::vector<uint8_t> Source;
    std::vector<int32_t> Expected;
  };
  const std::vector<Case> cases = {
      {"bytes", TSampleOrder::Byte, 8, false, 0, 1, {0, 200, 255}, {0, 200, 255}},
      {"signed bytes", TSampleOrder::Byte, 8, true, 0, 1, {0x00, 0x7F, 0x80, 0xFF}, {0, 127, -128, -1}},
      {"signed bytes into 12-bit planes", TSampleOrder::Byte, 12, true, 0, 1, {0x7F, 0x80, 0xFF}, {127, -128, -1}},
      {"big-endian", TSampleOrder::BigEndian16, 16, false, 0, 1, {0x12, 0x34, 0xFF, 0xFF}, {0x1234, 65535}},
      {"little-endian", TSampleOrder::LittleEndian16, 16, false, 0, 1, {0x34, 0x12, 0x00, 0x80}, {0x1234, 32768}},
      {"12 bits held to 4095",
       TSampleOrder::BigEndian16,
       12,
       false,
       0,
       1,
       {0x0F, 0xFF, 0x10, 0x00, 0xFF, 0xFF},
       {4095, 4095, 4095}},
      {"a declared maximum", TSampleOrder::BigEndian16, 16, false, 1000, 1, {0x03, 0xE8, 0x03, 0xE9}, {1000, 1000}},
      {"signed 16",
       TSampleOrder::BigEndian16,
       16,
       true,
       0,
       1,
       {0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF},
       {-32768, 32767, -1}},
      {"signed 12 from host words",
       TSampleOrder::Host16,
       12,
       true,
       0,
       1,
       Host16({0x800, 0x7FF, 0xFFF}),
       {-2048, 2047, -1}},
      {"unsigned 32-bit", TSampleOrder::Host32, 12, false, 0, 1, Host32({-5, 100, 5000}), {0, 100, 4095}},
      {"signed 32-bit", TSampleOrder::Host32, 16, true, 0, 1, Host32({-40000, 40000, -3}), {-32768, 32767, -3}},
      {"every third byte", TSampleOrder::Byte, 8, false, 0, 3, {1, 9, 9, 2, 9, 9, 3, 9, 9}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int n = int(c.Expected.size());
    TDeepSamples s(n + 1, 2, 1, c.Bits, c.Signed, c.Maximum);
    s.Put(0, 1, 1, n, c.Source.data(), c.Order, c.Step);
    for (int x = 0; x < n; ++x) EXPECT_EQ(s.Value(0, x + 1, 1), c.Expected[size_t(x)]) << x;
    EXPECT_EQ(s.Value(0, 0, 1), 0);  // outside the run: still zero
    EXPECT_EQ(RowOf(s, 0, 0), std::vector<uint16_t>(size_t(n + 1), 0));
  }
}

// Interleaved pixels: RGBA keeps red, green and blue, grey and alpha the grey.
TEST(DeepSamples, PutPixelsTakesTheFirstChannels) {
  TDeepSamples rgb(2, 1, 3, 16, false, 0);
  const uint8_t rgba[16] = {0, 1, 0, 2, 0, 3, 0, 4, 1, 1, 1, 2, 1, 3, 1, 4};
  rgb.PutPixels(0, 0, 2, rgba, TSampleOrder::BigEndian16, 4);
  EXPECT_EQ(RowOf(rgb, 0, 0), (std::vector<uint16_t>{1, 0x101}));
  EXPECT_EQ(RowOf(rgb, 1, 0), (std::vector<uint16_t>{2, 0x102}));
  EXPECT_EQ(RowOf(rgb, 2, 0), (std::vector<uint16_t>{3, 0x103}));
  // Every other column, as an interlaced pass gives them.
  TDeepSamples pass(5, 1, 3, 16, false, 0);
  pass.PutPixels(0, 1, 2, rgba, TSampleOrder::BigEndian16, 4, 3);
  EXPECT_EQ(RowOf(pass, 0, 0), (std::vector<uint16_t>{0, 1, 0, 0, 0x101}));
  EXPECT_EQ(RowOf(pass, 2, 0), (std::vector<uint16_t>{0, 3, 0, 0, 0x103}));
  TDeepSamples grey(3, 1, 1, 8, true, 0);
  const uint8_t greyAlpha[6] = {0xFE, 7, 5, 7, 0x80, 7};
  grey.PutPixels(0, 0, 3, greyAlpha, TSampleOrder::Byte, 2);
  EXPECT_EQ(grey.Value(0, 0, 0), -2);
  EXPECT_EQ(grey.Value(0, 1, 0), 5);
  EXPECT_EQ(grey.Value(0, 2, 0), -128);
}

// Writes outside the planes raise and change nothing; impossible shapes are refused.
TEST(DeepSamples, BoundsAndShapes) {
  TDeepSamples s(4, 2, 3, 16, false, 0);
  const uint8_t src[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Bad {
    int Channel, Y, X, Count, Step, ColumnStep;
  };
  for (const Bad& b :
       {Bad{3, 0, 0, 1, 1, 1}, Bad{-1, 0, 0, 1, 1, 1}, Bad{0, 2, 0, 1, 1, 1}, Bad{0, -1, 0, 1, 1, 1},
        Bad{0, 0, 3, 2, 1, 1}, Bad{0, 0, -1, 1, 1, 1}, Bad{0, 0, 0, -1, 1, 1}, Bad{0, 0, 0, 5, 1, 1},
        Bad{0, 0, 0, 2, 0, 1}, Bad{0, 0, 1, 2, 1, 3}, Bad{0, 0, 0, 2, 1, 0}, Bad{0, 0, 0, 2, 1, INT32_MAX}}) {
    SCOPED_TRACE(::testing::Message() << b.Channel << " " << b.Y << " " << b.X << " " << b.Count << " " << b.Step << " "
                                      << b.ColumnStep);
    try {
      s.Put(b.Channel, b.Y, b.X, b.Count, src, TSampleOrder::Host16, b.Step, b.ColumnStep);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), "Indice ligne hors limites"); }
  }
  EXPECT_THROW(s.PutPixels(0, 0, 1, src, TSampleOrder::Host16, 2), EInvalidGraphic);  // 3 channels, 2 a pixel
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(RowOf(s, c, y), std::vector<uint16_t>(4, 0));
  EXPECT_THROW(s.Row(0, 2), EInvalidGraphic);
  EXPECT_THROW(s.Value(0, 4, 0), EInvalidGraphic);

  EXPECT_THROW(TDeepSamples(2, 2, 2, 16, false, 0), EInvalidGraphic);
  EXPECT_THROW(TDeepSamples(2, 2, 1, 7, false, 0), EInvalidGraphic);
  EXPECT_THROW(TDeepSamples(2, 2, 1, 17, false, 0), EInvalidGraphic);
  EXPECT_THROW(TDeepSamples(-1, 2, 1, 16, false, 0), EInvalidGraphic);
  TDeepSamples empty(0, 5, 3, 16, false, 0);
  EXPECT_EQ(empty.Width(), 0);
  // The maximum: at most what the bits hold, and none for signed samples.
  EXPECT_EQ(TDeepSamples(1, 1, 1, 12, false, 0).Maximum(), 4095u);
  EXPECT_EQ(TDeepSamples(1, 1, 1, 12, false, 99999).Maximum(), 4095u);
  EXPECT_EQ(TDeepSamples(1, 1, 1, 16, false, 1000).Maximum(), 1000u);
}

// Samples are kept only when the load was asked to; what the file holds is told
// either way, and a later load without deep samples drops the earlier ones.
TEST(DeepSamples, KeptOnlyWhenTheLoadAsks) {
  TMemoryStream none;
  TDeepTestGraphic plain;
  plain.LoadFromStream(none);
  EXPECT_EQ(plain.DeepSamples(), nullptr);
  EXPECT_TRUE(plain.FileSamples().Deep);
  EXPECT_EQ(plain.FileSamples().Bits, 16);

  TDeepTestGraphic kept;
  kept.SignedSamples = true;
  kept.SetKeepSamples(true);
  kept.LoadFromStream(none);
  ASSERT_NE(kept.DeepSamples(), nullptr);
  EXPECT_EQ(kept.DeepSamples()->Width(), 3);
  EXPECT_EQ(kept.DeepSamples()->Height(), 2);
  EXPECT_EQ(kept.DeepSamples()->Value(0, 0, 1), 256);
  EXPECT_EQ(kept.DeepSamples()->Value(0, 2, 1), -1);
  EXPECT_TRUE(kept.FileSamples().Signed);
  kept.ReleaseImage();
  EXPECT_EQ(kept.DeepSamples(), nullptr);
  EXPECT_EQ(kept.FileSamples().Bits, 0);
  EXPECT_FALSE(kept.FileSamples().Deep);

  // Through the load the window and the exports use: a 16-bit greymap.
  TempDir dir;
  const std::string pgm = "P5\n2 1\n65535\n\x12\x34\xff\xfe";
  WriteFileBytes(dir.file("g.pgm"), std::vector<uint8_t>(pgm.begin(), pgm.end()));
  std::unique_ptr<TGraphic> window = LoadPictureFile(dir.file("g.pgm"));
  EXPECT_EQ(window->DeepSamples(), nullptr);
  EXPECT_TRUE(window->FileSamples().Deep);
  std::unique_ptr<TGraphic> deep = LoadPictureFile(dir.file("g.pgm"), nullptr, true);
  ASSERT_NE(deep->DeepSamples(), nullptr);
  EXPECT_EQ(deep->DeepSamples()->Value(0, 0, 0), 0x1234);
  EXPECT_EQ(deep->DeepSamples()->Value(0, 1, 0), 0xFFFE);
}
