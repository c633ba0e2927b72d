#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/readers/psd.h"
#include "load_checks.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using testing_support::CorpusDir;
using testing_support::Digest;
using testing_support::LoadError;
using testing_support::PackBits;
using testing_support::Pixels;
using testing_support::PutU16BE;
using testing_support::PutU32BE;
using testing_support::ReadFileBytes;
using testing_support::RgbBytes;

namespace {

constexpr const char* kNotPSD = "Not a valid psd file.";
constexpr const char* kUnsupported = "PSD: unsupported colour mode or depth.";
constexpr const char* kReadError = "Erreur de lecture du flux";

enum { Bitmap = 0, Grey = 1, Indexed = 2, RGB = 3, CMYK = 4, Multichannel = 7, Duotone = 8, Lab = 9 };

// A Photoshop file; each plane holds Rows rows of stored bytes (big-endian samples).
struct PsdFile {
  int mode = RGB;
  int depth = 8;
  int width = 2;
  int height = 2;
  int compression = 0;
  int version = 1;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint8_t> modeData;
  std::vector<uint8_t> resources = {'8', 'B', 'I', 'M', 0, 0};
  std::vector<uint8_t> layers = {0, 0, 0, 0, 0, 0, 0, 0};
  int channels = -1;        // -1: the number of planes
  bool customData = false;  // data: what follows the compression field, as it stands
  std::vector<uint8_t> data;
};

std::vector<uint8_t> BuildPSD(const PsdFile& s) {
  std::vector<uint8_t> d = {'8', 'B', 'P', 'S'};
  PutU16BE(d, uint16_t(s.version));
  d.resize(12, 0);
  PutU16BE(d, uint16_t(s.channels >= 0 ? s.channels : int(s.planes.size())));
  PutU32BE(d, uint32_t(s.height));
  PutU32BE(d, uint32_t(s.width));
  PutU16BE(d, uint16_t(s.depth));
  PutU16BE(d, uint16_t(s.mode));
  PutU32BE(d, uint32_t(s.modeData.size()));
  d.insert(d.end(), s.modeData.begin(), s.modeData.end());
  PutU32BE(d, uint32_t(s.resources.size()));
  d.insert(d.end(), s.resources.begin(), s.resources.end());
  if (s.version == 2) PutU32BE(d, 0);
  PutU32BE(d, uint32_t(s.layers.size()));
  d.insert(d.end(), s.layers.begin(), s.layers.end());
  PutU16BE(d, uint16_t(s.compression));
  if (s.customData) {
    d.insert(d.end(), s.data.begin(), s.data.end());
    return d;
  }
  if (s.compression != 1) {
    for (const auto& p : s.planes) d.insert(d.end(), p.begin(), p.end());
    return d;
  }
  std::vector<uint8_t> counts, data;
  for (const auto& p : s.planes) {
    size_t rowLen = s.height ? p.size() / size_t(s.height) : 0;
    for (int y = 0; y < s.height; ++y) {
      std::vector<uint8_t> row = PackBits(p.data() + rowLen * size_t(y), rowLen);
      if (s.version == 2) PutU32BE(counts, uint32_t(row.size()));
      else PutU16BE(counts, uint16_t(row.size()));
      data.insert(data.end(), row.begin(), row.end());
    }
  }
  d.insert(d.end(), counts.begin(), counts.end());
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

std::vector<uint8_t> Words(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> d;
  for (uint16_t x : v) PutU16BE(d, x);
  return d;
}

TColor Gray(uint8_t v) { return RGBColor(v, v, v); }

}  // namespace

TEST(PSDReader, PaletteModesRawAndPacked) {
  for (int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    {
      // Greyscale and duotone: a grey ramp; the alpha plane after it is not used.
      for (int mode : {Grey, Duotone}) {
        PsdFile s;
        s.mode = mode;
        s.compression = compression;
        s.width = 3;
        s.planes = {{0, 128, 255, 7, 7, 7}, {9, 9, 9, 9, 9, 9}};
        if (mode == Duotone) s.modeData.assign(524, 0x11);
        TPSDGraphic g;
        ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
        EXPECT_EQ(Pixels(g), (std::vector<TColor>{Gray(0), Gray(128), Gray(255), Gray(7), Gray(7), Gray(7)}));
        EXPECT_EQ(g.Palette()->Count(), 256);
      }
    }
    {
      // Indexed: entry i takes bytes i, 256 + i and 512 + i of the colour mode data.
      PsdFile s;
      s.mode = Indexed;
      s.compression = compression;
      s.modeData.resize(768);
      for (int i = 0; i < 256; ++i) {
        s.modeData[size_t(i)] = uint8_t(i);
        s.modeData[size_t(256 + i)] = uint8_t(255 - i);
        s.modeData[size_t(512 + i)] = uint8_t(i / 2);
      }
      s.planes = {{0, 10, 200, 255}};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
      EXPECT_EQ(g.ScanLine(1)[0], 200);
      EXPECT_EQ(Pixels(g), (std::vector<TColor>{RGBColor(0, 255, 0), RGBColor(10, 245, 5), RGBColor(200, 55, 100),
                                                RGBColor(255, 0, 127)}));
      EXPECT_EQ(g.IndexedPalette[512 + 20], 10);
    }
    {
      // Bitmap mode, 10 wide: 2 bytes a row, 1 is black.
      PsdFile s;
      s.mode = Bitmap;
      s.depth = 1;
      s.compression = compression;
      s.width = 10;
      s.planes = {{0x80, 0x40, 0x00, 0xC0}};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit);
      EXPECT_EQ(g.PixelColor(0, 0), clBlack);
      EXPECT_EQ(g.PixelColor(1, 0), clWhite);
      EXPECT_EQ(g.PixelColor(9, 0), clBlack);
      EXPECT_EQ(g.PixelColor(8, 1), clBlack);
      EXPECT_EQ(g.PixelColor(0, 1), clWhite);
    }
    {
      // 16-bit greyscale: the high byte of each sample.
      PsdFile s;
      s.mode = Grey;
      s.depth = 16;
      s.compression = compression;
      s.planes = {Words({0x1234, 0xFF00, 0x00FF, 0x8080})};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
      EXPECT_EQ(Pixels(g), (std::vector<TColor>{Gray(0x12), Gray(0xFF), Gray(0), Gray(0x80)}));
    }
  }
}

