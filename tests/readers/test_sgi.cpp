#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/readers/sgi.h"
#include "load_checks.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using testing_support::CorpusDir;
using testing_support::Digest;
using testing_support::LoadError;
using testing_support::Pixels;
using testing_support::PutU16BE;
using testing_support::PutU32BE;
using testing_support::ReadFileBytes;
using testing_support::RgbBytes;

namespace {

constexpr const char* kNotSGI = "Not a valid sgi, bw or rgb(a) image.";

// Samples of one channel, file row 0 (the bottom row) first, Width x Height values.
using Plane = std::vector<uint16_t>;

std::vector<uint8_t> Header(int storage, int bpc, int w, int h, int z) {
  std::vector<uint8_t> d;
  PutU16BE(d, 474);
  d.push_back(uint8_t(storage));
  d.push_back(uint8_t(bpc));
  PutU16BE(d, 3);
  PutU16BE(d, uint16_t(w));
  PutU16BE(d, uint16_t(h));
  PutU16BE(d, uint16_t(z));
  d.resize(512, 0);
  return d;
}

void PutSample(std::vector<uint8_t>& d, uint16_t v, int bpc) {
  if (bpc == 2) PutU16BE(d, v);
  else d.push_back(uint8_t(v));
}

std::vector<uint8_t> Verbatim(int bpc, int w, int h, const std::vector<Plane>& planes) {
  std::vector<uint8_t> d = Header(0, bpc, w, h, int(planes.size()));
  for (const Plane& p : planes)
    for (uint16_t v : p) PutSample(d, v, bpc);
  return d;
}

// Run-length rows: a run packet for each stretch of equal samples, literals
// otherwise. Rows are stored from the last channel back to the first, so that
// the tables, not the order, locate them.
std::vector<uint8_t> RunLength(int bpc, int w, int h, const std::vector<Plane>& planes) {
  int z = int(planes.size());
  std::vector<uint8_t> d = Header(1, bpc, w, h, z);
  std::vector<uint32_t> offsets(size_t(h * z)), lengths(size_t(h * z));
  std::vector<uint8_t> data;
  uint32_t base = 512 + 8 * uint32_t(h * z);
  for (int k = z - 1; k >= 0; --k)
    for (int r = 0; r < h; ++r) {
      size_t start = data.size();
      const uint16_t* s = planes[size_t(k)].data() + r * w;
      int x = 0;
      while (x < w) {
        int run = 1;
        while (x + run < w && run < 127 && s[x + run] == s[x]) ++run;
        if (run >= 2) {
          PutSample(data, uint16_t(run), bpc);
          PutSample(data, s[x], bpc);
        } else {
          int lit = 1;
          while (x + lit < w && lit < 127 && s[x + lit] != s[x + lit - 1]) ++lit;
          run = lit;
          PutSample(data, uint16_t(0x80 | lit), bpc);
          for (int i = 0; i < lit; ++i) PutSample(data, s[x + i], bpc);
        }
        x += run;
      }
      PutSample(data, 0, bpc);
      offsets[size_t(r + k * h)] = base + uint32_t(start);
      lengths[size_t(r + k * h)] = uint32_t(data.size() - start);
    }
  for (uint32_t o : offsets) PutU32BE(d, o);
  for (uint32_t l : lengths) PutU32BE(d, l);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

TColor Gray(uint8_t v) { return RGBColor(v, v, v); }

}  // namespace

TEST(SGIReader, ChannelsDepthsAndStorage) {
  for (bool rle : {false, true}) {
    for (int bpc : {1, 2}) {
      SCOPED_TRACE(std::string(rle ? "rle" : "verbatim") + " bpc " + std::to_string(bpc));
      // 16-bit samples become their high byte: 0x1234 gives 0x12.
      auto s = [bpc](uint8_t v) { return bpc == 2 ? uint16_t(v << 8 | 0x34) : uint16_t(v); };
      auto build = [&](const std::vector<Plane>& p, int w, int h) {
        return rle ? RunLength(bpc, w, h, p) : Verbatim(bpc, w, h, p);
      };
      {
        // Grey, 3 x 2: file row 0 is the bottom row.
        TSGIGraphic g;
        ASSERT_EQ(LoadError(g, build({{s(1), s(1), s(0x12), s(7), s(8), s(9)}}, 3, 2)), "");
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(Pixels(g), (std::vector<TColor>{Gray(7), Gray(8), Gray(9), Gray(1), Gray(1), Gray(0x12)}));
      }
      {
        // Grey plus alpha is read as grey from channel 0.
        TSGIGraphic g;
        ASSERT_EQ(LoadError(g, build({{s(5), s(6)}, {s(200), s(201)}}, 2, 1)), "");
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(Pixels(g), (std::vector<TColor>{Gray(5), Gray(6)}));
      }
      {
        TSGIGraphic g;
        ASSERT_EQ(
            LoadError(
                g, build({{s(1), s(2), s(3), s(4)}, {s(10), s(20), s(30), s(40)}, {s(100), s(100), s(100), s(101)}}, 2,
                         2)),
            "");
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(Pixels(g), (std::vector<TColor>{RGBColor(3, 30, 100), RGBColor(4, 40, 101), RGBColor(1, 10, 100),
                                                  RGBColor(2, 20, 100)}));
      }
      {
        TSGIGraphic g;
        ASSERT_EQ(LoadError(g, build({{s(1), s(2)}, {s(3), s(4)}, {s(5), s(6)}, {s(7), s(255)}}, 1, 2)), "");
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
        const uint8_t* top = g.ScanLine(0);
        EXPECT_EQ(std::vector<uint8_t>(top, top + 4), (std::vector<uint8_t>{6, 4, 2, 255}));
        const uint8_t* bottom = g.ScanLine(1);
        EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 4), (std::vector<uint8_t>{5, 3, 1, 7}));
      }
    }
  }
}

