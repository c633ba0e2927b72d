#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/readers/ppm.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using testing_support::CorpusDir;
using testing_support::Digest;
using testing_support::Load;
using testing_support::LoadError;
using testing_support::ReadFileBytes;
using testing_support::RgbBytes;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Grey value of each pixel, row by row.
std::vector<int> Greys(const TBitmap& b) {
  std::vector<int> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) v.push_back(GetRValue(b.PixelColor(x, y)));
  return v;
}

}  // namespace

TEST(PPMReader, EachVariantDecodes) {
  {
    // P1, 10 wide: the second byte of a row holds pixels 9 and 10 in its top bits.
    TPPMGraphic g;
    Load(g, Bytes("P1\n10 2\n1 0 0 0 0 0 0 1 1 1\n0 0 0 0 0 0 0 0 0 1\n"));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(g.ScanLine(0)[0], 0x81);
    EXPECT_EQ(g.ScanLine(0)[1], 0xC0);
    EXPECT_EQ(g.ScanLine(1)[1], 0x40);
    EXPECT_EQ(g.PixelColor(0, 0), clBlack);
    EXPECT_EQ(g.PixelColor(1, 0), clWhite);
  }
  {
    TPPMGraphic g;
    Load(g, Bytes("P2\n3 1\n255\n0 128 255\n"));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(Greys(g), (std::vector<int>{0, 128, 255}));
  }
  {
    TPPMGraphic g;
    Load(g, Bytes("P3\n2 1\n255\n1 2 3 4 5 6\n"));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(1, 2, 3));
    EXPECT_EQ(g.PixelColor(1, 0), RGBColor(4, 5, 6));
    EXPECT_EQ(g.ScanLine(0)[0], 3);  // blue first in the scan line
  }
  {
    // P4, 10 wide: two bytes a row, the bits beyond the row kept as read.
    TPPMGraphic g;
    std::vector<uint8_t> d = Bytes("P4\n10 2\n");
    d.insert(d.end(), {0x80, 0x7F, 0x01, 0xC0});
    Load(g, d);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(g.ScanLine(0)[0], 0x80);
    EXPECT_EQ(g.ScanLine(0)[1], 0x7F);
    EXPECT_EQ(g.ScanLine(1)[1], 0xC0);
    EXPECT_EQ(g.PixelColor(0, 0), clBlack);
    EXPECT_EQ(g.PixelColor(9, 0), clBlack);
    EXPECT_EQ(g.PixelColor(8, 1), clBlack);
    EXPECT_EQ(g.PixelColor(7, 1), clBlack);
    EXPECT_EQ(g.PixelColor(6, 1), clWhite);
  }
  {
    TPPMGraphic g;
    std::vector<uint8_t> d = Bytes("P5\n2 2\n255\n");
    d.insert(d.end(), {0, 10, 200, 255});
    Load(g, d);
    EXPECT_EQ(Greys(g), (std::vector<int>{0, 10, 200, 255}));
  }
  {
    // Rows go top to bottom; the white-space byte after the maximum is the last
    // header byte, even when the first data byte looks like white space.
    TPPMGraphic g;
    std::vector<uint8_t> d = Bytes("P6\n1 2\n255\n");
    d.insert(d.end(), {10, 20, 30, 40, 50, 60});
    Load(g, d);
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(10, 20, 30));
    EXPECT_EQ(g.PixelColor(0, 1), RGBColor(40, 50, 60));
  }
}

TEST(PPMReader, HeaderLayoutsReadTheSame) {
  // Comments, one-line headers, numbers on the magic's line, CR LF, tabs: all one picture.
  const char* headers[] = {
      "P2\n3 2\n255\n",
      "P2\n# one comment\n3 2\n255\n",
      "P2\n# one\n# two\n3 2\n255\n",
      "P2 3 2 255\n",
      "P2 3\n2\n255 ",
      "P2\r\n3\t2\r\n#c\r\n255\r\n",
      "P2#comment straight after the magic\n3 2 255\n",
      "P2\n3# comment ending a number\n2 255\n",
  };
  for (const char* h : headers) {
    TPPMGraphic g;
    Load(g, Bytes(std::string(h) + "1 2 3\n4 5 6\n"));
    EXPECT_EQ(g.Width(), 3) << h;
    EXPECT_EQ(g.Height(), 2) << h;
    EXPECT_EQ(Greys(g), (std::vector<int>{1, 2, 3, 4, 5, 6})) << h;
  }
}

