// The bytes of the CSV, TAB, IMA and BSQ outputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/exporter.h"
#include "export_fixtures.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

namespace {
// Compares the bytes of exported files with contents worked out separately in the tests. Each test
// shows a bitmap in a TImage, calls ExportPicture with a name and filter index that select the
// outputs, and reads the results back from a temporary folder. Expected values come from literals,
// from the Ramp function or from the canvas colours, the last collected before the bitmap is moved
// into the control. The later tests cover a control without a picture, refused sizes, repeated
// exports and very long rows.
const TColor kTwoByTwo[2][2] = {{RGBColor(255, 0, 10), RGBColor(1, 2, 3)}, {RGBColor(4, 5, 6), RGBColor(7, 8, 9)}};

// The table is indexed by row first; swapping x and y would exchange the 1 and the 4 in the red
// file.
TColor TwoByTwo(int x, int y) { return kTwoByTwo[y][x]; }

// The IMA header as its fields give it, for a picture W x H and a channel letter.
std::string ImaHeader(const std::string& H5, const std::string& W5, char Letter) {
  // The pieces add up to 512 bytes: 13 + 66 puts "* lignes" at 79, the height at 87, the width at
  // 103, the letter at 142 and the final blanks at 193. H5 and W5 must arrive padded to five
  // characters, or all that follows them shifts.
  std::string h = "Essai d'image" + std::string(66, ' ') + "* lignes" + H5 + " * colonnes" + W5 +
                  " *          *         * 1" + "\x8A" + "re ligne" + Letter + " * 1" + "\x8A" + "re colonne" +
                  " *       *            *           *" + std::string(319, ' ');
  return h;
}

// Counts lines (CR LF) and the values of the first line.
void TableShape(const std::string& Text, char Separator, int& Lines, int& FirstLineValues) {
  Lines = 0;
  // Stopping one short of the end keeps the look at i + 1 inside the text, and makes an empty text
  // count as no lines.
  for (size_t i = 0; i + 1 < Text.size(); ++i)
    if (Text[i] == '\r' && Text[i + 1] == '\n') ++Lines;
  std::string first = Text.substr(0, Text.find("\r\n"));
  // A line holds one value more than it has separators, so "0,1,2" gives 3. An empty first line
  // must be told apart, or it would count as one value.
  FirstLineValues = first.empty() ? 0 : 1 + static_cast<int>(std::count(first.begin(), first.end(), Separator));
}
}  // namespace

TEST(TextTables, TwoByTwoExactBytes) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(2, 2, TwoByTwo));
  // The extension asks for CSV and filter 2 for TAB, so one export makes all six files.
  ExportPicture(image, dir.file("x.csv"), 2);
  EXPECT_EQ(Slurp(dir, "xR.CSV"), "255,1\r\n4,7\r\n");
  EXPECT_EQ(Slurp(dir, "xV.CSV"), "0,2\r\n5,8\r\n");
  EXPECT_EQ(Slurp(dir, "xB.CSV"), "10,3\r\n6,9\r\n");
  EXPECT_EQ(Slurp(dir, "xR.TAB"), "255\t1\r\n4\t7\r\n");
  EXPECT_EQ(Slurp(dir, "xV.TAB"), "0\t2\r\n5\t8\r\n");
  EXPECT_EQ(Slurp(dir, "xB.TAB"), "10\t3\r\n6\t9\r\n");
}

// Width and height are cut independently: 200 x 100 keeps its 100 lines and loses 50 columns,
// while 100 x 300 keeps its columns and loses half its lines. The 150 and 151 cases stand on
// either side of the limit.
TEST(TextTables, ShapesAreCutAt150EachWay) {
  struct Case {
    int w, h, lines, values;
  } cases[] = {{200, 100, 100, 150}, {100, 300, 150, 100}, {1, 3, 3, 1}, {150, 150, 150, 150}, {151, 151, 150, 150}};
  for (const Case& c : cases) {
    TempDir dir;
    TImage image;
    Show(image, MakeBitmap(c.w, c.h, Ramp));
    // The name has no extension, so filter 2 alone selects TAB.
    ExportPicture(image, dir.file("t"), 2);
    int lines = 0, values = 0;
    TableShape(Slurp(dir, "tR.TAB"), '\t', lines, values);
    EXPECT_EQ(lines, c.lines) << c.w << " x " << c.h;
    EXPECT_EQ(values, c.values) << c.w << " x " << c.h;
  }
  // One column: one value per line and no separator anywhere.
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(1, 3, Ramp));
  ExportPicture(image, dir.file("t.csv"), 0);
  EXPECT_EQ(Slurp(dir, "tR.CSV"), "0\r\n10\r\n20\r\n");
  EXPECT_EQ(Slurp(dir, "tB.CSV"), "200\r\n201\r\n202\r\n");
}

