// Colour and byte-order helpers: the fixed examples, then every 8-bit input (and many
// 16-bit ones) against the formulas written out plainly with the platform's MulDiv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv.h"
#include "support/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint16_t> w) {
  Bytes b;
  for (uint16_t v : w) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

// Runs an interleaved converter into a buffer larger than needed, prefilled, so
// writes beyond the expected pixels show.
Bytes Convert(TRowConverter f, const Bytes& src, uint8_t bits, int32_t count, size_t outSize) {
  Bytes out(outSize + 4, 0xEE);
  f(src.data(), out.data(), bits, count);
  return out;
}

Bytes Fill(Bytes b, size_t total) {
  b.resize(total + 4, 0xEE);
  return b;
}

TEST(ColorConv, ByteOrder) {
  Bytes w = {0x12, 0x34, 0x56, 0x78, 0x9A};
  ByteSwapWords(w.data(), 2);
  EXPECT_EQ(w, (Bytes{0x34, 0x12, 0x78, 0x56, 0x9A}));
  ByteSwapWords(w.data() + 1, 2);  // unaligned
  EXPECT_EQ(w, (Bytes{0x34, 0x78, 0x12, 0x9A, 0x56}));
  Bytes l = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteSwapLongs(l.data() + 1, 2);
  EXPECT_EQ(l, (Bytes{1, 5, 4, 3, 2, 9, 8, 7, 6}));
  EXPECT_EQ(ByteSwapLong(0x11223344u), 0x44332211u);
  Bytes same = l;
  ByteSwapWords(l.data(), 0);
  ByteSwapLongs(l.data(), -3);
  EXPECT_EQ(l, same);
}

TEST(ColorConv, InterleavedExamples) {
  struct Case {
    const char* name;
    TRowConverter f;
    Bytes src;
    uint8_t bits;
    int32_t count;
    Bytes expect;  // then 0xEE up to the buffer's end
    size_t outSize;
  };
  const std::vector<Case> cases = {
      {"narrow", Narrow16To8, Words({0x1234, 0xABCD}), 0, 2, {0x12, 0xAB}, 2},
      {"rgb 8", RgbToBgr, {1, 2, 3, 4, 5, 6, 7}, 8, 7, {3, 2, 1, 6, 5, 4}, 6},
      {"rgb 16", RgbToBgr, Words({0x1101, 0x2202, 0x3303}), 16, 3, {0x33, 0x22, 0x11}, 3},
      {"rgb 4 bits", RgbToBgr, {1, 2, 3}, 4, 3, {}, 3},
      {"rgb count 2", RgbToBgr, {1, 2, 3}, 8, 2, {}, 3},
      {"rgb count negative", RgbToBgr, {1, 2, 3}, 8, -3, {}, 3},
      {"rgba 8", RgbaToBgra, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 9, {3, 2, 1, 4, 7, 6, 5, 8}, 8},
      {"rgba 16", RgbaToBgra, Words({0x1101, 0x2202, 0x3303, 0x4404}), 16, 4, {0x33, 0x22, 0x11, 0x44}, 4},
      {"rgba 12 bits", RgbaToBgra, {1, 2, 3, 4}, 12, 4, {}, 4},
      {"cmyk white", CmykToBgr, {0, 0, 0, 0}, 8, 4, {255, 255, 255}, 3},
      {"cmyk black", CmykToBgr, {255, 255, 255, 255}, 8, 4, {0, 0, 0}, 3},
      {"cmyk cyan", CmykToBgr, {255, 0, 0, 0}, 8, 4, {255, 255, 0}, 3},
      {"cmyk yellow over grey", CmykToBgr, {0, 0, 255, 128}, 8, 4, {0, 127, 127}, 3},
      {"cmyk 16 cyan", CmykToBgr, Words({65535, 0, 0, 0}), 16, 4, {255, 255, 0}, 3},
      {"cmyk 16 black", CmykToBgr, Words({0, 0, 0, 65535}), 16, 4, {0, 0, 0}, 3},
      {"cmyk 1 bit", CmykToBgr, {1, 1, 1, 1}, 1, 4, {}, 3},
      {"lab black", LabToBgr, {0, 0, 0}, 0, 3, {0, 0, 0}, 3},
      {"lab white", LabToBgr, {255, 0, 0}, 16, 3, {255, 255, 255}, 3},
      {"lab leftover", LabToBgr, {255, 0, 0, 255, 0}, 8, 5, {255, 255, 255}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(c.f, c.src, c.bits, c.count, c.outSize), Fill(c.expect, c.outSize)) << c.name;
  }
}