// Two-byte samples are kept whole when the load asks, picture row 0 from the
// last file row; grey plus alpha keeps the grey, RGBA red, green and blue. The
// 8-bit picture is the same either way; one-byte files keep nothing.
TEST(SGIReader, DeepSamplesKeptWhole) {
  const Plane red = {0x0102, 0xFFFF, 0x8000, 0x00FF}, green = {1, 2, 3, 4}, blue = {0xAAAA, 0, 0x7FFF, 9};
  const Plane alpha = {0xFFFF, 0, 0, 0xFFFF};
  struct Case {
    const char* Name;
    std::vector<Plane> Planes;
    int Kept;
  };
  const std::vector<Case> cases = {{"grey", {red}, 1},
                                   {"grey and alpha", {red, alpha}, 1},
                                   {"rgb", {red, green, blue}, 3},
                                   {"rgba", {red, green, blue, alpha}, 3}};
  for (bool rle : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (rle ? " rle" : " verbatim"));
      const std::vector<uint8_t> file = rle ? RunLength(2, 2, 2, c.Planes) : Verbatim(2, 2, 2, c.Planes);
      TSGIGraphic plain, kept;
      kept.SetKeepSamples(true);
      ASSERT_EQ(LoadError(plain, file), "");
      ASSERT_EQ(LoadError(kept, file), "");
      EXPECT_EQ(RgbBytes(kept), RgbBytes(plain));
      EXPECT_EQ(plain.DeepSamples(), nullptr);
      EXPECT_EQ(kept.FileSamples().Bits, 16);
      EXPECT_TRUE(kept.FileSamples().Deep);
      const TDeepSamples* deep = kept.DeepSamples();
      ASSERT_NE(deep, nullptr);
      ASSERT_EQ(deep->Channels(), c.Kept);
      for (int k = 0; k < c.Kept; ++k) {
        const Plane& p = c.Planes[size_t(k)];
        // File row 0 is the bottom row.
        EXPECT_EQ(std::vector<uint16_t>(deep->Row(k, 0), deep->Row(k, 0) + 2), (Plane{p[2], p[3]})) << k;
        EXPECT_EQ(std::vector<uint16_t>(deep->Row(k, 1), deep->Row(k, 1) + 2), (Plane{p[0], p[1]})) << k;
      }
    }
  }
  {
    // A verbatim file cut inside the last sample: what is missing reads 0, as in the picture.
    std::vector<uint8_t> file = Verbatim(2, 2, 2, {{0x1111, 0x2222, 0x3333, 0x4444}});
    file.resize(file.size() - 1);
    TSGIGraphic g;
    g.SetKeepSamples(true);
    ASSERT_EQ(LoadError(g, file), "");
    ASSERT_NE(g.DeepSamples(), nullptr);
    EXPECT_EQ(g.DeepSamples()->Value(0, 0, 0), 0x3333);
    EXPECT_EQ(g.DeepSamples()->Value(0, 1, 0), 0);
    EXPECT_EQ(g.DeepSamples()->Value(0, 0, 1), 0x1111);
    EXPECT_EQ(Pixels(g)[1], Gray(0));
  }
  TSGIGraphic narrow;
  narrow.SetKeepSamples(true);
  ASSERT_EQ(LoadError(narrow, Verbatim(1, 2, 1, {{1, 2}})), "");
  EXPECT_EQ(narrow.DeepSamples(), nullptr);
  EXPECT_EQ(narrow.FileSamples().Bits, 8);
  EXPECT_FALSE(narrow.FileSamples().Deep);
}