TEST(PPMReader, PlainDataSplitAnyhow) {
  const char* bodies[] = {
      "10 20 30 40 50 60",  // no final white space: the file's end ends the number
      "10\n20\n30\n40\n50\n60\n",
      "  10   20\n\n30\t40 50\r\n60   ",
      "10 20 30 # a comment 99 99\n40 50 60\n",
  };
  for (const char* b : bodies) {
    TPPMGraphic g;
    Load(g, Bytes(std::string("P3 2 1 255\n") + b));
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(10, 20, 30)) << b;
    EXPECT_EQ(g.PixelColor(1, 0), RGBColor(40, 50, 60)) << b;
  }
  // A plain bitmap: every 0 or 1 is a pixel, with or without white space.
  for (const char* b : {"0110\n1001", "0 1 1 0 1 0 0 1", "01 10\n1 0\n01", "0110#x\n1001"}) {
    TPPMGraphic g;
    Load(g, Bytes(std::string("P1 4 2\n") + b));
    EXPECT_EQ(g.ScanLine(0)[0], 0x60) << b;
    EXPECT_EQ(g.ScanLine(1)[0], 0x90) << b;
  }
}

TEST(PPMReader, SamplesScaledFromTheMaximum) {
  struct Case {
    std::string file;
    std::vector<int> greys;
  };
  auto raw16 = [](std::vector<uint16_t> v) {
    std::vector<uint8_t> d = Bytes("P5 " + std::to_string(v.size()) + " 1 65535\n");
    for (uint16_t x : v) d.insert(d.end(), {uint8_t(x >> 8), uint8_t(x)});
    return d;
  };
  // v * 255 / max, rounded to nearest.
  std::vector<Case> cases = {
      {"P2 2 1 1\n0 1\n", {0, 255}},
      {"P2 4 1 15\n0 1 8 15\n", {0, 17, 136, 255}},
      {"P2 3 1 255\n0 77 255\n", {0, 77, 255}},
      {"P2 3 1 100\n1 50 99\n", {3, 128, 252}},
      {"P2 4 1 65535\n0 128 32896 65535\n", {0, 0, 128, 255}},
      {"P2 2 1 15\n16 300\n", {255, 255}},  // above the maximum: saturates
      {"P2 1 1 255\n99999999999999999999999\n", {255}},
  };
  for (const Case& c : cases) {
    TPPMGraphic g;
    Load(g, Bytes(c.file));
    EXPECT_EQ(Greys(g), c.greys) << c.file;
  }
  {
    TPPMGraphic g;
    Load(g, raw16({0x0000, 0x0080, 0x8080, 0xFFFF}));
    EXPECT_EQ(Greys(g), (std::vector<int>{0, 0, 128, 255}));
  }
  {
    // Raw 15 and 16-bit pixmaps.
    TPPMGraphic g;
    std::vector<uint8_t> d = Bytes("P6 1 1 15\n");
    d.insert(d.end(), {0, 8, 15});
    Load(g, d);
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(0, 136, 255));
    TPPMGraphic h;
    d = Bytes("P6 1 1 1000\n");
    d.insert(d.end(), {0x03, 0xE8, 0x01, 0xF4, 0x00, 0x00});
    Load(h, d);
    EXPECT_EQ(h.PixelColor(0, 0), RGBColor(255, 128, 0));
  }
}