TEST(ColorConv, PlanarMatchesInterleaved) {
  std::mt19937 rng(5);
  const int pixels = 1000;
  for (uint8_t bits : {8, 16}) {
    const size_t bps = bits / 8;
    Bytes inter(size_t(pixels) * 4 * bps);
    for (auto& b : inter) b = uint8_t(rng());
    // Split the interleaved samples into planes of the same width.
    auto planes = [&](int channels) {
      std::vector<Bytes> p(size_t(channels), Bytes(size_t(pixels) * bps));
      for (int i = 0; i < pixels; ++i)
        for (int ch = 0; ch < channels; ++ch)
          std::memcpy(&p[size_t(ch)][size_t(i) * bps], &inter[(size_t(i) * size_t(channels) + size_t(ch)) * bps], bps);
      return p;
    };
    const size_t out = size_t(pixels) * 3;
    auto p3 = planes(3);
    Bytes a(out + 4, 0xEE), b(out + 4, 0xEE);
    RgbToBgr(inter.data(), a.data(), bits, 3 * pixels);
    PlanarRgbToBgr(p3[0].data(), p3[1].data(), p3[2].data(), b.data(), bits, 3 * pixels);
    EXPECT_EQ(a, b) << "rgb " << int(bits);
    auto p4 = planes(4);
    a.assign(out + 4, 0xEE);
    b.assign(out + 4, 0xEE);
    CmykToBgr(inter.data(), a.data(), bits, 4 * pixels);
    PlanarCmykToBgr(p4[0].data(), p4[1].data(), p4[2].data(), p4[3].data(), b.data(), bits, 4 * pixels);
    EXPECT_EQ(a, b) << "cmyk " << int(bits);
    if (bits == 8) {
      a.assign(out + 4, 0xEE);
      b.assign(out + 4, 0xEE);
      LabToBgr(inter.data(), a.data(), 8, 3 * pixels);
      PlanarLabToBgr(p3[0].data(), p3[1].data(), p3[2].data(), b.data(), 8, 3 * pixels);
      EXPECT_EQ(a, b) << "lab";
    }
    Bytes none(8, 0xEE);
    PlanarRgbToBgr(p3[0].data(), p3[1].data(), p3[2].data(), none.data(), 24, 3);
    PlanarCmykToBgr(p4[0].data(), p4[1].data(), p4[2].data(), p4[3].data(), none.data(), 0, 4);
    PlanarRgbToBgr(p3[0].data(), p3[1].data(), p3[2].data(), none.data(), bits, 0);
    EXPECT_EQ(none, Bytes(8, 0xEE));
  }
}

uint8_t ClampRef(int v) { return uint8_t(std::min(255, std::max(0, v))); }