TEST(SGIReader, VerbatimPlanesAtTheirOffsets) {
  // 2 x 2 RGB, 1 byte: red at 512, green at 516, blue at 520.
  std::vector<uint8_t> d = Header(0, 1, 2, 2, 3);
  for (int i = 0; i < 12; ++i) d.push_back(uint8_t(i + 1));
  TSGIGraphic g;
  ASSERT_EQ(LoadError(g, d), "");
  EXPECT_EQ(g.PixelColor(0, 1), RGBColor(1, 5, 9));
  EXPECT_EQ(g.PixelColor(1, 0), RGBColor(4, 8, 12));
  // Storage values other than 1 are verbatim; a load starts at the stream's position.
  std::vector<uint8_t> e = {0xEE, 0xEE, 0xEE};
  d[2] = 7;
  e.insert(e.end(), d.begin(), d.end());
  TMemoryStream s(e);
  s.SetPosition(3);
  TSGIGraphic h;
  h.LoadFromStream(s);
  EXPECT_EQ(Pixels(h), Pixels(g));
}

TEST(SGIReader, RejectedHeadersAndTheBitmapAfterwards) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> good = Verbatim(1, 1, 1, {{9}});
  std::vector<uint8_t> d = good;
  d[0] = 0xDA;
  d[1] = 0x01;
  cases.push_back({"magic little-endian", d, kNotSGI});
  cases.push_back({"empty", {}, kNotSGI});
  for (uint8_t bpc : {0, 3, 4, 255}) {
    d = good;
    d[3] = bpc;
    cases.push_back({"bpc", d, kNotSGI});
  }
  cases.push_back({"too large", Header(0, 1, 65535, 65535, 1), "Image trop grande (65535 x 65535)"});
  for (const Case& c : cases) {
    TSGIGraphic g;
    g.SetSize(4, 4);
    EXPECT_EQ(LoadError(g, c.file), c.message) << c.what;
    EXPECT_TRUE(g.Empty()) << c.what;  // the old picture is released first
  }
}