TEST(TextTables, ValuesOfALargerTableMatchThePixels) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(160, 3, Ramp));
  ExportPicture(image, dir.file("t.csv"), 0);
  std::string expected[3];
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 150; ++x)
      for (int c = 0; c < 3; ++c) {
        TColor v = Ramp(x, y);
        int value = c == 0 ? GetRValue(v) : c == 1 ? GetGValue(v) : GetBValue(v);
        // Column 149 is the last one written, so it takes the line end in place of a comma;
        // columns 150 to 159 of the picture must not appear.
        expected[c] += std::to_string(value) + (x < 149 ? "," : "\r\n");
      }
  EXPECT_EQ(Slurp(dir, "tR.CSV"), expected[0]);
  EXPECT_EQ(Slurp(dir, "tV.CSV"), expected[1]);
  EXPECT_EQ(Slurp(dir, "tB.CSV"), expected[2]);
}

TEST(TextTables, GreyPictureGivesThreeIdenticalFiles) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(5, 4, [](int x, int y) {
         // The largest value is 4 * 50 + 3 = 203, so nothing wraps in the byte.
         uint8_t v = uint8_t(x * 50 + y);
         return RGBColor(v, v, v);
       }));
  ExportPicture(image, dir.file("g.tab"), 0);
  EXPECT_EQ(Slurp(dir, "gR.TAB"), Slurp(dir, "gV.TAB"));
  EXPECT_EQ(Slurp(dir, "gR.TAB"), Slurp(dir, "gB.TAB"));
  // The first 16 characters are exactly the five values of the top row with their four tabs.
  EXPECT_EQ(Slurp(dir, "gR.TAB").substr(0, 16), "0\t50\t100\t150\t200");
}