TEST(ColorConv, CmykEveryByteAndManyWordsAgainstMulDiv) {
  Bytes src, out(3 * 65536);
  for (int x = 0; x < 256; ++x)
    for (int k = 0; k < 256; ++k) src.insert(src.end(), {uint8_t(x), uint8_t(255 - x), uint8_t(x ^ 0x5A), uint8_t(k)});
  CmykToBgr(src.data(), out.data(), 8, int32_t(src.size()));
  for (size_t i = 0; i < 65536; ++i) {
    const int k = src[4 * i + 3];
    auto v = [&](int x) { return ClampRef(255 - (x - MulDiv(x, k, 255) + k)); };
    ASSERT_EQ(out[3 * i], v(src[4 * i + 2])) << i;
    ASSERT_EQ(out[3 * i + 1], v(src[4 * i + 1])) << i;
    ASSERT_EQ(out[3 * i + 2], v(src[4 * i])) << i;
  }
  std::mt19937 rng(2);
  std::vector<uint16_t> w;
  for (int i = 0; i < 200000; ++i) w.push_back(i < 16 ? uint16_t(i % 2 ? 65535 : 65535 - i) : uint16_t(rng()));
  Bytes wb(w.size() * 2);
  std::memcpy(wb.data(), w.data(), wb.size());
  out.assign(w.size() / 4 * 3, 0);
  CmykToBgr(wb.data(), out.data(), 16, int32_t(w.size()));
  for (size_t i = 0; i < w.size() / 4; ++i) {
    const int k = w[4 * i + 3];
    auto v = [&](int x) { return ClampRef(255 - ((x - MulDiv(x, k, 65535) + k) >> 8)); };
    ASSERT_EQ(out[3 * i], v(w[4 * i + 2])) << i;
    ASSERT_EQ(out[3 * i + 1], v(w[4 * i + 1])) << i;
    ASSERT_EQ(out[3 * i + 2], v(w[4 * i])) << i;
  }
}

TEST(ColorConv, Cmyk16RoundsLikeMulDivJustPastHalf) {
  // X x K + 32767 is a multiple of 65535 here: the quotient lies just past a half and
  // MulDiv rounds it up. A rounding constant one off, which random samples almost
  // never expose, changes each of these results by one.
  struct Pair {
    uint16_t x, k;
    uint8_t v;
  };
  const Pair pairs[] = {{2038, 63686, 7},   {3208, 32696, 122}, {5536, 12128, 191}, {6118, 59606, 21},
                        {7364, 6412, 205},  {14866, 45338, 61}, {24166, 26198, 97}, {32278, 37286, 56},
                        {43082, 52834, 17}, {49088, 49216, 16}, {52726, 62918, 2},  {63686, 2038, 7}};
  const size_t n = std::size(pairs);
  std::vector<uint16_t> inter, plane(n), black(n);
  for (size_t i = 0; i < n; ++i) {
    inter.insert(inter.end(), {pairs[i].x, pairs[i].x, pairs[i].x, pairs[i].k});
    plane[i] = pairs[i].x;
    black[i] = pairs[i].k;
    ASSERT_EQ(ClampRef(255 - ((pairs[i].x - MulDiv(pairs[i].x, pairs[i].k, 65535) + pairs[i].k) >> 8)), pairs[i].v);
  }
  // The whole row (a vector block and a tail), then each pixel on its own.
  std::vector<std::pair<size_t, size_t>> rows{{0, n}};
  for (size_t i = 0; i < n; ++i) rows.push_back({i, 1});
  for (const auto& [from, len] : rows) {
    for (bool planar : {false, true}) {
      Bytes out(3 * len, 0);
      if (planar) {
        PlanarCmykToBgr(&plane[from], &plane[from], &plane[from], &black[from], out.data(), 16, int32_t(4 * len));
      } else {
        CmykToBgr(&inter[4 * from], out.data(), 16, int32_t(4 * len));
      }
      for (size_t i = 0; i < len; ++i)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(out[3 * i + c], pairs[from + i].v) << "pair " << from + i;
    }
  }
}