// A maximum above 255 keeps the samples as stored when the load asks, in every
// form; a value above the maximum is kept as the maximum. The 8-bit picture is
// the same either way, and samples of a maximum up to 255 are never kept.
TEST(PPMReader, DeepSamplesKeptAsStored) {
  struct Case {
    std::string File;
    int Bits;
    int Channels;             // 0: not deep
    std::vector<int> Values;  // channel by channel, row by row
  };
  auto raw = [](std::string Head, std::vector<uint16_t> v) {
    for (uint16_t x : v) Head += {char(x >> 8), char(x)};
    return Head;
  };
  const std::vector<Case> cases = {
      {raw("P5 3 2 65535\n", {0, 1, 0x1234, 0x8000, 0xFFFE, 0xFFFF}), 16, 1, {0, 1, 0x1234, 0x8000, 0xFFFE, 0xFFFF}},
      {raw("P5 2 1 4095\n", {4095, 5000}), 12, 1, {4095, 4095}},
      {raw("P6 2 1 1000\n", {1, 2, 3, 1000, 999, 1001}), 10, 3, {1, 1000, 2, 999, 3, 1000}},
      {"P2 3 1 65535\n7 65535 99999999\n", 16, 1, {7, 65535, 65535}},
      {"P3 1 2 300\n1 2 3\n# a comment\n300 299 301\n", 9, 3, {1, 300, 2, 299, 3, 300}},
      {"P2 2 1 255\n1 2\n", 8, 0, {}},
      {"P5 1 1 15\n\x0f", 4, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TPPMGraphic plain, kept;
    kept.SetKeepSamples(true);
    Load(plain, Bytes(c.File));
    Load(kept, Bytes(c.File));
    EXPECT_EQ(RgbBytes(kept), RgbBytes(plain));
    EXPECT_EQ(plain.DeepSamples(), nullptr);
    EXPECT_EQ(kept.FileSamples().Bits, c.Bits);
    EXPECT_EQ(kept.FileSamples().Deep, c.Channels > 0);
    EXPECT_FALSE(kept.FileSamples().Signed);
    const TDeepSamples* deep = kept.DeepSamples();
    if (c.Channels == 0) {
      EXPECT_EQ(deep, nullptr);
      continue;
    }
    ASSERT_NE(deep, nullptr);
    ASSERT_EQ(deep->Channels(), c.Channels);
    std::vector<int> values;
    for (int ch = 0; ch < c.Channels; ++ch)
      for (int y = 0; y < kept.Height(); ++y)
        for (int x = 0; x < kept.Width(); ++x) values.push_back(deep->Value(ch, x, y));
    EXPECT_EQ(values, c.Values);
  }
}

TEST(PPMReader, BadFilesAndTheirMessages) {
  struct Case {
    std::string file;
    std::string message;
  };
  std::vector<Case> cases = {
      {"", "PPM: Stream read error."},
      {"\nP2 1 1 255\n0\n", "Not a valid ppm file."},
      {"Q2 1 1 255\n0\n", "Not a valid ppm file."},
      {"P", "PPM: Stream read error."},
      {"P\n1 1\n", "'' n'est pas une valeur entière correcte"},
      {"Px\n1 1\n", "'x' n'est pas une valeur entière correcte"},
      {"P0\n1 1\n", "Not a valid ppm file."},
      {"P7\n1 1 255\n0", "Not a valid ppm file."},
      {"P8\n", "Not a valid ppm file."},
      {"P9\n", "Not a valid ppm file."},
      {"P2 1 1 0\n0\n", "Not a valid ppm file."},
      {"P5 1 1 65536\n\0\0", "Not a valid ppm file."},
      {"P2 2 2", "PPM: Stream read error."},  // header cut short
      {"P2 2 2 255\n1 2 3", "PPM: Stream read error."},
      {"P1 3 3\n0 1 0 1", "PPM: Stream read error."},
      {"P3 1 1 255\n1 2", "PPM: Stream read error."},
      {"P5 2 2 255\n123", "PPM: Stream read error."},
      {"P6 2 1 65535\n12345678901", "PPM: Stream read error."},
      {"P4 9 2\n123", "PPM: Stream read error."},
      // A tiny file that claims a huge picture allocates nothing.
      {"P5 30000 30000 255\nxx", "PPM: Stream read error."},
      {"P2 100000 100000 255\n0", "Image trop grande (100000 x 100000)"},
      {"P6 3000000000 1 255\n", "Image trop grande (3000000000 x 1)"},
  };
  for (const Case& c : cases) {
    TPPMGraphic g;
    g.SetSize(5, 5);  // the old picture is released whatever happens
    EXPECT_EQ(LoadError(g, Bytes(c.file)), c.message) << c.file;
    if (c.message.find("trop grande") != std::string::npos || c.file.rfind("P5 30000", 0) == 0) {
      EXPECT_TRUE(g.Empty()) << c.file;
    }
  }
}

TEST(PPMReader, StateAfterFailuresAndOddSizes) {
  {
    // Plain data that runs out: the rows read so far are kept, the rest are white.
    TPPMGraphic g;
    EXPECT_EQ(LoadError(g, Bytes("P2 2 3 255\n1 2\n3 4\n5")), "PPM: Stream read error.");
    ASSERT_EQ(g.Height(), 3);
    EXPECT_EQ(Greys(g), (std::vector<int>{1, 2, 3, 4, 255, 255}));
  }
  {
    TPPMGraphic g;
    EXPECT_EQ(LoadError(g, Bytes("P1 2 2\n10 1")), "PPM: Stream read error.");
    ASSERT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelColor(0, 0), clBlack);
    EXPECT_EQ(g.PixelColor(1, 0), clWhite);
    EXPECT_EQ(g.PixelColor(0, 1), clWhite);
  }
  {
    // A bad file leaves no picture behind.
    TPPMGraphic g;
    Load(g, Bytes("P2 1 1 255\n7\n"));
    EXPECT_EQ(LoadError(g, Bytes("X")), "Not a valid ppm file.");
    EXPECT_TRUE(g.Empty());
    EXPECT_EQ(g.Palette(), nullptr);
  }
  {
    // Zero sizes load as empty pictures; loading twice gives the second picture.
    TPPMGraphic g;
    Load(g, Bytes("P6 0 5 255\n"));
    EXPECT_TRUE(g.Empty());
    Load(g, Bytes("P2 1 1 255\n9\n"));
    EXPECT_EQ(Greys(g), std::vector<int>{9});
    Load(g, Bytes("P3 1 1 255\n9 8 7\n"));
    EXPECT_EQ(g.PixelColor(0, 0), RGBColor(9, 8, 7));
  }
  {
    // Bytes after the picture are ignored; a load reads from the stream's position.
    std::vector<uint8_t> d = Bytes("junkP5 1 1 255\nAtrailing");
    TMemoryStream s(d);
    s.SetPosition(4);
    TPPMGraphic g;
    g.LoadFromStream(s);
    EXPECT_EQ(Greys(g), std::vector<int>{'A'});
  }
}