TEST(ImaFiles, ThreeByTwoHeaderAndPixels) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  ExportPicture(image, dir.file("x.ima"), 0);
  const std::string r = Slurp(dir, "xR.IMA"), v = Slurp(dir, "xV.IMA"), b = Slurp(dir, "xB.IMA");
  // 512 bytes of header and one byte for each of the 3 x 2 pixels. The size is asserted first
  // because the reads by offset below rely on it.
  ASSERT_EQ(r.size(), 518u);
  ASSERT_EQ(v.size(), 518u);
  ASSERT_EQ(b.size(), 518u);
  // The height goes in before the width, each right-aligned in five characters.
  EXPECT_EQ(r.substr(0, 512), ImaHeader("    2", "    3", 'R'));
  EXPECT_EQ(v.substr(0, 512), ImaHeader("    2", "    3", 'V'));
  EXPECT_EQ(b.substr(0, 512), ImaHeader("    2", "    3", 'B'));
  // Fields at their offsets.
  EXPECT_EQ(r.substr(0, 13), "Essai d'image");
  EXPECT_EQ(r.substr(79, 8), "* lignes");
  EXPECT_EQ(r.substr(87, 5), "    2");
  EXPECT_EQ(r.substr(92, 11), " * colonnes");
  EXPECT_EQ(r.substr(103, 5), "    3");
  EXPECT_EQ(uint8_t(r[133]), 0x8A);
  EXPECT_EQ(uint8_t(r[147]), 0x8A);
  EXPECT_EQ(r[142], 'R');
  EXPECT_EQ(v[142], 'V');
  EXPECT_EQ(b[142], 'B');
  EXPECT_EQ(r.substr(193, 319), std::string(319, ' '));
  // The headers differ only at offset 142.
  for (size_t i = 0; i < 512; ++i) {
    if (i == 142) continue;
    EXPECT_EQ(r[i], v[i]) << i;
    EXPECT_EQ(r[i], b[i]) << i;
  }
  // Pixels: top row first, left to right.
  EXPECT_EQ(r.substr(512), std::string({0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(v.substr(512), std::string({100, 101, 102, 100, 101, 102}));
  // Values above 127 need the explicit cast: where char is signed, a plain 200 in the braces would
  // be a narrowing error.
  EXPECT_EQ(b.substr(512), std::string({char(200), char(200), char(200), char(201), char(201), char(201)}));
}

// Five characters hold sizes from "    1" to "99999", and the tests take both ends on each axis.
// Pictures beyond that are refused, as EmptyPicturesAndPicturesTooLargeForImaWriteNothing checks.
TEST(ImaFiles, SizeFields) {
  struct Case {
    int w, h;
    const char* lines;    // offsets 87..: H
    const char* columns;  // W
  } cases[] = {
      {640, 480, "  480", "  640"},
      {1, 1, "    1", "    1"},
      {99999, 1, "    1", "99999"},
      {1, 99999, "99999", "    1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TImage image;
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(c.w, c.h);  // white
    Show(image, std::move(bitmap));
    ExportPicture(image, dir.file("s"), 4);
    const std::string r = Slurp(dir, "sR.IMA");
    // The closing " *" is part of the comparison, so a width that ran past its five characters
    // would be noticed.
    const std::string header = "* lignes" + std::string(c.lines) + " * colonnes" + c.columns + " *";
    EXPECT_EQ(r.substr(79, header.size()), header) << c.w << " x " << c.h;
    ASSERT_EQ(r.size(), 512 + size_t(c.w) * size_t(c.h)) << c.w << " x " << c.h;
    EXPECT_EQ(r.substr(512), std::string(size_t(c.w) * size_t(c.h), char(255)));
  }
}

TEST(BsqFiles, ThreeByTwoBandsAndDescription) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  ExportPicture(image, dir.file("x.bsq"), 0);
  // A band is bare pixels, top row first, with no header and no padding between rows; the size is
  // told only in x.DES.
  EXPECT_EQ(Slurp(dir, "xR.BSQ"), std::string({0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(Slurp(dir, "xV.BSQ"), std::string({100, 101, 102, 100, 101, 102}));
  EXPECT_EQ(Slurp(dir, "xB.BSQ"), std::string({char(200), char(200), char(200), char(201), char(201), char(201)}));
  const std::string des = Slurp(dir, "x.DES");
  // The spacing is uneven and must stay so: no space follows the colon of the columns, one follows
  // that of the lines. With one-digit sizes the three lines take 16 + 23 + 22 = 61 bytes.
  EXPECT_EQ(des, "description : \r\nnombre de colonnes :3\r\nnombre de lignes : 2\r\n");
  EXPECT_EQ(des.size(), 61u);
}

TEST(BsqFiles, SixFortyByFourEighty) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(640, 480, Ramp));
  ExportPicture(image, dir.file("x"), 5);
  const std::string r = Slurp(dir, "xR.BSQ"), g = Slurp(dir, "xV.BSQ"), b = Slurp(dir, "xB.BSQ");
  ASSERT_EQ(r.size(), 307200u);
  ASSERT_EQ(g.size(), 307200u);
  ASSERT_EQ(b.size(), 307200u);
  for (int y : {0, 1, 255, 479})
    for (int x : {0, 1, 300, 639}) {
      TColor c = Ramp(x, y);
      // Rows follow one another without gaps, so the last sample, x 639 and y 479, is at 479 * 640
      // + 639 = 307199, the final byte of the band.
      size_t i = size_t(y) * 640 + size_t(x);
      EXPECT_EQ(uint8_t(r[i]), GetRValue(c));
      EXPECT_EQ(uint8_t(g[i]), GetGValue(c));
      EXPECT_EQ(uint8_t(b[i]), GetBValue(c));
    }
  EXPECT_EQ(Slurp(dir, "x.DES"), "description : \r\nnombre de colonnes :640\r\nnombre de lignes : 480\r\n");
}

// Every pixel format reads as the colours the canvas reports, palette resolved:
// no palette, a full one, a short one (indices past its end), a grey one.
TEST(PixelSource, EveryPixelFormatGivesTheCanvasColours) {
  // Grey runs backwards (index 0 is 255) and IdentityGrey has each value equal to its index.
  // Copying indices straight into the bands would satisfy the second but not the first. Failure
  // messages print the enum's number, so "palette 3" is Grey.
  enum Palette { None, Full, Short, Grey, IdentityGrey };
  struct Case {
    TPixelFormat format;
    Palette palette;
  } cases[] = {
      {TPixelFormat::pf1bit, None},         {TPixelFormat::pf1bit, Full},  {TPixelFormat::pf4bit, None},
      {TPixelFormat::pf4bit, Full},         {TPixelFormat::pf4bit, Short}, {TPixelFormat::pf8bit, None},
      {TPixelFormat::pf8bit, Full},         {TPixelFormat::pf8bit, Short}, {TPixelFormat::pf8bit, Grey},
      {TPixelFormat::pf8bit, IdentityGrey}, {TPixelFormat::pf15bit, None}, {TPixelFormat::pf16bit, None},
      {TPixelFormat::pf24bit, None},        {TPixelFormat::pf32bit, None}, {TPixelFormat::pfDevice, None},
  };
  for (const Case& c : cases) {
    // A width of 37 ends rows inside a byte for the packed formats: 37 pixels take four bytes and
    // five bits at 1 bit each, and 18 and a half bytes at 4 bits.
    const int w = 37, h = 5;
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(c.format);
    if (c.palette != None) {
      TLogPalette log;
      // A full palette has one entry for each index the format can hold: 2, 16 or 256. The short
      // one stops at 3, so indices from 3 up have no entry of their own.
      log.palNumEntries = uint16_t(c.palette == Short ? 3 : 1 << TBitmap::BitsPerPixelOf(c.format));
      for (int i = 0; i < log.palNumEntries; ++i) {
        uint8_t v = uint8_t(c.palette == IdentityGrey ? i : 255 - i);
        log.palPalEntry[i] = c.palette == Grey || c.palette == IdentityGrey
                                 ? TPaletteEntry{v, v, v, 0}
                                 : TPaletteEntry{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 7), 0};
      }
      bitmap->SetPalette(CreatePalette(log));
    }
    bitmap->SetSize(w, h);
    // Every byte pattern, palette indices past a short palette included.
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bitmap->ScanLine(y);
      for (int64_t i = 0; i < bitmap->RowBytes(); ++i) row[i] = uint8_t(i * 73 + y * 151 + 5);
    }
    std::string expected[3];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The canvas is the reference here, and it must be read now, since the bitmap is moved
        // into the control before the export.
        TColor col = bitmap->Canvas().Pixel(x, y);
        expected[0] += char(GetRValue(col)), expected[1] += char(GetGValue(col)), expected[2] += char(GetBValue(col));
      }
    const std::string what = std::string(PixelFormatName(c.format)) + " palette " + std::to_string(c.palette);
    TempDir dir;
    TImage image;
    Show(image, std::move(bitmap));
    ExportPicture(image, dir.file("p.bsq"), 0);
    EXPECT_EQ(Slurp(dir, "pR.BSQ"), expected[0]) << what;
    EXPECT_EQ(Slurp(dir, "pV.BSQ"), expected[1]) << what;
    EXPECT_EQ(Slurp(dir, "pB.BSQ"), expected[2]) << what;
  }
}