TEST(SGIReader, ShortAndHostileFilesLoadWithDefinedPixels) {
  {
    // A verbatim RGB file cut inside the green plane: what is missing is 0.
    std::vector<uint8_t> d = Verbatim(1, 2, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
    d.resize(512 + 4 + 3);
    TSGIGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    EXPECT_EQ(Pixels(g),
              (std::vector<TColor>{RGBColor(3, 7, 0), RGBColor(4, 0, 0), RGBColor(1, 5, 0), RGBColor(2, 6, 0)}));
  }
  {
    // Tables pointing outside the file, lengths beyond it and beyond a row's
    // worst case, a table cut short: nothing read outside the file, no error.
    std::vector<uint8_t> d = RunLength(1, 3, 2, {{1, 1, 1, 2, 2, 2}, {3, 3, 3, 4, 4, 4}, {5, 5, 5, 6, 6, 6}});
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put32(512 + 4 * 0, 0xFFFFFFF0);       // red row 0: offset beyond the file
    put32(512 + 24 + 4 * 1, 0x7FFFFFFF);  // red row 1: length beyond the file
    put32(512 + 24 + 4 * 2, 0xFFFFFFFF);  // green row 0: length beyond everything
    TSGIGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    EXPECT_EQ(Pixels(g), (std::vector<TColor>{RGBColor(2, 4, 6), RGBColor(2, 4, 6), RGBColor(2, 4, 6),
                                              RGBColor(0, 3, 5), RGBColor(0, 3, 5), RGBColor(0, 3, 5)}));
    d.resize(512 + 10);
    TSGIGraphic h;
    ASSERT_EQ(LoadError(h, d), "");
    EXPECT_EQ(h.Width(), 3);
    EXPECT_EQ(h.PixelColor(2, 1), clBlack);
  }
  {
    // Many channels declared, a ZSIZE of 0: grey from channel 0.
    std::vector<uint8_t> d = Verbatim(1, 2, 1, {{10, 20}});
    d[10] = 0xFF, d[11] = 0xFF;
    TSGIGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    EXPECT_EQ(Pixels(g), (std::vector<TColor>{Gray(10), Gray(20)}));
    d[10] = d[11] = 0;
    TSGIGraphic h;
    ASSERT_EQ(LoadError(h, d), "");
    EXPECT_EQ(Pixels(h), (std::vector<TColor>{Gray(10), Gray(20)}));
    std::vector<uint8_t> r = RunLength(1, 2, 1, {{10, 20}});
    r[10] = r[11] = 0;
    TSGIGraphic k;
    ASSERT_EQ(LoadError(k, r), "");
    EXPECT_EQ(Pixels(k), (std::vector<TColor>{Gray(10), Gray(20)}));
  }
  {
    // Empty pictures, with and without rows in the tables.
    for (auto d : {Header(1, 2, 0, 100, 3), Header(1, 1, 5, 0, 3), Header(0, 1, 5, 0, 1)}) {
      TSGIGraphic g;
      ASSERT_EQ(LoadError(g, d), "");
      EXPECT_TRUE(g.Empty());
    }
  }
}

TEST(SGIReader, CorpusMatchesReferences) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    const char* rgb;    // digest of the red, green, blue bytes (Pillow or ImageMagick)
    const char* alpha;  // digest of the alpha bytes, "" when there is no alpha
  };
  const Case cases[] = {
      {"SGI_rle.rgb", "492f38d4ee9c0edd", ""},
      {"hopper.bw", "4a87642eed522141", ""},
      {"hopper.rgb", "89ad6facc1400a0f", ""},
      {"hopper.sgi", "89ad6facc1400a0f", ""},
      {"hopper16.rgb", "89ad6facc1400a0f", ""},
      {"input.sgi", "780cdb0573271a48", ""},
      {"rgb24alpharle.sgi", "8fd3cf68b77c87c2", "04ab9baf191dff6d"},
      {"rgb24rle.sgi", "f5a891b1a43ccacb", ""},
      {"rgb8.sgi", "b0dbc7be0daec247", ""},
      {"rgb8a.sgi", "b0dbc7be0daec247", ""},
      {"rgb8rle.sgi", "b0dbc7be0daec247", ""},
      {"transparent.sgi", "9133ec52555c94d7", "2bf6692f0a50326a"},
  };
  for (const Case& c : cases) {
    TSGIGraphic g;
    ASSERT_EQ(LoadError(g, ReadFileBytes((*corpus / "sgi" / c.file).string())), "") << c.file;
    EXPECT_EQ(Digest(RgbBytes(g)), c.rgb) << c.file;
    if (*c.alpha) {
      std::vector<uint8_t> alpha;
      for (int y = 0; y < g.Height(); ++y)
        for (int x = 0; x < g.Width(); ++x) alpha.push_back(g.ScanLine(y)[4 * x + 3]);
      EXPECT_EQ(Digest(alpha), c.alpha) << c.file;
    }
  }
  // Damaged files that both references refuse: a file that ends early, or whose
  // rows point outside it, is not an error here; it loads at its declared size
  // with zero samples where data is missing.
  const std::pair<const char*, std::pair<int, int>> damaged[] = {
      {"crash-465703f71a0f0094873a3e0e82c9f798161171b8.sgi", {640, 480}},
      {"crash-754d9c7ec485ffb76a90eeaab191ef69a2a3a3cd.sgi", {1, 1}},
      {"ossfuzz-5730089102868480.sgi", {1, 2045}},
  };
  for (const auto& [file, size] : damaged) {
    TSGIGraphic g;
    ASSERT_EQ(LoadError(g, ReadFileBytes((*corpus / "sgi" / file).string())), "") << file;
    EXPECT_EQ(g.Width(), size.first) << file;
    EXPECT_EQ(g.Height(), size.second) << file;
  }
}