TEST(PSDReader, PlanarModesRawAndPacked) {
  for (int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    {
      // RGB with alpha and a spot channel: the extra planes are ignored.
      PsdFile s;
      s.compression = compression;
      s.planes = {{1, 2, 3, 4}, {10, 20, 30, 40}, {100, 110, 120, 130}, {0, 0, 0, 0}, {5, 5, 5, 5}};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
      EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
      EXPECT_EQ(Pixels(g), (std::vector<TColor>{RGBColor(1, 10, 100), RGBColor(2, 20, 110), RGBColor(3, 30, 120),
                                                RGBColor(4, 40, 130)}));
    }
    {
      // 16-bit RGB: high bytes, whether rows are packed or not.
      PsdFile s;
      s.compression = compression;
      s.depth = 16;
      s.width = 3;
      s.height = 1;
      s.planes = {Words({0x1234, 0xFFFF, 0x0000}), Words({0x5678, 0x0101, 0x0000}), Words({0x9ABC, 0x0000, 0x0000})};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
      EXPECT_EQ(Pixels(g),
                (std::vector<TColor>{RGBColor(0x12, 0x56, 0x9A), RGBColor(0xFF, 0x01, 0), RGBColor(0, 0, 0)}));
    }
    for (int depth : {8, 16}) {
      // CMYK is stored inverted: 255 everywhere is no ink, white.
      PsdFile s;
      s.mode = CMYK;
      s.compression = compression;
      s.depth = depth;
      s.width = 3;
      s.height = 1;
      if (depth == 8) s.planes = {{255, 155, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 0}, {0, 0, 0}};
      else
        s.planes = {Words({0xFFFF, 0x9B00, 0xFFFF}), Words({0xFFFF, 0xFFFF, 0xFFFF}), Words({0xFFFF, 0xFFFF, 0xFFFF}),
                    Words({0xFFFF, 0xFFFF, 0x0000})};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "") << depth;
      std::vector<TColor> p = Pixels(g);
      EXPECT_EQ(p[0], clWhite) << depth;
      EXPECT_EQ(GetRValue(p[1]), 155) << depth;  // 100 of cyan
      EXPECT_EQ(GetGValue(p[1]), 255) << depth;
      EXPECT_EQ(p[2], clBlack) << depth;
    }
    for (int depth : {8, 16}) {
      // Lab with a and b at their 128 offset: greys; L 255 is white, 0 black.
      PsdFile s;
      s.mode = Lab;
      s.compression = compression;
      s.depth = depth;
      s.width = 3;
      s.height = 1;
      if (depth == 8) s.planes = {{0, 128, 255}, {128, 128, 128}, {128, 128, 128}};
      else
        s.planes = {Words({0x0000, 0x80FF, 0xFFFF}), Words({0x8000, 0x80FF, 0x8000}), Words({0x8000, 0x8000, 0x80FF})};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "") << depth;
      std::vector<TColor> p = Pixels(g);
      EXPECT_EQ(p[0], clBlack) << depth;
      EXPECT_EQ(p[2], clWhite) << depth;
      int r = GetRValue(p[1]), gr = GetGValue(p[1]), b = GetBValue(p[1]);
      EXPECT_GT(r, 40) << depth;
      EXPECT_LE(std::abs(r - gr), 1) << depth;
      EXPECT_LE(std::abs(r - b), 1) << depth;
    }
  }
}

