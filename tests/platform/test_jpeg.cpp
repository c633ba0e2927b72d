#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/image.h"
#include "platform/jpeg.h"
#include "platform/picture.h"
#include "support/jpeg_encoder.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

// Encodes a picture of flat 8 x 8 blocks at full quality without chroma subsampling: such
// blocks hold only their DC value, so any sound decoder gives the stored samples back exactly.
// Components: 1 (grey), 3 (stored as RGB, no YCbCr transform) or 4 (CMYK).
std::vector<uint8_t> EncodeBlocks(int Components, const std::vector<std::vector<uint8_t>>& BlockSamples,
                                  bool AdobeMarker = true) {
  const int width = 8 * int(BlockSamples.size()), height = 8;
  std::vector<uint8_t> samples;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < Components; ++k) samples.push_back(BlockSamples[size_t(x / 8)][size_t(k)]);
  const J_COLOR_SPACE stored = Components == 1 ? JCS_GRAYSCALE : Components == 3 ? JCS_RGB : JCS_CMYK;
  return EncodeJpeg(width, height, Components, stored, samples, [&](jpeg_compress_struct& c) {
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_set_quality(&c, 100, TRUE);
    if (Components == 4) c.write_Adobe_marker = AdobeMarker ? TRUE : FALSE;
  });
}

// A grey Width x Height JPEG of a diagonal ramp, baseline with a restart marker after
// every row of blocks, or progressive with Scans scans (64 to 127: the DC scan, then
// one scan per AC coefficient, the first Scans - 64 of them in two halves by
// successive approximation).
std::vector<uint8_t> EncodeGrey(int Width, int Height, int Scans = 0) {
  std::vector<uint8_t> ramp;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) ramp.push_back(uint8_t(3 * x + 5 * y));
  std::vector<jpeg_scan_info> script;
  if (Scans) {
    auto scan = [&](int Ss, int Se, int Ah, int Al) {
      jpeg_scan_info i{};
      i.comps_in_scan = 1;
      i.Ss = Ss, i.Se = Se, i.Ah = Ah, i.Al = Al;
      script.push_back(i);
    };
    const int split = Scans - 64;
    scan(0, 0, 0, 0);
    for (int k = 1; k < 64; ++k) scan(k, k, 0, k <= split ? 1 : 0);
    for (int k = 1; k <= split; ++k) scan(k, k, 1, 0);
  }
  return EncodeJpeg(Width, Height, 1, JCS_GRAYSCALE, ramp, [&](jpeg_compress_struct& c) {
    if (Scans) {
      c.scan_info = script.data();
      c.num_scans = int(script.size());
    } else {
      c.restart_in_rows = 1;
    }
  });
}

// The offset of the first marker FF Code from From on.
size_t FindMarker(const std::vector<uint8_t>& Data, uint8_t Code, size_t From = 0) {
  for (size_t i = From; i + 1 < Data.size(); ++i)
    if (Data[i] == 0xFF && Data[i + 1] == Code) return i;
  ADD_FAILURE() << "no marker " << int(Code);
  return 0;
}

std::unique_ptr<TBitmap> Decode(const std::vector<uint8_t>& Data) {
  TJPEGImage jpeg;
  TMemoryStream s(Data);
  jpeg.LoadFromStream(s);
  auto bmp = std::make_unique<TBitmap>();
  bmp->Assign(jpeg);
  return bmp;
}

std::string JpegError(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EInvalidGraphic& e) { return e.what(); }
  return "(no error)";
}

}  // namespace

TEST(Jpeg, ColourBlocksDecodeExactlyAsBGR) {
  auto bmp = Decode(EncodeBlocks(3, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {12, 130, 250}}));
  ASSERT_EQ(bmp->PixelFormat(), TPixelFormat::pf24bit);
  ASSERT_EQ(bmp->Width(), 32);
  ASSERT_EQ(bmp->Height(), 8);
  const uint8_t* row = bmp->ScanLine(7);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(row + 24, row + 27), (std::vector<uint8_t>{0, 255, 0}));
  EXPECT_EQ(std::vector<uint8_t>(row + 48, row + 51), (std::vector<uint8_t>{255, 0, 0}));
  for (int y = 0; y < 8; ++y)
    for (int x = 24; x < 32; ++x) EXPECT_EQ(bmp->Canvas().Pixel(x, y), RGBColor(12, 130, 250));
}

