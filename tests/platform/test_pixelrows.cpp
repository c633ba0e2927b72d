// Pixel values as colours and the row splits: every vector path against the plain
// loops and the per-pixel read, at every row length and start that reaches the
// vector loops' edges.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/graphics.h"
#include "platform/pixelrows.h"

namespace {

struct TChannelCase {
  unsigned Value;
  uint8_t Wide;
};

// 5- and 6-bit channels widen by bit replication: the largest value reads 255.
const TChannelCase kFive[] = {{0, 0}, {1, 8}, {15, 123}, {16, 132}, {30, 247}, {31, 255}};
const TChannelCase kSix[] = {{0, 0}, {1, 4}, {31, 125}, {32, 130}, {62, 251}, {63, 255}};

void FillRow(TBitmap& b, TPixelFormat Format, const std::vector<uint16_t>& Values) {
  b.SetPixelFormat(Format);
  b.SetSize(int(Values.size()), 1);
  for (size_t i = 0; i < Values.size(); ++i) {
    b.ScanLine(0)[2 * i] = uint8_t(Values[i]);
    b.ScanLine(0)[2 * i + 1] = uint8_t(Values[i] >> 8);
  }
}

// A split under test; each runs from odd pixels of a random row into planes that
// start at odd addresses and are guarded on both sides.
struct TSplitCase {
  const char* Name;
  int BytesPerPixel;
  void (*Split)(const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*, TRowCode);
};

const TColor kTwoColours[256] = {RGBColor(10, 20, 30), RGBColor(200, 150, 100)};

}  // namespace

// Each value in each channel in turn, the other channels holding other values, so
// a channel read from the wrong bits shows.
TEST(PixelRows, SixteenBitChannelsWidenByBitReplication) {
  for (bool six : {false, true}) {
    SCOPED_TRACE(six ? "5-6-5" : "5-5-5");
    const TChannelCase* green = six ? kSix : kFive;
    std::vector<uint16_t> values;
    std::vector<TColor> expected;
    for (size_t i = 0; i < 6; ++i) {
      const size_t j = 5 - i;  // red and blue run the other way from green
      const unsigned r = kFive[i].Value, g = green[j].Value, b = kFive[(i + 2) % 6].Value;
      values.push_back(uint16_t(six ? (r << 11) | (g << 5) | b : (r << 10) | (g << 5) | b));
      expected.push_back(RGBColor(kFive[i].Wide, green[j].Wide, kFive[(i + 2) % 6].Wide));
    }
    if (!six) {  // 5-5-5 ignores the top bit
      values.insert(values.end(), {0xFFFF, 0x8000});
      expected.insert(expected.end(), {clWhite, clBlack});
    }
    TBitmap bitmap;
    FillRow(bitmap, six ? TPixelFormat::pf16bit : TPixelFormat::pf15bit, values);
    const size_t n = values.size();
    std::vector<uint8_t> r(n), g(n), b(n);
    bitmap.Canvas().ReadRowRGB(0, 0, int(n), r.data(), g.data(), b.data());
    for (size_t x = 0; x < n; ++x) {
      EXPECT_EQ(bitmap.Canvas().Pixel(int(x), 0), expected[x]) << "pixel " << x;
      EXPECT_EQ(RGBColor(r[x], g[x], b[x]), expected[x]) << "row read, pixel " << x;
      EXPECT_EQ(six ? Color565(values[x]) : Color555(values[x]), expected[x]) << "value " << x;
    }
  }
}

// All 65536 values: the vector path, the plain loop and the per-pixel formula agree,
// and the formula is bit replication of each channel.
TEST(PixelRows, SixteenBitSplitsAgreeOnEveryValue) {
  std::vector<uint8_t> row(2 * 65536);
  for (unsigned v = 0; v < 65536; ++v) row[2 * v] = uint8_t(v), row[2 * v + 1] = uint8_t(v >> 8);
  auto widen = [](unsigned c, int bits) { return uint8_t((c << (8 - bits)) | (c >> (2 * bits - 8))); };
  for (bool six : {false, true}) {
    SCOPED_TRACE(six ? "5-6-5" : "5-5-5");
    auto split = six ? Split565 : Split555;
    std::vector<uint8_t> r[2], g[2], b[2];
    const TRowCode codes[2] = {TRowCode::Fastest, TRowCode::Plain};
    for (int k = 0; k < 2; ++k) {
      r[k].resize(65536), g[k].resize(65536), b[k].resize(65536);
      split(row.data(), 65536, r[k].data(), g[k].data(), b[k].data(), codes[k]);
    }
    EXPECT_EQ(r[0], r[1]);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(b[0], b[1]);
    for (unsigned v = 0; v < 65536; ++v) {
      const TColor c = six ? Color565(v) : Color555(v);
      const TColor want = six ? RGBColor(widen(v >> 11, 5), widen((v >> 5) & 63, 6), widen(v & 31, 5))
                              : RGBColor(widen((v >> 10) & 31, 5), widen((v >> 5) & 31, 5), widen(v & 31, 5));
      ASSERT_EQ(c, want) << v;
      ASSERT_EQ(RGBColor(r[0][v], g[0][v], b[0][v]), c) << v;
    }
  }
}