// 16-bit grey, duotone and RGB samples are kept as stored when the load asks,
// raw or packed, the planes after the colour ones (alpha) left out; CMYK and Lab
// become colours and keep nothing, nor do 8-bit files. The 8-bit picture is the
// same either way.
TEST(PSDReader, DeepSamplesOfGreyAndRgb) {
  const std::vector<uint8_t> a = Words({0x1234, 0xFFFF, 0x0000, 0x8001}), b = Words({1, 2, 3, 4}),
                             c = Words({0xFFFE, 0x00FF, 0x7F00, 9}), alpha = Words({0xFFFF, 0xFFFF, 0, 0});
  struct Case {
    const char* Name;
    int Mode, Depth;
    std::vector<std::vector<uint8_t>> Planes;
    int Kept;
  };
  const std::vector<Case> cases = {
      {"grey", Grey, 16, {a, alpha}, 1},
      {"duotone", Duotone, 16, {a}, 1},
      {"rgb", RGB, 16, {a, b, c, alpha}, 3},
      {"cmyk", CMYK, 16, {a, b, c, alpha}, 0},
      {"lab", Lab, 16, {a, b, c}, 0},
      {"8-bit grey", Grey, 8, {{1, 2, 3, 4}}, 0},
      {"8-bit rgb", RGB, 8, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, 0},
  };
  for (int compression : {0, 1}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + (compression ? " packed" : " raw"));
      PsdFile s;
      s.mode = k.Mode;
      s.depth = k.Depth;
      s.compression = compression;
      s.planes = k.Planes;
      if (k.Mode == Duotone) s.modeData.assign(524, 0x11);
      TPSDGraphic plain, kept;
      kept.SetKeepSamples(true);
      ASSERT_EQ(LoadError(plain, BuildPSD(s)), "");
      ASSERT_EQ(LoadError(kept, BuildPSD(s)), "");
      EXPECT_EQ(RgbBytes(kept), RgbBytes(plain));
      EXPECT_EQ(plain.DeepSamples(), nullptr);
      EXPECT_EQ(kept.FileSamples().Bits, k.Depth);
      EXPECT_EQ(kept.FileSamples().Deep, k.Kept > 0);
      const TDeepSamples* deep = kept.DeepSamples();
      if (k.Kept == 0) {
        EXPECT_EQ(deep, nullptr);
        continue;
      }
      ASSERT_NE(deep, nullptr);
      ASSERT_EQ(deep->Channels(), k.Kept);
      for (int ch = 0; ch < k.Kept; ++ch)
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(deep->Value(ch, i % 2, i / 2), GetU16BE(k.Planes[size_t(ch)].data() + 2 * i)) << ch << " " << i;
    }
  }
}