// The L*a*b* conversion as written, one pixel at a time: L* a* b* relative to the
// D50 white, to XYZ, by the Bradford-adapted D50 matrix to linear sRGB, in single
// precision; clamped, through the sRGB curve, x 255, halves to even, in double.
void LabRef(uint8_t lb, uint8_t ab, uint8_t bb, uint8_t* d) {
  const float L = float(lb) * 100.0f / 255, a = int8_t(ab), b = int8_t(bb);
  const float epsilon = 216.0f / 24389, kappaInverse = 27.0f / 24389;
  const float fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  auto unfold = [&](float f) { return f * f * f > epsilon ? f * f * f : (116 * f - 16) * kappaInverse; };
  const float X = unfold(fx) * 0.96422f, Y = L > 8 ? fy * fy * fy : L * kappaInverse, Z = unfold(fz) * 0.82521f;
  auto encode = [](float linear) {
    const double c = std::clamp(double(linear), 0.0, 1.0);
    const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return uint8_t(std::nearbyint(255 * v));
  };
  d[0] = encode(0.0719453f * X - 0.2289914f * Y + 1.4052427f * Z);
  d[1] = encode(-0.9787684f * X + 1.9161415f * Y + 0.0334540f * Z);
  d[2] = encode(3.1338561f * X - 1.6168667f * Y - 0.4906146f * Z);
}

TEST(ColorConv, LabExamplesFromLittleCms) {
  // L byte, signed a and b, and the red, green, blue LittleCMS gives (Pillow's
  // ImageCms, Lab D50 to sRGB, evaluated without a precomputed table): saturated
  // colours that clip, greys, and the linear branches of x (a far negative) and z.
  struct Case {
    int l, a, b;
    uint8_t r, g, bl;
  };
  const Case cases[] = {{128, 72, -78, 178, 53, 255}, {200, -128, 127, 0, 240, 0}, {50, -28, 22, 0, 57, 11},
                        {20, -100, 0, 0, 51, 20},     {40, 0, 100, 62, 37, 0},     {255, 127, -128, 255, 117, 255},
                        {119, 0, 0, 111, 111, 111},   {10, 5, -5, 20, 11, 22},     {90, -60, -60, 0, 106, 180}};
  for (const Case& c : cases) {
    const Bytes src = {uint8_t(c.l), uint8_t(c.a), uint8_t(c.b)};
    Bytes out(3), ref(3);
    LabToBgr(src.data(), out.data(), 8, 3);
    LabRef(src[0], src[1], src[2], ref.data());
    EXPECT_EQ(out, (Bytes{c.bl, c.g, c.r})) << c.l << " " << c.a << " " << c.b;
    EXPECT_EQ(ref, out) << c.l << " " << c.a << " " << c.b;
  }
}

TEST(ColorConv, LabEveryLightnessAgainstTheFormulas) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  Bytes src, out, ref(3);
  for (int l = 0; l < 256; ++l) {
    src.clear();
    for (int a = 0; a < 256; ++a)
      for (int b = l % 3; b < 256; b += 3) src.insert(src.end(), {uint8_t(l), uint8_t(a), uint8_t(b)});
    out.assign(src.size(), 0);
    // Rows of 77 pixels: a whole piece of the eight-pixel path, a part piece, four
    // pixels of the four-pixel path and one of the plain one.
    const size_t row = l % 2 ? 77 * 3 : src.size();
    for (size_t at = 0; at < src.size(); at += row)
      LabToBgr(src.data() + at, out.data() + at, 8, int32_t(std::min(row, src.size() - at)));
    for (size_t i = 0; i < src.size() / 3; ++i) {
      LabRef(src[3 * i], src[3 * i + 1], src[3 * i + 2], ref.data());
      ASSERT_TRUE(std::equal(ref.begin(), ref.end(), out.begin() + long(3 * i)))
          << "L " << l << " a " << int(src[3 * i + 1]) << " b " << int(src[3 * i + 2]);
    }
  }
}

