/*
 * Checks streams, the list of graphic formats, picture loading and saving, and canvas pixel reads
 * against literal bytes, French messages and colours. Failures are compared as text: a helper runs
 * an action and returns the message it threw. Another helper writes a filled bitmap into a memory
 * stream, and its bytes become the files that the loading test puts in a temporary folder. The
 * format list is shared by the whole process, so the test that shuts it down has to start it up
 * again before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "imaging/imageformats.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/image.h"
#include "platform/jpeg.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

// Returns a fixed text when nothing is thrown, so a missing failure shows up as a message
// mismatch. Only Exception and its descendants are caught; another type would leave this function.
std::string Error(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const Exception& e) { return e.what(); }
  return "(no error)";
}

std::vector<uint8_t> BmpBytes(int W, int H, TColor Fill) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) b.Canvas().SetPixel(x, y, Fill);
  TMemoryStream s;
  b.SaveToStream(s);
  return s.Bytes();
}

}  // namespace

// Exact reads fail at the end where counted reads return what there is; the same for
// memory, read-only memory and file streams.
TEST(Streams, ExactAndCountedReadsAtTheEnd) {
  TempDir dir;
  WriteFileBytes(dir.file("five"), {1, 2, 3, 4, 5});
  TMemoryStream mem(std::vector<uint8_t>{1, 2, 3, 4, 5});
  const uint8_t raw[] = {1, 2, 3, 4, 5};
  TReadOnlyMemoryStream view(raw, 5);
  TFileStream file(dir.file("five"), fmOpenRead);
  // All three streams hold the bytes 1 to 5 and go through the base class, so one set of
  // expectations binds them all.
  for (TStream* s : std::initializer_list<TStream*>{&mem, &view, &file}) {
    uint8_t buf[8] = {};
    // Two bytes are left from position 3, so asking for 8 gives 2, and the next read gives 0
    // without throwing.
    s->SetPosition(3);
    EXPECT_EQ(s->Read(buf, 8), 2);
    EXPECT_EQ(buf[1], 5);
    EXPECT_EQ(s->Read(buf, 8), 0);
    s->SetPosition(3);
    EXPECT_EQ(Error([&] { s->ReadBuffer(buf, 3); }), "Erreur de lecture du flux");
    // The four bytes 2, 3, 4, 5 read low byte first give 0x05040302 and end exactly at the end, so
    // one more byte must throw.
    s->SetPosition(1);
    EXPECT_EQ(s->ReadU32LE(), 0x05040302u);
    EXPECT_THROW(s->ReadU8(), EReadError);
    EXPECT_EQ(Error([&] { s->Seek(-1, TSeekOrigin::soBeginning); }), "Erreur de lecture du flux");
    // The low 32 bits of this offset are zero: a position cut to 32 bits would land on the first
    // byte, and the read below would return 1 instead of 0.
    EXPECT_EQ(s->Seek(int64_t(5) << 32, TSeekOrigin::soBeginning), int64_t(5) << 32);  // past the end: allowed
    EXPECT_EQ(s->Read(buf, 1), 0);
    EXPECT_EQ(s->Remaining(), 0);
    EXPECT_EQ(s->Size(), 5);
    s->SetPosition(0);
    EXPECT_EQ(s->ReadU16BE(), 0x0102);
  }
  // Exact writes fail where nothing can be written.
  EXPECT_EQ(Error([&] { view.WriteBuffer(raw, 1); }), "Erreur d'écriture dans le flux");
  EXPECT_EQ(Error([&] { file.WriteBuffer(raw, 1); }), "Erreur d'écriture dans le flux");
  // Writing two bytes from position 7 of a 5-byte stream fills the gap at 5 and 6 with zeros and
  // leaves 9 bytes.
  mem.SetPosition(7);
  mem.WriteBuffer(raw, 2);
  EXPECT_EQ(mem.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 1, 2}));
}

TEST(Streams, FileStreamLargeAndSmallTransfers) {
  TempDir dir;
  std::vector<uint8_t> big(300000);
  // i * 13 alone repeats every 256 bytes; the i >> 9 term makes neighbouring 512-byte blocks
  // differ by one, so a block put in the wrong place shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13 + (i >> 9));
  {
    // The inner scope destroys the writer before the same file is opened for reading.
    TFileStream out(dir.file("big"), fmCreate);
    out.WriteBuffer(big.data(), 10);
    out.WriteBuffer(big.data() + 10, int64_t(big.size()) - 10);
    out.Flush();
  }
  TFileStream in(dir.file("big"), fmOpenRead);
  std::vector<uint8_t> back(big.size());
  // Reads of 3, 100000 and 199997 bytes do not line up with the writes of 10 and 299990, so small
  // and large transfers meet at different offsets.
  in.ReadBuffer(back.data(), 3);
  in.ReadBuffer(back.data() + 3, 100000);
  in.ReadBuffer(back.data() + 100003, int64_t(big.size()) - 100003);
  EXPECT_EQ(back, big);
  EXPECT_EQ(Error([] { TFileStream missing("/nonexistent-folder/x.bmp", fmOpenRead); }),
            "Impossible d'ouvrir le fichier /nonexistent-folder/x.bmp");
  EXPECT_EQ(Error([] { TFileStream bad("/nonexistent-folder/x.bmp", fmCreate); }),
            "Impossible de créer le fichier /nonexistent-folder/x.bmp");
}

// The six platform rows come first, in start-up order, and give this filter.
TEST(FormatList, PlatformRowsAndTheirFilter) {
  const auto& rows = GetFileFormats().Rows();
  // Stops the test here if rows are short, because the loop below indexes the first six.
  ASSERT_GE(rows.size(), 6u);
  const char* ext[] = {"wmf", "emf", "ico", "bmp", "jpeg", "jpg"};
  const TGraphicClass* cls[] = {&TMetafile::StaticClass(), &TMetafile::StaticClass(),  &TIcon::StaticClass(),
                                &TBitmap::StaticClass(),   &TJPEGImage::StaticClass(), &TJPEGImage::StaticClass()};
  // Copying just these six rows keeps the expected filter independent of formats registered after
  // them.
  TFileFormatsList platform;
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(rows[i].Extension, ext[i]);
    EXPECT_EQ(rows[i].GraphicClass, cls[i]);
    platform.Add(rows[i].Extension, rows[i].Description, *rows[i].GraphicClass);
  }
  EXPECT_EQ(platform.BuildFilterString(TGraphic::StaticClass()),
            "Tout (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
            "Fichier image JPEG (*.jpg)|*.jpg|Fichier image JPEG (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|"
            "Icônes (*.ico)|*.ico|MétaFichiers évolués (*.emf)|*.emf|MétaFichiers (*.wmf)|*.wmf");
  TFileFormatsList one;
  // A single row gets no "Tout" entry, and its extension comes out in lower case.
  one.Add("BMP", "Bitmaps", TBitmap::StaticClass());
  EXPECT_EQ(one.BuildFilterString(TGraphic::StaticClass()), "Bitmaps (*.bmp)|*.bmp");
  EXPECT_EQ(one.BuildFilterString(TIcon::StaticClass()), "");
}

TEST(FormatList, ShutDownAndStartAgainGiveTheSameRows) {
  std::vector<std::string> before;
  // Copied into strings because the rows themselves are gone after the shutdown.
  for (const auto& r : GetFileFormats().Rows()) before.push_back(r.Extension + "|" + r.GraphicClass->ClassName);
  CorvaneShutdown();
  EXPECT_TRUE(GetFileFormats().Rows().empty());
  CorvaneStartup();
  std::vector<std::string> after;
  for (const auto& r : GetFileFormats().Rows()) after.push_back(r.Extension + "|" + r.GraphicClass->ClassName);
  EXPECT_EQ(after, before);
}

// The extension after the last dot of the name part, any case, last row first; an
// unknown one is named as typed; a failed load keeps the picture shown before.
TEST(PictureLoad, ExtensionRuleAndFailuresKeepTheOldPicture) {
  TempDir dir;
  // Serves two cases: a dot in a folder name must not count as an extension, and loading the
  // folder itself must fail to open.
  std::filesystem::create_directory(dir.path() / "photos.bmp");
  WriteFileBytes(dir.file("a.BmP"), BmpBytes(3, 2, RGBColor(9, 8, 7)));
  WriteFileBytes(dir.file("photos.bmp/noext"), BmpBytes(1, 1, 0));
  WriteFileBytes(dir.file("photos.bmp/pic.Xyz"), BmpBytes(1, 1, 0));
  WriteFileBytes(dir.file("bad.bmp"), {'B', 'M', 1, 2, 3});
  // Bitmap bytes under an icon's name: the extension picks the reader, so the icon reader rejects
  // them.
  WriteFileBytes(dir.file("bmp.ico"), BmpBytes(1, 1, 0));
  // A named pipe under a picture's name: no writer will ever come.
  ASSERT_EQ(::mkfifo(dir.file("pipe.bmp").c_str(), 0600), 0);

  TImage image;
  int changes = 0;
  image.OnChange = [&] { ++changes; };
  LoadImageFile(image, dir.file("a.BmP"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(image.Width, 3);
  EXPECT_EQ(image.Height, 2);
  // Kept to compare identity: after each failure the picture must still hold this very object, not
  // an equal copy.
  TGraphic* shown = image.Picture().Graphic();
  struct Case {
    std::string File, Message;
  };
  const Case cases[] = {
      {dir.file("photos.bmp/noext"), "Extension de fichier graphique inconnue (.)"},
      {dir.file("photos.bmp/pic.Xyz"), "Extension de fichier graphique inconnue (.Xyz)"},
      {dir.file("missing.bmp"), "Impossible d'ouvrir le fichier " + dir.file("missing.bmp")},
      {dir.file("photos.bmp"), "Impossible d'ouvrir le fichier " + dir.file("photos.bmp")},
      {dir.file("pipe.bmp"), "Impossible d'ouvrir le fichier " + dir.file("pipe.bmp")},
      {dir.file("bad.bmp"), "Image bitmap incorrecte"},
      {dir.file("bmp.ico"), "Image icône incorrecte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    EXPECT_EQ(Error([&] { LoadImageFile(image, c.File); }), c.Message);
    EXPECT_EQ(Error([&] { image.Picture().LoadFromFile(c.File); }), c.Message);
    EXPECT_EQ(image.Picture().Graphic(), shown);
    EXPECT_EQ(image.Width, 3);
  }
  // Only the first load counted; the fourteen failed ones raised no change event.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ExtractGraphicExtension("dir.v2/name"), "");
  EXPECT_EQ(ExtractGraphicExtension("x.tar.GZ"), "GZ");
  EXPECT_EQ(ExtractGraphicExtension("name."), "");

  // Saving: nothing for an empty picture; else the graphic's own bytes.
  TPicture empty;
  empty.SaveToFile(dir.file("none.bmp"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.bmp"));
  image.Picture().SaveToFile(dir.file("again.bmp"));
  EXPECT_EQ(ReadFileBytes(dir.file("again.bmp")), ReadFileBytes(dir.file("a.BmP")));
  EXPECT_EQ(Error([&] { image.Picture().SaveToFile(dir.file("photos.bmp")); }),
            "Impossible de créer le fichier " + dir.file("photos.bmp"));
}

// What the canvas reports for each pixel format.
TEST(Canvas, PixelReadsPerFormat) {
  // Sets the format and palette before the size, then copies the given bytes over the start of the
  // row. A row shorter than the scan line leaves the rest untouched.
  auto bitmap = [](TPixelFormat f, std::vector<uint8_t> row, HPALETTE pal = nullptr) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(f);
    if (pal) b->SetPalette(std::move(pal));
    b->SetSize(4, 1);
    std::copy(row.begin(), row.end(), b->ScanLine(0));
    return b;
  };
  TLogPalette log;
  log.palNumEntries = 2;
  log.palPalEntry[0] = {10, 20, 30, 0};
  log.palPalEntry[1] = {40, 50, 60, 0};
  struct Case {
    const char* Name;
    std::unique_ptr<TBitmap> B;
    std::vector<TColor> Expected;
  };
  std::vector<Case> cases;
  // 0x50 is 0101 0000 and the highest bit is the leftmost pixel, giving 0, 1, 0, 1.
  cases.push_back({"1 bit, no palette", bitmap(TPixelFormat::pf1bit, {0x50}), {clBlack, clWhite, clBlack, clWhite}});
  // The high half of each byte comes first, so 0x01, 0x9F are the indices 0, 1, 9 and 15.
  cases.push_back({"4 bits, system colours",
                   bitmap(TPixelFormat::pf4bit, {0x01, 0x9F}),
                   {clBlack, RGBColor(128, 0, 0), RGBColor(255, 0, 0), clWhite}});
  cases.push_back({"8 bits, no palette: grey ramp",
                   bitmap(TPixelFormat::pf8bit, {0, 1, 128, 255}),
                   {RGBColor(0, 0, 0), RGBColor(1, 1, 1), RGBColor(128, 128, 128), RGBColor(255, 255, 255)}});
  cases.push_back({"8 bits, index beyond the palette: black",
                   bitmap(TPixelFormat::pf8bit, {1, 0, 2, 255}, CreatePalette(log)),
                   {RGBColor(40, 50, 60), RGBColor(10, 20, 30), clBlack, clBlack}});
  cases.push_back({"15 bits: bit replication, top bit ignored",
                   bitmap(TPixelFormat::pf15bit, {0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C}),
                   {RGBColor(255, 255, 255), RGBColor(0, 0, 255), RGBColor(0, 255, 0), RGBColor(255, 0, 0)}});
  // The last pixel is 0x0820, red 1 and green 1: five bits widen 1 to 8, six bits widen it to 4.
  cases.push_back({"16 bits 5-6-5",
                   bitmap(TPixelFormat::pf16bit, {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8, 0x20, 0x08}),
                   {RGBColor(0, 0, 255), RGBColor(0, 255, 0), RGBColor(255, 0, 0), RGBColor(8, 4, 0)}});
  cases.push_back({"24 bits B G R",
                   bitmap(TPixelFormat::pf24bit, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                   {RGBColor(3, 2, 1), RGBColor(6, 5, 4), RGBColor(9, 8, 7), RGBColor(12, 11, 10)}});
  cases.push_back({"32 bits B G R A",
                   bitmap(TPixelFormat::pf32bit, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 0, 10, 11, 12, 1}),
                   {RGBColor(3, 2, 1), RGBColor(6, 5, 4), RGBColor(9, 8, 7), RGBColor(12, 11, 10)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    uint8_t r[4], g[4], b[4];
    c.B->Canvas().ReadRowRGB(0, 0, 4, r, g, b);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(c.B->Canvas().Pixel(x, 0), c.Expected[size_t(x)]) << x;
      EXPECT_EQ(RGBColor(r[x], g[x], b[x]), c.Expected[size_t(x)]) << x;
    }
    // Column 4 is just past the width and gives the invalid marker, not a colour.
    EXPECT_EQ(c.B->Canvas().Pixel(4, 0), CLR_INVALID);
  }
}

// The palette is owned and stays when the bitmap is resized; the new area is white.
TEST(Canvas, PaletteKeptWhenResized) {
  TLogPalette log;
  log.palNumEntries = 3;
  log.palPalEntry[0] = {0, 0, 0, 0};
  log.palPalEntry[1] = {255, 255, 255, 0};
  log.palPalEntry[2] = {255, 0, 0, 0};
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf8bit);
  b.SetPalette(CreatePalette(log));
  b.SetSize(2, 1);
  // Index 2 is red; it must still read red after the resize, which needs both the old pixel and
  // the palette kept.
  b.ScanLine(0)[0] = 2;
  b.SetSize(3, 2);
  ASSERT_NE(b.Palette(), nullptr);
  EXPECT_EQ(b.Palette()->Count(), 3);
  EXPECT_EQ(b.Canvas().Pixel(0, 0), RGBColor(255, 0, 0));
  // White is entry 1 here and entry 0 is black, so an area merely filled with zeros would fail
  // this.
  EXPECT_EQ(b.Canvas().Pixel(2, 1), clWhite);
  // Releasing the image drops the palette too, unlike resizing.
  b.ReleaseImage();
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Palette(), nullptr);
}