TEST(PSDReader, SectionsLargeDocumentsAndUnusedData) {
  {
    // Resources and layers are skipped; colour mode data longer than a palette is
    // read up to 768 bytes and the rest skipped.
    PsdFile s;
    s.mode = Indexed;
    s.modeData.assign(800, 0);
    s.modeData[3] = 77;
    s.modeData[768] = 99;  // beyond the palette
    s.resources.assign(1000, 0xAB);
    s.layers.assign(333, 0xCD);
    s.planes = {{3, 3, 3, 3}};
    TPSDGraphic g;
    ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
    EXPECT_EQ(g.PixelColor(1, 1), RGBColor(77, 0, 0));
  }
  {
    // Large-document files: 8-byte layer length, 4-byte row counts.
    for (int compression : {0, 1}) {
      PsdFile s;
      s.version = 2;
      s.compression = compression;
      s.planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "") << compression;
      EXPECT_EQ(g.PixelColor(1, 1), RGBColor(4, 8, 12)) << compression;
    }
  }
  {
    // Packed greyscale with alpha: the alpha rows are never read, even when missing.
    PsdFile s;
    s.mode = Grey;
    s.compression = 1;
    s.planes = {{50, 50, 60, 60}, {1, 2, 3, 4}};
    std::vector<uint8_t> d = BuildPSD(s);
    d.erase(d.end() - 4, d.end());
    TPSDGraphic g;
    ASSERT_EQ(LoadError(g, d), "");
    EXPECT_EQ(Pixels(g), (std::vector<TColor>{Gray(50), Gray(50), Gray(60), Gray(60)}));
  }
  {
    // Rows whose packed data runs long or short: nothing outside the row is written,
    // and a row left short stays defined.
    PsdFile s;
    s.mode = Grey;
    s.compression = 1;
    s.width = 4;
    s.height = 2;
    s.planes = {{}};
    s.customData = true;
    // Counts 2 and 2; row 0 a run of 8 in a row of 4, row 1 a literal of one byte.
    s.data = {0, 2, 0, 2, 0xF9, 7, 0x00, 9};
    TPSDGraphic g;
    ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
    EXPECT_EQ(Pixels(g),
              (std::vector<TColor>{Gray(7), Gray(7), Gray(7), Gray(7), Gray(9), Gray(255), Gray(255), Gray(255)}));
  }
  {
    // Empty pictures decode nothing.
    for (int mode : {Grey, RGB}) {
      PsdFile s;
      s.mode = mode;
      s.width = 0;
      s.compression = 1;
      s.planes.assign(mode == RGB ? 3 : 1, {});
      TPSDGraphic g;
      ASSERT_EQ(LoadError(g, BuildPSD(s)), "");
      EXPECT_TRUE(g.Empty());
    }
  }
}