// LittleCMS through Pillow's ImageCms (Lab D50 to sRGB), when a Python with Pillow is
// installed. Evaluated exactly (no precomputed table: flag 256, NOTPRECALC) it
// agrees on every grey, and over the cube by a mean of 0.0034 and at most 1 per
// channel; its default transform interpolates a table and differs from the exact
// conversion by a mean of 0.3 and greys by up to 2.
TEST(ColorConv, LabAgreesWithLittleCms) {
  std::string python;
  for (const char* p : {"python3", "/usr/bin/python3"})
    if (python.empty() && std::system((std::string(p) + " -c 'from PIL import ImageCms' >/dev/null 2>&1").c_str()) == 0)
      python = p;
  if (python.empty()) GTEST_SKIP() << "no Python with Pillow's ImageCms";
  testing_support::TempDir dir;
  // Every grey, then the cube in steps of 3.
  Bytes src;
  for (int l = 0; l < 256; ++l) src.insert(src.end(), {uint8_t(l), 0, 0});
  for (int l = 0; l < 256; l += 3)
    for (int a = 0; a < 256; a += 3)
      for (int b = 0; b < 256; b += 3) src.insert(src.end(), {uint8_t(l), uint8_t(a), uint8_t(b)});
  const size_t pixels = src.size() / 3;
  testing_support::WriteFileBytes(dir.file("lab.raw"), src);  // Pillow's raw "LAB" takes signed a, b
  testing_support::WriteFileBytes(dir.file("cms.py"), [] {
    const std::string script = R"(import sys
from PIL import Image, ImageCms
data = open(sys.argv[1], "rb").read()
im = Image.frombytes("LAB", (len(data) // 3, 1), data)
t = ImageCms.buildTransform(ImageCms.createProfile("LAB"), ImageCms.createProfile("sRGB"), "LAB", "RGB", flags=256)
open(sys.argv[2], "wb").write(ImageCms.applyTransform(im, t).tobytes())
)";
    return Bytes(script.begin(), script.end());
  }());
  const std::string command =
      python + " '" + dir.file("cms.py") + "' '" + dir.file("lab.raw") + "' '" + dir.file("rgb.raw") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const Bytes cms = testing_support::ReadFileBytes(dir.file("rgb.raw"));
  ASSERT_EQ(cms.size(), src.size());
  Bytes ours(src.size());
  LabToBgr(src.data(), ours.data(), 8, int32_t(src.size()));
  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int(ours[3 * i + 2 - size_t(c)]) - int(cms[3 * i + size_t(c)]));
      if (i < 256) { ASSERT_EQ(d, 0) << "grey L " << i << " channel " << c; }
      sum += d;
      worst = std::max(worst, d);
    }
  EXPECT_LT(sum / double(3 * pixels), 0.01);
  EXPECT_LE(worst, 1);
}