TEST(PixelRows, VectorPathsMatchThePlainLoopsAtEveryLengthAndStart) {
  const TSplitCase cases[] = {
      {"24-bit", 3, SplitBgr24}, {"32-bit", 4, SplitBgr32}, {"5-5-5", 2, Split555}, {"5-6-5", 2, Split565}};
  std::vector<uint8_t> row(4 * 128);
  uint32_t seed = 99;
  for (uint8_t& v : row) v = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  constexpr uint8_t kGuard = 0xA5;
  for (const TSplitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int x = 1; x < 16; x += 2)
      for (int count = 0; count <= 40; ++count) {
        std::vector<uint8_t> out[2];
        const TRowCode codes[2] = {TRowCode::Fastest, TRowCode::Plain};
        for (int k = 0; k < 2; ++k) {
          out[k].assign(3 * 48 + 1, kGuard);
          uint8_t* base = out[k].data() + 1;  // odd addresses
          c.Split(row.data() + size_t(c.BytesPerPixel * x), count, base, base + 48, base + 96, codes[k]);
        }
        ASSERT_EQ(out[0], out[1]) << "start " << x << " count " << count;
        for (int plane = 0; plane < 3; ++plane)
          for (int i = count; i < 48; ++i)
            ASSERT_EQ(out[0][size_t(1 + 48 * plane + i)], kGuard) << "written past the count: " << count;
        ASSERT_EQ(out[0][0], kGuard);
      }
  }
  // 1-bit rows through their colour table: from every start, against the plain loop.
  for (int x = 0; x < 16; ++x)
    for (int count = 0; count <= 40; ++count) {
      std::vector<uint8_t> out[2];
      const TRowCode codes[2] = {TRowCode::Fastest, TRowCode::Plain};
      for (int k = 0; k < 2; ++k) {
        out[k].assign(3 * 48 + 1, kGuard);
        uint8_t* base = out[k].data() + 1;
        SplitIndexed(1, kTwoColours, row.data(), x, count, base, base + 48, base + 96, codes[k]);
      }
      ASSERT_EQ(out[0], out[1]) << "1-bit start " << x << " count " << count;
      for (int i = 0; i < count; ++i) {
        const int bit = (row[size_t((x + i) / 8)] >> (7 - (x + i) % 8)) & 1;
        ASSERT_EQ(RGBColor(out[0][size_t(1 + i)], out[0][size_t(49 + i)], out[0][size_t(97 + i)]), kTwoColours[bit]);
      }
    }
}

// The canvas's row read of a 15- or 16-bit picture from odd columns, every length
// up to 40, against its pixel read.
TEST(PixelRows, CanvasRowReadsOfSixteenBitPicturesMatchPixelReads) {
  for (TPixelFormat f : {TPixelFormat::pf15bit, TPixelFormat::pf16bit}) {
    SCOPED_TRACE(int(f));
    std::vector<uint16_t> values(81);
    uint32_t seed = 7;
    for (uint16_t& v : values) v = uint16_t((seed = seed * 1103515245 + 12345) >> 15);
    values[3] = 0xFFFF, values[4] = 0;
    TBitmap b;
    FillRow(b, f, values);
    for (int x = 1; x < 41; x += 2)
      for (int count = 0; count <= 40; ++count) {
        std::vector<uint8_t> r(size_t(count) + 1), g(r.size()), bl(r.size());
        b.Canvas().ReadRowRGB(0, x, count, r.data() + 1, g.data() + 1, bl.data() + 1);
        for (int i = 0; i < count; ++i)
          ASSERT_EQ(RGBColor(r[size_t(i + 1)], g[size_t(i + 1)], bl[size_t(i + 1)]), b.Canvas().Pixel(x + i, 0))
              << "start " << x << " count " << count << " pixel " << i;
      }
  }
}