TEST(PSDReader, BadFilesAndTheBitmapAfterwards) {
  auto rgb = [] {
    PsdFile s;
    s.planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    return s;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> d = BuildPSD(rgb());
    d[3] = 'X';
    cases.push_back({"signature", d, kNotPSD});
    cases.push_back({"short header", std::vector<uint8_t>(d.begin(), d.begin() + 20), kReadError});
  }
  {
    PsdFile s = rgb();
    s.planes.pop_back();
    cases.push_back({"two channels for RGB", BuildPSD(s), kNotPSD});
    s = rgb();
    s.mode = CMYK;
    cases.push_back({"three channels for CMYK", BuildPSD(s), kNotPSD});
    s = rgb();
    s.mode = Grey;
    s.planes.clear();
    s.channels = 0;
    cases.push_back({"no channel", BuildPSD(s), kNotPSD});
  }
  const std::pair<int, int> modeDepths[] = {{Multichannel, 8}, {5, 8},      {RGB, 32}, {Grey, 32},
                                            {Grey, 1},         {Bitmap, 8}, {RGB, 4},  {Lab, 1}};
  for (auto [mode, depth] : modeDepths) {
    PsdFile s = rgb();
    s.mode = mode;
    s.depth = depth;
    cases.push_back({"mode or depth", BuildPSD(s), kUnsupported});
  }
  {
    PsdFile s = rgb();
    s.width = 100000;
    s.height = 100000;
    cases.push_back({"huge", BuildPSD(s), "Image trop grande (100000 x 100000)"});
    s.width = -1;  // 4294967295
    s.height = 1;
    cases.push_back({"width beyond 32 bits signed", BuildPSD(s), "Image trop grande (4294967295 x 1)"});
  }
  {
    PsdFile s = rgb();
    s.compression = 2;
    cases.push_back({"zip", BuildPSD(s), "PSD: unsupported compression."});
    s.compression = 0;
    std::vector<uint8_t> d = BuildPSD(s);
    d.pop_back();
    cases.push_back({"pixels cut short", d, kReadError});
    s.compression = 1;
    d = BuildPSD(s);
    d.pop_back();
    cases.push_back({"packed pixels cut short", d, kReadError});
    s.resources.assign(40, 0);
    d = BuildPSD(s);
    // The resources claim more bytes than the file holds.
    d[26 + 4 + 0] = 0x7F;
    cases.push_back({"resources beyond the file", d, kReadError});
  }
  for (int compression : {0, 1}) {
    // An alpha plane is not decoded, but an RGB file cut short inside it is short.
    PsdFile s = rgb();
    s.compression = compression;
    s.planes.push_back({200, 200, 200, 200});
    std::vector<uint8_t> d = BuildPSD(s);
    d.pop_back();
    cases.push_back({compression ? "packed alpha plane cut short" : "alpha plane cut short", d, kReadError});
  }
  {
    // A tiny packed file whose row counts claim far more data than it holds.
    PsdFile s = rgb();
    s.width = 20000;
    s.height = 20000;
    s.compression = 1;
    s.planes = {{}, {}, {}};
    std::vector<uint8_t> d = BuildPSD(s);
    const size_t countsAt = 26 + 4 + 4 + 6 + 4 + 8 + 2;
    for (size_t i = 0; i < 400; ++i) d[countsAt + i] = 0xFF;
    cases.push_back({"counts beyond the file", d, kReadError});
  }
  // Every check, the short reads among them, comes before the bitmap changes.
  for (const Case& c : cases) {
    TPSDGraphic g;
    g.SetPixelFormat(TPixelFormat::pf8bit);
    g.SetSize(3, 1);
    g.ScanLine(0)[1] = 42;
    EXPECT_EQ(LoadError(g, c.file), c.message) << c.what;
    EXPECT_EQ(g.Width(), 3) << c.what;
    EXPECT_EQ(g.Height(), 1) << c.what;
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit) << c.what;
    EXPECT_EQ(g.ScanLine(0)[1], 42) << c.what;
  }
}