TEST(ColorConv, VectorPathsAndTailsMatchTheFormulas) {
  // Rows of every length up to 40 pixels (whole vector blocks, tails and both), at
  // odd addresses, with leftover samples: each pixel against the plain formulas,
  // interleaved and planar, and nothing written past the row.
  std::mt19937 rng(17);
  auto ink8 = [](int x, int k) { return ClampRef(255 - (x - MulDiv(x, k, 255) + k)); };
  auto ink16 = [](int x, int k) { return ClampRef(255 - ((x - MulDiv(x, k, 65535) + k) >> 8)); };
  for (int trial = 0; trial < 600; ++trial) {
    const int n = trial % 41;
    const size_t off = size_t(trial / 41 % 3);
    const uint8_t bits = trial % 2 ? 16 : 8;
    const size_t bps = bits / 8;
    std::vector<Bytes> planes(4, Bytes(off + size_t(n) * 2 + 1));
    for (Bytes& p : planes)
      for (auto& b : p) b = uint8_t(rng());
    if (trial % 5 == 0) std::fill(planes[3].begin(), planes[3].end(), uint8_t(0xFF));  // full black
    auto sample = [&](int ch, int i) {
      const uint8_t* q = planes[size_t(ch)].data() + off + size_t(i) * bps;
      return bits == 8 ? int(q[0]) : int(q[0] | q[1] << 8);
    };
    auto interleave = [&](int channels) {
      Bytes v(off + size_t(n) * size_t(channels) * bps + 8);
      for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
          std::memcpy(&v[off + (size_t(i) * size_t(channels) + size_t(ch)) * bps],
                      planes[size_t(ch)].data() + off + size_t(i) * bps, bps);
      return v;
    };
    const size_t used = off + 3 * size_t(n);
    auto check = [&](const Bytes& out, const char* what, auto expected) {
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out[off + 3 * size_t(i) + size_t(c)], expected(i, c))
              << what << " " << int(bits) << "-bit, " << n << " pixels at +" << off << ", pixel " << i;
      ASSERT_TRUE(std::all_of(out.begin(), out.begin() + long(off), [](uint8_t b) { return b == 0xEE; })) << what;
      ASSERT_TRUE(std::all_of(out.begin() + long(used), out.end(), [](uint8_t b) { return b == 0xEE; })) << what;
    };
    auto cmyk = [&](int i, int c) {
      const int x = sample(2 - c, i), k = sample(3, i);
      return bits == 8 ? ink8(x, k) : ink16(x, k);
    };
    const uint8_t* p[4] = {planes[0].data() + off, planes[1].data() + off, planes[2].data() + off,
                           planes[3].data() + off};
    Bytes out(used + 20, 0xEE);
    const Bytes cmykRow = interleave(4);
    CmykToBgr(cmykRow.data() + off, out.data() + off, bits, 4 * n + trial % 4);
    check(out, "cmyk", cmyk);
    out.assign(used + 20, 0xEE);
    PlanarCmykToBgr(p[0], p[1], p[2], p[3], out.data() + off, bits, 4 * n + trial % 4);
    check(out, "planar cmyk", cmyk);
    auto rgb = [&](int i, int c) { return uint8_t(bits == 8 ? sample(2 - c, i) : sample(2 - c, i) >> 8); };
    out.assign(used + 20, 0xEE);
    const Bytes rgbRow = interleave(3);
    RgbToBgr(rgbRow.data() + off, out.data() + off, bits, 3 * n + trial % 3);
    check(out, "rgb", rgb);
    out.assign(used + 20, 0xEE);
    PlanarRgbToBgr(p[0], p[1], p[2], out.data() + off, bits, 3 * n + trial % 3);
    check(out, "planar rgb", rgb);
    if (bits == 8) {
      auto lab = [&](int i, int c) {
        uint8_t ref[3];
        LabRef(uint8_t(sample(0, i)), uint8_t(sample(1, i)), uint8_t(sample(2, i)), ref);
        return ref[c];
      };
      out.assign(used + 20, 0xEE);
      LabToBgr(rgbRow.data() + off, out.data() + off, 8, 3 * n + trial % 3);
      check(out, "lab", lab);
      out.assign(used + 20, 0xEE);
      PlanarLabToBgr(p[0], p[1], p[2], out.data() + off, 8, 3 * n + trial % 3);
      check(out, "planar lab", lab);
    }
  }
}

TEST(ColorConv, UndoPredictor) {
  Bytes g = {10, 1, 1, 1, 99};
  UndoPredictorGray(g.data(), 3);
  EXPECT_EQ(g, (Bytes{10, 11, 12, 13, 99}));
  g = {200, 100};
  UndoPredictorGray(g.data(), 1);
  EXPECT_EQ(g, (Bytes{200, 44}));
  Bytes rgb = {10, 20, 250, 1, 2, 10, 1, 2, 10, 7};
  UndoPredictorRgb(rgb.data(), 2);
  EXPECT_EQ(rgb, (Bytes{10, 20, 250, 11, 22, 4, 12, 24, 14, 7}));
  // Byte-wise sums with wrap in every channel, against a plain loop.
  std::mt19937 rng(8);
  Bytes row(4 * 300 + 3);
  for (auto& b : row) b = uint8_t(rng());
  Bytes expect = row;
  for (size_t i = 0; i < 4 * 299; ++i) expect[i + 4] = uint8_t(expect[i + 4] + expect[i]);
  UndoPredictorRgba(row.data(), 299);
  EXPECT_EQ(row, expect);
  // One pixel wide, or less: untouched.
  Bytes one = {5, 6, 7, 8};
  UndoPredictorGray(one.data(), 0);
  UndoPredictorRgb(one.data(), 0);
  UndoPredictorRgba(one.data(), -1);
  EXPECT_EQ(one, (Bytes{5, 6, 7, 8}));
}

}  // namespace
