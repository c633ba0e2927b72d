// The bitmap output of the export command.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "export/exporter.h"
#include "export_fixtures.h"
#include "imaging/readers/targa.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
// Same size, format, palette and pixel bytes.
void ExpectSameBitmap(const TBitmap& A, const TBitmap& B, const std::string& What) {
  // ASSERT_* returns only from this helper, so a mismatch ends the comparison but the calling test
  // goes on. Size and format are settled first because the row comparison below reads as many
  // bytes from B as A's width and depth call for.
  ASSERT_EQ(A.Width(), B.Width()) << What;
  ASSERT_EQ(A.Height(), B.Height()) << What;
  ASSERT_EQ(A.PixelFormat(), B.PixelFormat()) << What;
  // Either both have a palette or neither has, so testing A's alone is enough before B's is
  // dereferenced.
  ASSERT_EQ(A.Palette() != nullptr, B.Palette() != nullptr) << What;
  if (A.Palette()) {
    ASSERT_EQ(A.Palette()->Count(), B.Palette()->Count()) << What;
    for (int i = 0; i < A.Palette()->Count(); ++i) {
      const TPaletteEntry &p = A.Palette()->Entry(i), &q = B.Palette()->Entry(i);
      EXPECT_TRUE(p.peRed == q.peRed && p.peGreen == q.peGreen && p.peBlue == q.peBlue) << What << " entry " << i;
    }
  }
  // Bytes holding pixels, rounded up, so that row padding is not compared: 13 pixels take 2 bytes
  // at 1 bit, 7 at 4 bits and 13 at 8 bits. The spare bits of a last partial byte are compared
  // too.
  const int64_t used = (int64_t(A.Width()) * A.BitsPerPixel() + 7) / 8;
  for (int y = 0; y < A.Height(); ++y)
    EXPECT_EQ(std::memcmp(A.ScanLine(y), B.ScanLine(y), size_t(used)), 0) << What << " row " << y;
}

std::unique_ptr<TBitmap> PalettePicture(TPixelFormat Format, int Entries) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(Format);
  TLogPalette log;
  log.palNumEntries = uint16_t(Entries);
  // The products wrap at 256, which keeps neighbouring entries distinct: entry 7 is red 259 - 256
  // = 3, green 248, blue 36.
  for (int i = 0; i < Entries; ++i) log.palPalEntry[i] = {uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 5 + 1), 0};
  b->SetPalette(CreatePalette(log));
  b->SetSize(13, 7);
  // At 1 and 4 bits any byte is valid, as the callers give 2 and 16 entries. Only 8-bit pixels
  // need the reduction below: with 40 entries, byte 2 of row 1 is 58 + 7 = 65 and becomes 25.
  for (int y = 0; y < 7; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int64_t i = 0; i < b->RowBytes(); ++i) row[i] = uint8_t(i * 29 + y * 7);
  }
  // Indices beyond the palette would read as black; keep them inside.
  if (Format == TPixelFormat::pf8bit)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) b->ScanLine(y)[x] = uint8_t(b->ScanLine(y)[x] % Entries);
  return b;
}
}  // namespace

TEST(BitmapOutput, PalettePicturesReadBackIdentically) {
  struct Case {
    TPixelFormat format;
    int entries;
  } cases[] = {
      {TPixelFormat::pf1bit, 2}, {TPixelFormat::pf4bit, 16}, {TPixelFormat::pf8bit, 256}, {TPixelFormat::pf8bit, 40}};
  // The 40-entry case checks that a palette shorter than its depth allows comes back with the same
  // count, not filled up to 256.
  for (const Case& c : cases) {
    TempDir dir;
    TImage image;
    Show(image, PalettePicture(c.format, c.entries));
    ExportPicture(image, dir.file("p.bmp"), 0);
    TImage back;
    LoadImageFile(back, dir.file("p.bmp"));
    auto* loaded = dynamic_cast<TBitmap*>(back.Picture().Graphic());
    ASSERT_NE(loaded, nullptr);
    ExpectSameBitmap(*static_cast<TBitmap*>(image.Picture().Graphic()), *loaded,
                     std::string(PixelFormatName(c.format)) + "/" + std::to_string(c.entries));
  }
}