TEST(PPMReader, WideRawRowsAcrossBuffers) {
  // Rows that are not multiples of 4 bytes and data that crosses the read-ahead buffer.
  const int w = 1001, h = 7;
  std::vector<uint8_t> d = Bytes("P6\n# padding comment\n1001 7\n255\n");
  for (int i = 0; i < w * h * 3; ++i) d.push_back(uint8_t(i * 7));
  TPPMGraphic g;
  Load(g, d);
  for (int y = 0; y < h; ++y)
    for (int x : {0, 1, 500, 1000}) {
      int i = (y * w + x) * 3;
      ASSERT_EQ(g.PixelColor(x, y), RGBColor(uint8_t(i * 7), uint8_t((i + 1) * 7), uint8_t((i + 2) * 7)));
    }
  // The same pixels written as plain text.
  std::string text = "P3 1001 7 255\n";
  for (int i = 0; i < w * h * 3; ++i) text += std::to_string(uint8_t(i * 7)) + (i % 17 ? " " : "\n");
  TPPMGraphic p;
  Load(p, Bytes(text));
  EXPECT_EQ(RgbBytes(p), RgbBytes(g));
}

TEST(PPMReader, CorpusMatchesReferences) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // Digests of the red, green, blue bytes that an independent decoder gave.
  struct Case {
    const char* file;
    const char* digest;  // "" when the file must be rejected with message
    const char* message;
  };
  const Case cases[] = {
      {"hopper.ppm", "89ad6facc1400a0f", ""},
      {"hopper_16bit.pgm", "a2fe7332917ed7a5", ""},
      {"hopper_16bit_plain.pgm", "a2fe7332917ed7a5", ""},
      {"input_p1.pbm", "691f41f6a6323c93", ""},
      {"input_p2.pgm", "b4294b950e213c6b", ""},
      {"input_p3.ppm", "780cdb0573271a48", ""},
      {"input_p4.pbm", "691f41f6a6323c93", ""},
      {"input_p5.pgm", "b4294b950e213c6b", ""},
      {"input_p6.ppm", "780cdb0573271a48", ""},
      {"rgb1-b.pbm", "fac468946cb603ba", ""},
      {"rgb24a.ppm", "ba14cfe0c626174a", ""},
      {"rgb24b.ppm", "06636c71907bc067", ""},
      {"rgb8a.pgm", "970e90bf8b3652c4", ""},
      {"courB08.pbm", "", "Not a valid ppm file."},          // a PNG file
      {"rgb8c.pbm", "", "Not a valid ppm file."},            // an IFF file
      {"negative_size.ppm", "", "PPM: Stream read error."},  // ends before its maximum
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = ReadFileBytes((*corpus / "pnm" / c.file).string());
    TPPMGraphic g;
    if (*c.digest) {
      ASSERT_EQ(LoadError(g, data), "") << c.file;
      EXPECT_EQ(Digest(RgbBytes(g)), c.digest) << c.file;
    } else {
      EXPECT_EQ(LoadError(g, data), c.message) << c.file;
    }
  }
}