namespace {

// Files of every channel count and sample size, verbatim and run-length, 301
// pixels wide (rows padded) and high enough for several bands of rows; hostile
// copies of the run-length ones: rows sharing their data, offsets beyond the
// file, a file cut in half.
const std::vector<std::pair<std::string, std::vector<uint8_t>>>& BandFiles() {
  static const auto files = [] {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (int z : {1, 2, 3, 4})
      for (int bpc : {1, 2})
        for (bool rle : {false, true}) {
          const int w = 301;
          const int stride = z == 4 ? 1204 : z == 3 ? 904 : 304;
          const int h = 3 * (256 << 10) / stride + 3;
          std::vector<Plane> planes(size_t(z), Plane(size_t(w) * h));
          uint32_t n = uint32_t(z * 10 + bpc);
          for (Plane& p : planes)
            for (size_t i = 0; i < p.size(); ++i) {
              n = n * 1664525u + 1013904223u;
              const uint16_t v = (n >> 28) < 6 ? uint16_t(n >> 12) : uint16_t(i / 53 * 257);
              p[i] = bpc == 2 ? v : uint16_t(v & 0xFF);
            }
          const std::string name = "z " + std::to_string(z) + " bpc " + std::to_string(bpc) + (rle ? " rle" : "");
          std::vector<uint8_t> d = rle ? RunLength(bpc, w, h, planes) : Verbatim(bpc, w, h, planes);
          out.emplace_back(name, d);
          if (!rle) continue;
          auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
          };
          const size_t entries = size_t(h) * size_t(z);
          std::vector<uint8_t> e = d;
          for (size_t i = 0; i < entries; i += 3) {
            std::copy_n(d.begin() + 512, 4, e.begin() + 512 + 4 * i);  // row 0's data
            if (i % 7 == 0) put32(e, 512 + 4 * i, 0xFFFFFF00u);
          }
          out.emplace_back(name + " hostile tables", e);
          d.resize(d.size() / 2);
          out.emplace_back(name + " cut in half", d);
        }
    return out;
  }();
  return files;
}

}  // namespace

TEST(SGIReader, ThreadCountsChangeNothing) {
  for (const auto& [name, file] : BandFiles()) {
    load_checks::ExpectSameForThreadCounts<TSGIGraphic>(file, name);
    // Two-byte samples kept beside the picture, each band its own rows of them.
    if (name.find("16") != std::string::npos || name.find("bpc 2") != std::string::npos)
      load_checks::ExpectSameForThreadCounts<TSGIGraphic>(file, name + " kept", true);
  }
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  for (const auto& entry : std::filesystem::directory_iterator(*corpus / "sgi"))
    load_checks::ExpectSameForThreadCounts<TSGIGraphic>(ReadFileBytes(entry.path().string()),
                                                        entry.path().filename().string());
}

TEST(SGIReader, RowsAreToldFromTheTopToTheHeight) {
  for (const auto& [name, file] : BandFiles())
    for (int threads : {1, 2, 7}) load_checks::ExpectRowsToldInOrder<TSGIGraphic>(file, threads, name, threads == 1);
}

TEST(SGIReader, ABandFailingInTheMiddleGivesTheSerialMessage) {
  for (const auto& [name, file] : BandFiles())
    load_checks::ExpectWatcherFailureForThreadCounts<TSGIGraphic>(file, name);
}