TEST(BitmapOutput, TrueColourPicturesKeepTheirFormat) {
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf16bit}) {
    TempDir dir;
    TImage image;
    Show(image, MakeBitmap(9, 4, Ramp, format));
    // Filter 3 asks for the bitmap whatever the name's extension, which is replaced: t.txt gives
    // t.bmp.
    ExportPicture(image, dir.file("t.txt"), 3);
    ASSERT_TRUE(fs::exists(dir.file("t.bmp")));
    TImage back;
    LoadImageFile(back, dir.file("t.bmp"));
    auto* loaded = dynamic_cast<TBitmap*>(back.Picture().Graphic());
    ASSERT_NE(loaded, nullptr);
    // The reference is the source picture's own canvas, not Ramp, since storing a colour in 16
    // bits may already have rounded it.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(loaded->Canvas().Pixel(x, y), image.Canvas().Pixel(x, y)) << PixelFormatName(format);
  }
}

// A reader whose own save writes another format still gives a Windows bitmap.
TEST(BitmapOutput, ReaderPictureWritesAWindowsBitmap) {
  TempDir dir;
  auto targa = std::make_unique<TTargaGraphic>();
  targa->SetPixelFormat(TPixelFormat::pf24bit);
  targa->SetSize(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) targa->Canvas().SetPixel(x, y, Ramp(x, y));
  TImage image;
  Show(image, std::move(targa));
  ExportPicture(image, dir.file("g.bmp"), 1);
  auto bytes = ReadFileBytes(dir.file("g.bmp"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  TImage back;
  LoadImageFile(back, dir.file("g.bmp"));
  ExpectSameBitmap(*static_cast<TBitmap*>(image.Picture().Graphic()), *dynamic_cast<TBitmap*>(back.Picture().Graphic()),
                   "targa");
  // Filter 1 adds the CSV tables to the bitmap that the name asks for. Red is x + 10 y, so row 2
  // reads 20 to 23.
  EXPECT_EQ(Text(ReadFileBytes(dir.file("gR.CSV"))), "0,1,2,3\r\n10,11,12,13\r\n20,21,22,23\r\n");
}

TEST(BitmapOutput, NoPictureSavesTheWhiteBitmapThePixelWritersMade) {
  TempDir dir;
  // The control is never given a graphic, and the export still has to succeed.
  TImage image;
  ExportPicture(image, dir.file("w.bmp"), 1);
  TImage back;
  LoadImageFile(back, dir.file("w.bmp"));
  const TGraphic* g = back.Picture().Graphic();
  ASSERT_EQ(g->Width(), 385);
  ASSERT_EQ(g->Height(), 313);
  // The four corners and a point inside the first and last rows, 312 and 384 being the last row
  // and column.
  for (int y : {0, 312})
    for (int x : {0, 200, 384}) EXPECT_EQ(back.Canvas().Pixel(x, y), clWhite);
}

// An icon's bitmap output is a Windows bitmap of the image it draws, and its pixel
// outputs are that image's.
TEST(BitmapOutput, IconWritesTheImageItDraws) {
  auto corpus = testing_support::CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::string icon = (*corpus / "ico" / "hopper.ico").string();
  if (!fs::exists(icon)) GTEST_SKIP() << "no hopper.ico";
  TImage image;
  LoadImageFile(image, icon);
  // The reference is taken from the icon itself before the export. The reference cast throws if
  // the loader produced anything but a TIcon, which fails the test.
  TBitmap drawn;
  ASSERT_TRUE(dynamic_cast<TIcon&>(*image.Picture().Graphic()).DrawnImage(drawn));
  TempDir dir;
  ExportPicture(image, dir.file("i.bmp"), 5);
  auto bytes = ReadFileBytes(dir.file("i.bmp"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_TRUE(bytes[0] == 'B' && bytes[1] == 'M');
  TImage back;
  LoadImageFile(back, dir.file("i.bmp"));
  ExpectSameBitmap(drawn, *dynamic_cast<TBitmap*>(back.Picture().Graphic()), "hopper");
  // A BSQ band is one byte per pixel, row after row, with no header or separators here.
  std::string red;
  for (int y = 0; y < drawn.Height(); ++y)
    for (int x = 0; x < drawn.Width(); ++x) red += char(GetRValue(drawn.Canvas().Pixel(x, y)));
  EXPECT_EQ(Text(ReadFileBytes(dir.file("iR.BSQ"))), red);
}

// A metafile's bytes are no bitmap: its bitmap output is refused as its pixels
// are, before any file is made.
TEST(BitmapOutput, MetafileIsRefused) {
  // A placeable metafile of 96 x 48 units at 96 per inch holding only its end.
  std::vector<uint8_t> wmf;
  for (uint32_t v : {0x9AC6CDD7u}) testing_support::PutU32LE(wmf, v);
  for (uint16_t v : {0, 0, 0, 96, 48, 96}) testing_support::PutU16LE(wmf, v);
  testing_support::PutU32LE(wmf, 0);
  // The checksum is the XOR of the ten little-endian words before it, so it can only be computed
  // once those 20 bytes are in place. The two 96s cancel out: 0xCDD7 ^ 0x9AC6 ^ 48 = 0x5721.
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(wmf[i] | wmf[i + 1] << 8);
  testing_support::PutU16LE(wmf, sum);
  for (uint16_t v : {1, 9, 0x300}) testing_support::PutU16LE(wmf, v);
  // Sizes count 16-bit words: 12 is the 9 of this header plus the 3 of the end record, which is
  // also the largest record.
  testing_support::PutU32LE(wmf, 12), testing_support::PutU16LE(wmf, 0), testing_support::PutU32LE(wmf, 3),
      testing_support::PutU16LE(wmf, 0);
  testing_support::PutU32LE(wmf, 3), testing_support::PutU16LE(wmf, 0);
  TempDir dir;
  testing_support::WriteFileBytes(dir.file("m.wmf"), wmf);
  TImage image;
  LoadImageFile(image, dir.file("m.wmf"));
  // An empty picture would not test the refusal meant here, so the load must have given a real
  // metafile.
  ASSERT_FALSE(image.Picture().Graphic()->Empty());
  // Filter 0 leaves the bitmap alone; filter 1 puts tables ahead of it, and these must not appear
  // either.
  for (int filter : {0, 1}) {
    try {
      ExportPicture(image, dir.file("m.bmp"), filter);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), "Ne peut modifier une image que si elle contient un bitmap");
    }
  }
  // Checked after both attempts: the source is still the folder's only entry, so neither an output
  // nor a temporary was left.
  EXPECT_EQ(std::vector<std::string>{"m.wmf"}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }());
}

TEST(BitmapOutput, UncreatableFileFails) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(2, 2, Ramp));
  // A directory holding the output's name cannot be opened as a file, even by root, so the failure
  // does not depend on permissions.
  fs::create_directory(dir.path() / "d.bmp");
  try {
    ExportPicture(image, dir.file("d.txt"), 3);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Impossible de créer le fichier " + dir.file("d.bmp"));
  }
}

// A bitmap output on a full device fails with the stream's message; the tables
// written before it stay.
TEST(BitmapOutput, FullDiskFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Rows are padded to 4 bytes, so the pixels take 12 x 300 = 3600 bytes in the first case and
  // 3000 x 300 = 900000 in the second.
  for (int w : {3, 1000}) {  // written at the end, and in the middle of the rows
    TempDir dir;
    TImage image;
    Show(image, MakeBitmap(w, 300, Ramp));
    // The link leads to a device, which is written in place rather than through a temporary, so
    // the writes really meet the full device.
    fs::create_symlink("/dev/full", dir.path() / "f.bmp");
    try {
      ExportPicture(image, dir.file("f.bmp"), 2);
      ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) { EXPECT_STREQ(e.what(), "Erreur d'écriture dans le flux"); }
    // The same picture exported as tables alone, where nothing fails, gives the bytes that the
    // tables beside the failed bitmap must match in full.
    TempDir whole;
    ExportPicture(image, whole.file("f.tab"), 0);
    for (const char* name : {"fR.TAB", "fV.TAB", "fB.TAB"})
      EXPECT_EQ(ReadFileBytes(dir.file(name)), ReadFileBytes(whole.file(name))) << w << " " << name;
  }
}