// Greyscale files give the decoded values exactly, under a 256-level grey palette.
TEST(Jpeg, GreyBlocksDecodeToExactGreys) {
  TJPEGImage jpeg;
  TMemoryStream s(EncodeBlocks(1, {{0}, {1}, {77}, {128}, {254}, {255}}));
  jpeg.LoadFromStream(s);
  EXPECT_TRUE(jpeg.Grayscale());
  TBitmap bmp;
  bmp.Assign(jpeg);
  ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_NE(bmp.Palette(), nullptr);
  ASSERT_EQ(bmp.Palette()->Count(), 256);
  for (int i = 0; i < 256; ++i) {
    const TPaletteEntry& e = bmp.Palette()->Entry(i);
    ASSERT_TRUE(e.peRed == i && e.peGreen == i && e.peBlue == i) << i;
  }
  const uint8_t expected[] = {0, 1, 77, 128, 254, 255};
  for (int b = 0; b < 6; ++b)
    for (int y = 0; y < 8; ++y) EXPECT_EQ(bmp.ScanLine(y)[b * 8 + 3], expected[b]);
}

// CMYK: with an Adobe marker the samples are stored inverted (ink left), and
// R = C' x K' / 255; without one they are plain ink and inverted first.
TEST(Jpeg, CmykBecomesRGB) {
  auto adobe = Decode(EncodeBlocks(4, {{200, 100, 50, 100}, {255, 255, 255, 255}, {0, 0, 0, 0}}));
  ASSERT_EQ(adobe->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(adobe->Canvas().Pixel(0, 0), RGBColor(78, 39, 20));
  EXPECT_EQ(adobe->Canvas().Pixel(8, 0), RGBColor(255, 255, 255));
  EXPECT_EQ(adobe->Canvas().Pixel(16, 0), RGBColor(0, 0, 0));
  auto plain = Decode(EncodeBlocks(4, {{55, 155, 205, 155}, {0, 0, 0, 0}}, false));
  EXPECT_EQ(plain->Canvas().Pixel(0, 0), RGBColor(78, 39, 20));
  EXPECT_EQ(plain->Canvas().Pixel(8, 0), RGBColor(255, 255, 255));
}

// A bad header fails the load with libjpeg's message code, and the graphic stays as it was.
TEST(Jpeg, BadHeaderGivesLibjpegCode) {
  std::vector<uint8_t> good = EncodeBlocks(1, {{9}});
  TJPEGImage jpeg;
  TMemoryStream s(good);
  jpeg.LoadFromStream(s);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    const char* Message;
  };
  std::vector<uint8_t> soiOnly = {0xFF, 0xD8};
  std::vector<uint8_t> twelveBit = good;
  for (size_t i = 0; i + 4 < twelveBit.size(); ++i)
    if (twelveBit[i] == 0xFF && (twelveBit[i + 1] == 0xC0 || twelveBit[i + 1] == 0xC1)) {
      twelveBit[i + 4] = 12;  // sample precision
      break;
    }
  const Case cases[] = {
      {"not a JPEG", {'B', 'M', 0, 0}, "Erreur JPEG #53"},
      {"empty", {}, "Erreur JPEG #42"},
      {"start marker only", soiOnly, "Erreur JPEG #51"},
      {"12-bit samples", twelveBit, "Erreur JPEG #15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryStream bad(c.Data);
    EXPECT_EQ(JpegError([&] { jpeg.LoadFromStream(bad); }), c.Message);
    EXPECT_EQ(jpeg.Width(), 8);
    EXPECT_TRUE(jpeg.Grayscale());
  }
  TMemoryStream saved;
  jpeg.SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), good);
}