TEST(PixelSource, NoPictureGivesTheControlsWhiteBitmap) {
  TempDir dir;
  TImage image;
  // Nothing has been shown, so the export works on a white bitmap of the control's size, 385 x
  // 313. The name asks for BSQ and filter 1 adds CSV.
  ExportPicture(image, dir.file("w.bsq"), 1);
  EXPECT_EQ(Slurp(dir, "wR.BSQ"), std::string(385 * 313, char(255)));
  EXPECT_EQ(Slurp(dir, "wB.BSQ"), std::string(385 * 313, char(255)));
  EXPECT_EQ(Slurp(dir, "w.DES"), "description : \r\nnombre de colonnes :385\r\nnombre de lignes : 313\r\n");
  // The bands hold the whole 385 x 313 area, but the table is cut to 150 lines of 150 values.
  std::string line;
  for (int x = 0; x < 150; ++x) line += x ? ",255" : "255";
  std::string table;
  for (int y = 0; y < 150; ++y) table += line + "\r\n";
  EXPECT_EQ(Slurp(dir, "wV.CSV"), table);
  // The white bitmap is now the picture.
  ASSERT_NE(dynamic_cast<TBitmap*>(image.Picture().Graphic()), nullptr);
  EXPECT_EQ(image.Picture().Width(), 385);
}