TEST(PSDReader, CorpusMatchesReferences) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* file;
    const char* digest;   // red, green, blue bytes; "" for a file that must fail
    const char* message;  // the failure's message
  };
  // References: ImageMagick or Pillow as the manifest names, 16-bit samples
  // reduced to their high byte.
  const Case cases[] = {
      {"16bit5x5.psb", "d7b4b7ddf9f4825a", ""},
      {"4x4_16bit_grayscale.psd", "fd9d1dc946ceddcd", ""},
      {"4x4_16bit_rgb.psd", "fb02b32fe544bd3f", ""},
      {"4x4_1bit_bitmap.psd", "1b79f94bd263bbce", ""},
      {"4x4_8bit_index_color.psd", "746cd8b899d9e080", ""},
      {"4x4_8bit_rgb.psd", "57b27eebd1baa065", ""},
      {"corrupt_20260312a.psd", "b0136051844fa6de", ""},
      {"gray0.psd", "98b130be450ccece", ""},
      {"hopper.psd", "c611600f771b0029", ""},
      {"input.psd", "780cdb0573271a48", ""},
      {"negative_top_left_layer.psd", "f0f8412c74dc09a3", ""},
      {"psd_bitmap.psd", "7345c0b598fc90c9", ""},
      {"psd_indexed_trans.psd", "0330adf51caf0bd7", ""},
      {"rgb24alpha2.psd", "65b9541d92f9ad71", ""},
      {"rgb8.psd", "5dd63e2d9a578f7c", ""},
      // The same picture as rgb8.psd plus an alpha plane: channel 0 of the
      // composite, which matches Pillow's reading of rgb8.psd. Pillow reads other
      // indices from this file; its own composite channel 0 holds these.
      {"rgb8alpha.psd", "5dd63e2d9a578f7c", ""},
      {"cmyk.psd", "3b47a8d0efdd5b32", ""},
      {"4x4_8bit_duotone.psd", "c48141326b6068a2", ""},
      // Lab: Pillow's L*a*b* channels through LittleCMS (Lab D50 to sRGB): the
      // same bytes, and one value 1 apart in the second file.
      {"4x4_8bit_lab.psd", "cd96d36a86fc648d", ""},
      {"stroke-color-descriptors-lab.psd", "ddb4cb3987db5f6e", ""},
      // Saved without a flattened composite: the composite section is what is
      // read (Pillow reads the same), not the layers ImageMagick flattens.
      {"psd_123_nomaxcompat.psd", "285f0e4932c1028d", ""},
      {"4x4_16bit_multichannel.psd", "", kUnsupported},
      {"4x4_32bit_grayscale.psd", "", kUnsupported},
      {"combined_larger_than_size.psd", "", kReadError},
  };
  for (const Case& c : cases) {
    TPSDGraphic g;
    std::string error = LoadError(g, ReadFileBytes((*corpus / "psd" / c.file).string()));
    if (*c.digest) {
      ASSERT_EQ(error, "") << c.file;
      EXPECT_EQ(Digest(RgbBytes(g)), c.digest) << c.file;
    } else {
      EXPECT_EQ(error, c.message) << c.file;
    }
  }
  // 16-bit Lab has no independent reference: the high byte of each sample goes
  // through the 8-bit rule, so it stays near the same picture saved at 8 bits,
  // whose samples differ by a step; near black the sRGB curve is steep and a step
  // of a or b moves a channel by up to 5.
  TPSDGraphic lab16, lab8;
  ASSERT_EQ(LoadError(lab16, ReadFileBytes((*corpus / "psd" / "4x4_16bit_lab.psd").string())), "");
  ASSERT_EQ(LoadError(lab8, ReadFileBytes((*corpus / "psd" / "4x4_8bit_lab.psd").string())), "");
  std::vector<uint8_t> a = RgbBytes(lab16), b = RgbBytes(lab8);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_LE(std::abs(int(a[i]) - int(b[i])), 5) << i;
  EXPECT_EQ(Digest(a), "96a1534e13380367");
}