// Data that fails while decoding (here: cut short) fails the load as a bad header does:
// the picture shown before stays.
TEST(Jpeg, DataErrorKeepsThePreviousPicture) {
  std::vector<uint8_t> data = EncodeBlocks(3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  // Cut the entropy-coded data in half; the header stays whole.
  size_t sos = 0;
  while (sos + 4 < data.size() && !(data[sos] == 0xFF && data[sos + 1] == 0xDA)) ++sos;
  ASSERT_LT(sos + 4, data.size());
  size_t start = sos + 2 + size_t(data[sos + 2] << 8 | data[sos + 3]);
  ASSERT_LT(start + 4, data.size());
  data.resize(start + (data.size() - 2 - start) / 2);
  TJPEGImage jpeg;
  TMemoryStream s(data);
  ASSERT_NO_THROW(jpeg.LoadFromStream(s));
  TBitmap bmp;
  EXPECT_EQ(JpegError([&] { bmp.Assign(jpeg); }), "Erreur JPEG #120");
  EXPECT_TRUE(bmp.Empty());

  TempDir dir;
  WriteFileBytes(dir.file("old.bmp"), [] {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(5, 4);
    TMemoryStream m;
    b.SaveToStream(m);
    return m.Bytes();
  }());
  WriteFileBytes(dir.file("cut.JPG"), data);
  TImage image;
  LoadImageFile(image, dir.file("old.bmp"));
  EXPECT_EQ(JpegError([&] { LoadImageFile(image, dir.file("cut.JPG")); }), "Erreur JPEG #120");
  ASSERT_NE(dynamic_cast<TBitmap*>(image.Picture().Graphic()), nullptr);
  EXPECT_EQ(image.Picture().Width(), 5);

  WriteFileBytes(dir.file("good.jpeg"), EncodeBlocks(1, {{33}, {66}}));
  LoadImageFile(image, dir.file("good.jpeg"));
  auto* bmp2 = dynamic_cast<TBitmap*>(image.Picture().Graphic());
  ASSERT_NE(bmp2, nullptr);
  EXPECT_EQ(bmp2->ClassType().ClassName, std::string("TBitmap"));
  EXPECT_EQ(image.Picture().Width(), 16);
  EXPECT_EQ(bmp2->Canvas().Pixel(9, 2), RGBColor(66, 66, 66));
}

// Warnings about markers or unknown data pass when every pixel is decoded from the
// data as it stands; warnings about data missing or corrupt fail the load, with the
// warning's code.
TEST(Jpeg, WarningsPassOnlyWhenNoDataIsLost) {
  const std::vector<uint8_t> clean = EncodeGrey(40, 24);
  const std::vector<uint8_t> pixels = RgbBytes(*Decode(clean));
  const size_t rst0 = FindMarker(clean, 0xD0), rst1 = FindMarker(clean, 0xD1);
  auto insert = [&](size_t At, std::vector<uint8_t> Bytes) {
    std::vector<uint8_t> d = clean;
    d.insert(d.begin() + long(At), Bytes.begin(), Bytes.end());
    return d;
  };
  auto change = [&](size_t At, uint8_t Value) {
    std::vector<uint8_t> d = clean;
    d[At] = Value;
    return d;
  };
  const size_t sos = FindMarker(clean, 0xDA);
  const size_t sosEnd = sos + 2 + size_t(clean[sos + 2] << 8 | clean[sos + 3]);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* message;  // "" when it loads with the clean file's pixels
  };
  const Case cases[] = {
      {"bytes before a restart marker (JWRN_EXTRANEOUS_DATA)", insert(rst0, {1, 2, 3}), ""},
      {"bytes before the end marker (JWRN_EXTRANEOUS_DATA)", insert(clean.size() - 2, std::vector<uint8_t>(40, 9)), ""},
      {"a spectral end of 62 in a sequential scan (JWRN_NOT_SEQUENTIAL)", change(sosEnd - 2, 62), ""},
      {"restart marker 5 where 0 belongs (JWRN_MUST_RESYNC)", change(rst0 + 1, 0xD5), "Erreur JPEG #121"},
      {"a restart interval cut short (JWRN_HIT_MARKER)",
       [&] {
         std::vector<uint8_t> d = clean;
         d.erase(d.begin() + long(rst1) - 6, d.begin() + long(rst1));
         return d;
       }(),
       "Erreur JPEG #117"},
      {"entropy data of all ones (JWRN_HUFF_BAD_CODE)",
       [&] {
         std::vector<uint8_t> d = clean;
         for (size_t i = sosEnd + 2; i < rst0 - 1; i += 2) d[i] = 0xFF, d[i + 1] = 0x00;
         return d;
       }(),
       "Erreur JPEG #118"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.message) {
      EXPECT_EQ(JpegError([&] { Decode(c.data); }), c.message);
    } else {
      EXPECT_EQ(RgbBytes(*Decode(c.data)), pixels);
    }
  }
}