// A picture of width or height 0 (a GIF with an empty descriptor, a Targa of width
// 0) is refused with its own size, not the control's, which keeps an older one, and
// no file is made, whatever the outputs; a picture too wide or high for an IMA
// header is refused before any of its files when IMA is among them.
TEST(ExportCommand, EmptyPicturesAndPicturesTooLargeForImaWriteNothing) {
  struct Case {
    int w, h;
    const char* name;
    int filter;
    const char* message;
  };
  const Case cases[] = {
      {0, 7, "e.bsq", 1, "Image vide (0 x 7)"},
      {5, 0, "e.ima", 2, "Image vide (5 x 0)"},
      {0, 0, "e.csv", 0, "Image vide (0 x 0)"},
      {0, 1321, "e.bmp", 0, "Image vide (0 x 1321)"},
      {100000, 1, "e.ima", 1, "Image trop grande pour un fichier IMA (100000 x 1)"},
      {1, 100000, "e.tab", 4, "Image trop grande pour un fichier IMA (1 x 100000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TImage image;
    // Gives the control a size of its own first, so that a message built from the control would
    // say 10 x 10 and not match.
    Show(image, MakeBitmap(10, 10, Ramp));
    auto picture = std::make_unique<TBitmap>();
    picture->SetSize(c.w, c.h);
    Show(image, std::move(picture));
    if (c.w == 0 || c.h == 0) {
      ASSERT_EQ(image.Width, 10);  // the control kept its size
    }
    try {
      ExportPicture(image, dir.file(c.name), c.filter);
      // Reached only when the export did not throw, which is a failure for each case in the table.
      ADD_FAILURE() << "exported";
    } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), c.message); }
    // Other outputs chosen with IMA are held back too: "e.tab" with filter 4 asks for TAB and IMA,
    // and the TAB must not be left behind when the IMA is refused.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
  // The largest sizes an IMA header holds are written (ImaFiles.SizeFields), and a
  // picture too wide for IMA still exports its other outputs.
  TempDir dir;
  TImage image;
  auto wide = std::make_unique<TBitmap>();
  wide->SetPixelFormat(TPixelFormat::pf24bit);
  wide->SetSize(100000, 1);
  Show(image, std::move(wide));
  // Neither BSQ nor CSV has the five-character limit, so the same width of 100000 that was refused
  // above goes through: the band is complete and the table is cut to 150 values.
  ExportPicture(image, dir.file("w.bsq"), 1);
  EXPECT_EQ(Slurp(dir, "wR.BSQ").size(), 100000u);
  std::string row = "255";
  for (int x = 1; x < 150; ++x) row += ",255";
  EXPECT_EQ(Slurp(dir, "wR.CSV"), row + "\r\n");
}

TEST(ExportCommand, ExportingTwiceReplacesTheFiles) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  ExportPicture(image, dir.file("x.bsq"), 1);
  ExportPicture(image, dir.file("x.ima"), 0);
  // The second picture is smaller on purpose. Were the old files overwritten in place without
  // being shortened, bytes of the 3 x 2 picture would remain after the single new pixel and the
  // exact comparisons would fail.
  Show(image, MakeBitmap(1, 1, [](int, int) { return RGBColor(9, 8, 7); }));
  ExportPicture(image, dir.file("x.bsq"), 1);
  ExportPicture(image, dir.file("x.ima"), 0);
  EXPECT_EQ(Slurp(dir, "xR.BSQ"), "\x09");
  EXPECT_EQ(Slurp(dir, "x.DES"), "description : \r\nnombre de colonnes :1\r\nnombre de lignes : 1\r\n");
  EXPECT_EQ(Slurp(dir, "xV.CSV"), "8\r\n");
  const std::string ima = Slurp(dir, "xB.IMA");
  // 512 bytes of header and one pixel.
  ASSERT_EQ(ima.size(), 513u);
  EXPECT_EQ(ima.substr(87, 5), "    1");
  EXPECT_EQ(ima.back(), '\x07');
}

// Rows longer than a write buffer are split inside the row; the split must not
// show in the files.
TEST(BsqFiles, RowsLongerThanTheWriteBuffer) {
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf8bit, TPixelFormat::pf4bit,
                              TPixelFormat::pf16bit}) {
    const int w = (1 << 20) + 4099, h = 2;
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bitmap->ScanLine(y);
      // The multiplier is odd, so bits 13 to 20 of the product repeat only after 2^21 bytes. Bytes
      // dropped or doubled at a split would therefore shift what follows and show up, where a
      // short repeating pattern might line up again. Adding y makes the second row differ from the
      // first.
      for (int64_t i = 0; i < bitmap->RowBytes(); ++i) row[i] = uint8_t((uint32_t(i) * 2654435761u) >> 13) + uint8_t(y);
    }
    std::string expected[3];
    for (auto& e : expected) e.reserve(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        TColor c = bitmap->Canvas().Pixel(x, y);
        expected[0] += char(GetRValue(c)), expected[1] += char(GetGValue(c)), expected[2] += char(GetBValue(c));
      }
    TempDir dir;
    TImage image;
    Show(image, std::move(bitmap));
    ExportPicture(image, dir.file("l.bsq"), 4);
    // The strings are compared inside EXPECT_TRUE so that a mismatch reports the format's name and
    // does not print two texts of over two million bytes.
    EXPECT_TRUE(Slurp(dir, "lR.BSQ") == expected[0]) << PixelFormatName(format);
    EXPECT_TRUE(Slurp(dir, "lV.BSQ") == expected[1]) << PixelFormatName(format);
    EXPECT_TRUE(Slurp(dir, "lB.BSQ") == expected[2]) << PixelFormatName(format);
    // Filter 4 asks for IMA, but the BSQ of the extension wins and no IMA file is made.
    EXPECT_FALSE(std::filesystem::exists(dir.file("lR.IMA")));
  }
}