namespace {

// Planes of Width x Height samples of Depth bits with runs and noise, so that the
// packed rows hold both runs and literals; enough rows for several bands.
std::vector<std::vector<uint8_t>> BandPlanes(int Count, int Width, int Height, int Depth, uint32_t Seed) {
  const size_t rowLen = Depth == 1 ? size_t(Width + 7) / 8 : size_t(Width) * size_t(Depth / 8);
  std::vector<std::vector<uint8_t>> planes(size_t(Count), std::vector<uint8_t>(rowLen * size_t(Height)));
  uint32_t n = Seed;
  for (auto& p : planes)
    for (size_t i = 0; i < p.size(); ++i) {
      n = n * 1664525u + 1013904223u;
      p[i] = (n >> 28) < 6 ? uint8_t(n >> 20) : uint8_t(i / 97);
    }
  return planes;
}

// Files of every mode and depth, raw and packed, 301 pixels wide (rows padded)
// and high enough for several bands of rows; a damaged copy of each packed one.
const std::vector<std::pair<std::string, std::vector<uint8_t>>>& BandFiles() {
  static const auto files = [] {
    struct Kind {
      int mode, depth, planes;
    };
    const Kind kinds[] = {{Bitmap, 1, 1}, {Grey, 8, 2}, {Grey, 16, 1}, {Indexed, 8, 1}, {Duotone, 8, 1}, {RGB, 8, 4},
                          {RGB, 16, 3},   {CMYK, 8, 4}, {CMYK, 16, 5}, {Lab, 8, 3},     {Lab, 16, 3}};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const Kind& k : kinds) {
      for (int compression : {0, 1}) {
        PsdFile s;
        s.mode = k.mode;
        s.depth = k.depth;
        s.compression = compression;
        s.width = 301;
        // Three bands of 256 KB of bitmap rows and a part.
        const bool planar = k.mode == RGB || k.mode == CMYK || k.mode == Lab;
        const int stride = k.mode == Bitmap ? 40 : planar ? 904 : 304;
        s.height = 3 * (256 << 10) / stride + 7;
        if (k.mode == Indexed) s.modeData.assign(768, 0x5A);
        if (k.mode == Duotone) s.modeData.assign(524, 0x11);
        s.planes = BandPlanes(k.planes, s.width, s.height, k.depth, uint32_t(k.mode * 100 + k.depth));
        const std::string name =
            "mode " + std::to_string(k.mode) + " depth " + std::to_string(k.depth) + (compression ? " packed" : " raw");
        std::vector<uint8_t> d = BuildPSD(s);
        files.emplace_back(name, d);
        if (compression) {
          // Bytes of the packed rows overwritten: runs that cross their rows' ends,
          // rows that end early.
          uint32_t n = 7;
          for (size_t i = d.size() / 2; i < d.size(); i += 1 + (n >> 24) % 300) {
            n = n * 1664525u + 1013904223u;
            d[i] = uint8_t(n >> 16);
          }
          files.emplace_back(name + " damaged", d);
        }
      }
    }
    return files;
  }();
  return files;
}

}  // namespace

TEST(PSDReader, ThreadCountsChangeNothing) {
  for (const auto& [name, file] : BandFiles()) {
    load_checks::ExpectSameForThreadCounts<TPSDGraphic>(file, name);
    // Two-byte samples kept beside the picture, each band its own rows of them.
    if (name.find("16") != std::string::npos || name.find("bpc 2") != std::string::npos)
      load_checks::ExpectSameForThreadCounts<TPSDGraphic>(file, name + " kept", true);
  }
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  for (const auto& entry : std::filesystem::directory_iterator(*corpus / "psd"))
    load_checks::ExpectSameForThreadCounts<TPSDGraphic>(ReadFileBytes(entry.path().string()),
                                                        entry.path().filename().string());
}

TEST(PSDReader, RowsAreToldFromTheTopToTheHeight) {
  for (const auto& [name, file] : BandFiles()) {
    if (name.find("damaged") != std::string::npos) continue;
    for (int threads : {1, 2, 7}) load_checks::ExpectRowsToldInOrder<TPSDGraphic>(file, threads, name, threads == 1);
  }
}

TEST(PSDReader, ABandFailingInTheMiddleGivesTheSerialMessage) {
  for (const auto& [name, file] : BandFiles())
    if (name.find("damaged") == std::string::npos)
      load_checks::ExpectWatcherFailureForThreadCounts<TPSDGraphic>(file, name);
}