// libjpeg's own scan-script reader stops at 100 scans, and so does the decoder:
// one scan more is refused as a progression libjpeg would not accept.
TEST(Jpeg, MoreThanAHundredScansAreRefused) {
  const std::vector<uint8_t> hundred = EncodeGrey(48, 40, 100), more = EncodeGrey(48, 40, 101);
  auto scans = [](const std::vector<uint8_t>& d) {
    int n = 0;
    for (size_t i = 0; i + 1 < d.size(); ++i) n += d[i] == 0xFF && d[i + 1] == 0xDA;
    return n;
  };
  ASSERT_EQ(scans(hundred), 100);
  ASSERT_EQ(scans(more), 101);
  const std::vector<uint8_t> reference = RgbBytes(*Decode(EncodeGrey(48, 40, 64)));
  EXPECT_EQ(RgbBytes(*Decode(hundred)), reference);
  EXPECT_EQ(JpegError([&] { Decode(more); }), "Erreur JPEG #16");
}

// Real-world files against digests of Pillow's decoding (same settings: accurate
// integer transform, fancy upsampling, block smoothing).
TEST(JpegCorpus, KnownFilesDecode) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Ref {
    const char* File;
    int Width, Height;
    const char* Digest;
  };
  const Ref refs[] = {
      {"jpeg/app13-multiple.jpg", 256, 160, "8016162903d8a915"},
      {"jpeg/fujifilm-finepix40i.jpg", 300, 225, "d4ee732e4ac4c46c"},
      {"jpeg/hopper.jpg", 128, 128, "36cb06ebff33899f"},
      {"jpeg/hopper_16bit_qtables.jpg", 128, 128, "80294ae2ec2d9b46"},
      {"jpeg/hopper_gray.jpg", 128, 128, "bd7486a919f07000"},
      {"jpeg/hopper_orientation_6.jpg", 128, 128, "ca8374dbc5ca0765"},
      {"jpeg/input_plane.jpg", 70, 46, "cc8d427ff637d661"},
      {"jpeg/iptc.jpg", 640, 480, "416faa463e5f862f"},
      {"jpeg/jpeg_ff00_header.jpg", 300, 225, "e934c96f0adca901"},
      {"jpeg/junk_jpeg_header.jpg", 1024, 768, "4a686ebb49dd2653"},
      {"jpeg/pil_sample_cmyk.jpg", 100, 100, "721c012003abf036"},
      {"jpeg/pil_sample_rgb.jpg", 100, 100, "4f83580283552ba4"},
      {"jpeg/truncated_app14.jpg", 100, 100, "4f83580283552ba4"},
  };
  for (const Ref& r : refs) {
    SCOPED_TRACE(r.File);
    TImage image;
    ASSERT_NO_THROW(LoadImageFile(image, (*corpus / r.File).string()));
    auto* b = dynamic_cast<TBitmap*>(image.Picture().Graphic());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), r.Width);
    EXPECT_EQ(b->Height(), r.Height);
    EXPECT_EQ(b->PixelFormat(),
              std::string(r.File) == "jpeg/hopper_gray.jpg" ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width(); ++x) {
        TColor c = b->Canvas().Pixel(x, y);
        rgb.insert(rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
      }
    EXPECT_EQ(Digest(rgb), r.Digest);
  }
  // Damaged entropy data: cut short, and corrupt throughout (bad Huffman codes).
  const std::pair<const char*, const char*> broken[] = {{"jpeg/truncated_jpeg.jpg", "Erreur JPEG #120"},
                                                        {"jpeg/hopper_bad_exif.jpg", "Erreur JPEG #118"}};
  for (const auto& [name, message] : broken) {
    SCOPED_TRACE(name);
    const std::string file = (*corpus / name).string();  // clang 14 lambdas take no structured bindings
    TImage image;
    EXPECT_EQ(JpegError([&] { LoadImageFile(image, file); }), message);
    EXPECT_EQ(image.Picture().Graphic(), nullptr);
  }
}
