/*
 * Builds small icon, WMF and EMF files in memory, byte by byte, and checks how TIcon and TMetafile
 * load, measure, save and refuse them. Builders assemble valid files, and the failure tests then
 * damage chosen bytes at fixed offsets, so a builder's layout and those offsets must change
 * together. Good files go through LoadFromStream, the size getters and SaveToStream, and must come
 * out byte for byte as they went in. Bad ones go through LoadError, which turns the exception into
 * text to compare. The later tests load from disk, through TImage and from an optional corpus that
 * is skipped when absent.
 */
#include <gtest/gtest.h>

#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/image.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

// A 1-bit icon image: info header with the doubled height, two palette entries,
// colour rows, then the mask rows (both bottom-up).
std::vector<uint8_t> IconDib(int W, int H, const std::vector<uint8_t>& ColourRows, const std::vector<uint8_t>& MaskRows,
                             uint16_t BitCount = 1, uint32_t HeaderSize = 40) {
  std::vector<uint8_t> d;
  // HeaderSize changes just this field: 40 header bytes are written whatever it says, so a caller
  // can declare an unknown header without moving the data behind it.
  PutU32LE(d, HeaderSize);
  PutU32LE(d, uint32_t(W)), PutU32LE(d, uint32_t(2 * H));
  PutU16LE(d, 1), PutU16LE(d, BitCount);
  // These 24 zero bytes complete the 40-byte header. The palette then takes bytes 40 to 47 and the
  // colour rows start at 48.
  for (int i = 0; i < 6; ++i) PutU32LE(d, 0);
  PutU32LE(d, 0x000000), PutU32LE(d, 0xFF0000);  // black, red (stored B, G, R, 0)
  // Rows are copied as given, so callers pad each one to 4 bytes themselves, as SmallDib does.
  d.insert(d.end(), ColourRows.begin(), ColourRows.end());
  d.insert(d.end(), MaskRows.begin(), MaskRows.end());
  return d;
}

// One directory entry with its image. The two deltas falsify the offset and size written in the
// directory, while the image bytes stay whole and in place.
struct IconEntry {
  uint8_t W, H;
  std::vector<uint8_t> Image;
  int64_t OffsetDelta = 0;
  int64_t SizeDelta = 0;
};

std::vector<uint8_t> IconFile(const std::vector<IconEntry>& Entries, uint16_t Reserved = 0, uint16_t Type = 1) {
  std::vector<uint8_t> d;
  PutU16LE(d, Reserved), PutU16LE(d, Type), PutU16LE(d, uint16_t(Entries.size()));
  // Images follow the 6-byte header and 16 bytes per entry: with one entry the first image starts
  // at 22, with two at 38.
  uint32_t offset = uint32_t(6 + 16 * Entries.size());
  for (const IconEntry& e : Entries) {
    d.push_back(e.W), d.push_back(e.H), d.push_back(0), d.push_back(0);
    PutU16LE(d, 1), PutU16LE(d, 1);
    // The sum is made in 64 bits so that a negative delta works on the unsigned size.
    PutU32LE(d, uint32_t(int64_t(e.Image.size()) + e.SizeDelta));
    PutU32LE(d, uint32_t(offset + e.OffsetDelta));
    // Advances by the true image size, without the deltas, so a falsified entry leaves the offsets
    // of those after it correct.
    offset += uint32_t(e.Image.size());
  }
  for (const IconEntry& e : Entries) d.insert(d.end(), e.Image.begin(), e.Image.end());
  return d;
}

// 2 x 2: colour rows bottom-up (bottom: red black, top: black red), mask on the top-left pixel.
std::vector<uint8_t> SmallDib() { return IconDib(2, 2, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, {0, 0, 0, 0, 0x80, 0, 0, 0}); }

// Loads Data into a new G and returns the error text, or "(loaded)" if nothing was raised, so an
// unexpected success shows up as a text mismatch. Exceptions other than EInvalidGraphic pass
// through and fail the test.
template <class G>
std::string LoadError(const std::vector<uint8_t>& Data) {
  G g;
  TMemoryStream s(Data);
  try {
    g.LoadFromStream(s);
  } catch (const EInvalidGraphic& e) { return e.what(); }
  return "(loaded)";
}

// Placeable WMF header (checksum computed) before a standard header and records.
std::vector<uint8_t> Wmf(bool Placeable, int16_t Left, int16_t Top, int16_t Right, int16_t Bottom, uint16_t PerInch,
                         std::vector<std::vector<uint16_t>> Records = {}, bool EndRecord = true) {
  std::vector<uint8_t> d;
  if (Placeable) {
    PutU32LE(d, 0x9AC6CDD7);
    PutU16LE(d, 0);
    PutU16LE(d, uint16_t(Left)), PutU16LE(d, uint16_t(Top)), PutU16LE(d, uint16_t(Right)),
        PutU16LE(d, uint16_t(Bottom));
    PutU16LE(d, PerInch);
    PutU32LE(d, 0);
    uint16_t sum = 0;
    // The checksum is the XOR of the ten 16-bit words before it, bytes 0 to 19. It is stored at
    // 20, which makes the placeable header 22 bytes long.
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(d[i] | d[i + 1] << 8);
    PutU16LE(d, sum);
  }
  if (EndRecord) Records.push_back({0x0000});
  // The standard header takes 18 bytes, so records start at offset 40 in a placeable file and at
  // 18 in a plain one. Its file size field stays 0 and its largest record 3, whatever the records
  // are.
  PutU16LE(d, 1), PutU16LE(d, 9), PutU16LE(d, 0x0300);
  PutU32LE(d, 0), PutU16LE(d, 0), PutU32LE(d, 3), PutU16LE(d, 0);
  for (const auto& r : Records) {
    // For {0x020C, 300, 400} this gives 5 words: two for the size itself, one for the function,
    // two for the parameters.
    PutU32LE(d, uint32_t(2 + r.size()));  // size in words: itself, then function and parameters
    for (uint16_t w : r) PutU16LE(d, w);
  }
  return d;
}

// EMF: header record with the frame in 0.01 mm, an extra record, the end record.
std::vector<uint8_t> Emf(int32_t L, int32_t T, int32_t R, int32_t B) {
  std::vector<uint8_t> d;
  PutU32LE(d, 1), PutU32LE(d, 88);
  for (int i = 0; i < 4; ++i) PutU32LE(d, 0);  // bounds
  // The frame lies at offsets 24 to 39, the signature at 40 and the file size at 48; the failure
  // test patches these places.
  PutU32LE(d, uint32_t(L)), PutU32LE(d, uint32_t(T)), PutU32LE(d, uint32_t(R)), PutU32LE(d, uint32_t(B));
  PutU32LE(d, 0x464D4520), PutU32LE(d, 0x10000);
  // Total size and record count: 88 for the header, 12 and 20 for the two records after it, 120
  // bytes in three records.
  PutU32LE(d, 88 + 12 + 20), PutU32LE(d, 3);
  while (d.size() < 88) d.push_back(0);
  PutU32LE(d, 9), PutU32LE(d, 12), PutU32LE(d, 0);  // SetWindowExt-like record
  // The end record starts at 100 and repeats its own size, 20, in its last four bytes.
  PutU32LE(d, 14), PutU32LE(d, 20), PutU32LE(d, 0), PutU32LE(d, 0), PutU32LE(d, 20);
  return d;
}

// Overwrites four bytes in little-endian order. At + 4 must not exceed the size, as nothing here
// checks it.
void Put32At(std::vector<uint8_t>& d, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) d[At + size_t(i)] = uint8_t(V >> (8 * i));
}

}  // namespace

TEST(Icon, SizeFromFirstEntryAndBytesKept) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  struct Case {
    std::vector<IconEntry> Entries;
    int W, H;
  };
  // The first entry's directory bytes give the size, not its image: the third case reports 48 x 24
  // although its bitmap is 2 x 2. A byte of 0 stands for 256.
  const Case cases[] = {
      {{{2, 2, SmallDib()}}, 2, 2},
      {{{0, 0, png}, {2, 2, SmallDib()}}, 256, 256},
      {{{48, 24, SmallDib()}, {0, 0, png}}, 48, 24},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = IconFile(c.Entries);
    TIcon icon;
    TMemoryStream s(file);
    icon.LoadFromStream(s);
    EXPECT_EQ(icon.Width(), c.W);
    EXPECT_EQ(icon.Height(), c.H);
    EXPECT_FALSE(icon.InheritsFrom(TBitmap::StaticClass()));
    TMemoryStream out;
    icon.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), file);
  }
}

TEST(Icon, InvalidDirectoriesAndEntriesFail) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<uint8_t> cut = IconFile({{2, 2, SmallDib()}});
  // 20 bytes hold the 6-byte header and 14 of the entry's 16.
  cut.resize(20);
  std::vector<uint8_t> bomb = IconDib(2, 2, {0x80, 0, 0, 0, 0x40, 0, 0, 0}, {});
  // Offsets 4 and 8 are the width and the doubled height. A 65535 x 32767 image at 1 bit needs
  // 8192 bytes a row, about 268 MB, while the entry holds 56 bytes.
  Put32At(bomb, 4, 65535), Put32At(bomb, 8, 65534);
  std::vector<uint8_t> negative = SmallDib();
  Put32At(negative, 4, uint32_t(-2));
  // With one entry the image starts at 22 and ends at 86, the end of the file. A size delta of 1
  // therefore reaches one byte too far, and an offset delta of -10 points at 12, inside the
  // directory. The last case has a sound first entry, so it fails only if later entries are
  // checked too.
  const Case cases[] = {
      {"empty", {}},
      {"reserved word set", IconFile({{2, 2, SmallDib()}}, 1)},
      {"cursor", IconFile({{2, 2, SmallDib()}}, 0, 2)},
      {"no entries", IconFile({})},
      {"directory cut short", cut},
      {"image past the end", IconFile({{2, 2, SmallDib(), 0, 1}})},
      {"image inside the directory", IconFile({{2, 2, SmallDib(), -10}})},
      {"image of 4 bytes", IconFile({{2, 2, {40, 0, 0, 0}}})},
      {"unknown image header", IconFile({{2, 2, IconDib(2, 2, std::vector<uint8_t>(16), {}, 1, 41)}})},
      {"bit count 3", IconFile({{2, 2, IconDib(2, 2, std::vector<uint8_t>(16), {}, 3)}})},
      {"negative width", IconFile({{2, 2, negative}})},
      {"colour bits larger than the entry", IconFile({{2, 2, bomb}})},
      {"second entry broken", IconFile({{2, 2, SmallDib()}, {2, 2, {1, 2, 3, 4, 5, 6, 7, 8}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LoadError<TIcon>(c.Data), "Image icône incorrecte");
  }
}

TEST(Icon, CopiesIntoABitmapWithItsMaskWhite) {
  TIcon icon;
  TMemoryStream s(IconFile({{2, 2, SmallDib()}}));
  icon.LoadFromStream(s);
  TBitmap b;
  b.Assign(icon);
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
  // The colour bit here is 0, black, so white can come only from the mask. The other black pixel,
  // at (1, 1), is unmasked and stays black.
  EXPECT_EQ(b.Canvas().Pixel(0, 0), clWhite);  // masked
  EXPECT_EQ(b.Canvas().Pixel(1, 0), RGBColor(255, 0, 0));
  EXPECT_EQ(b.Canvas().Pixel(0, 1), RGBColor(255, 0, 0));
  EXPECT_EQ(b.Canvas().Pixel(1, 1), clBlack);

  // PNG images are kept but not decoded.
  TIcon pngIcon;
  TMemoryStream p(IconFile({{16, 16, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}}}));
  pngIcon.LoadFromStream(p);
  TBitmap c;
  // Loading accepts the nine bytes on their signature; the refusal comes at the copy, and as a
  // conversion error instead of an invalid graphic.
  EXPECT_THROW(c.Assign(pngIcon), EConvertError);
}

TEST(Metafile, SizesAt96PerInch) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
    int W, H;
    bool Enhanced;
  };
  // Placeable sizes are box x 96 / units per inch, rounded to nearest: 3096 x 96 / 606 = 490.5
  // gives 490, and 3124 x 96 / 606 = 494.9 gives 495. A reversed box counts by its absolute
  // extent. A plain file takes the first 0x020C record, whose height comes before its width, and
  // has size 0 without one. EMF frames count 2540 units to the inch: 2899 x 96 / 2540 = 109.6
  // gives 110.
  const Case cases[] = {
      {"placeable", Wmf(true, 0, 0, 1440, 720, 1440), 96, 48, false},
      {"placeable, negative origin and odd units", Wmf(true, -30, -30, 3066, 3094, 606), 490, 495, false},
      {"placeable, box upside down", Wmf(true, 0, 100, 100, 0, 96), 100, 100, false},
      {"plain with a window extent", Wmf(false, 0, 0, 0, 0, 0, {{0x0103, 8}, {0x020C, 300, 400}, {0x020C, 1, 1}}), 400,
       300, false},
      {"plain without one", Wmf(false, 0, 0, 0, 0, 0), 0, 0, false},
      {"EMF", Emf(0, 0, 2899, 2540), 110, 96, true},
      {"EMF, frame below the origin", Emf(0, -20999, 29699, 0), 1122, 794, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMetafile m;
    TMemoryStream s(c.Data);
    ASSERT_NO_THROW(m.LoadFromStream(s)) << LoadError<TMetafile>(c.Data);
    EXPECT_EQ(m.Width(), c.W);
    EXPECT_EQ(m.Height(), c.H);
    EXPECT_EQ(m.Enhanced(), c.Enhanced);
    EXPECT_EQ(m.Data(), c.Data);
    TMemoryStream out;
    m.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), c.Data);
  }
}

TEST(Metafile, InvalidHeadersAndRecordsFail) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<Case> cases;
  // Takes the file by value, so wmf and emf stay intact for the next case, and overwrites the low
  // bytes of v at the given offset.
  auto change = [&](const char* name, std::vector<uint8_t> d, size_t at, uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
    cases.push_back({name, d});
  };
  std::vector<uint8_t> wmf = Wmf(true, 0, 0, 100, 100, 1440, {{0x020C, 1, 2}});
  std::vector<uint8_t> emf = Emf(0, 0, 100, 100);
  cases.push_back({"empty", {}});
  cases.push_back({"a bitmap", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  change("placeable checksum wrong", wmf, 20, 0x1234, 2);
  {
    // Built anew instead of patched, so that the checksum matches and the zero units are the sole
    // fault.
    std::vector<uint8_t> d = Wmf(true, 0, 0, 100, 100, 0);
    cases.push_back({"placeable units per inch 0", d});
  }
  change("WMF type 3", wmf, 22, 3, 2);
  change("WMF header words 8", wmf, 24, 8, 2);
  change("WMF version 0x200", wmf, 26, 0x200, 2);
  // Offset 40 is the size of the first record. A size of 0 would never move a walk over the
  // records forward.
  change("WMF record of size 0", wmf, 40, 0);
  change("WMF record past the end", wmf, 40, 1000);
  {
    std::vector<uint8_t> d = wmf;
    d.resize(d.size() - 3);
    cases.push_back({"WMF cut inside a record", d});
  }
  cases.push_back({"placeable header only", std::vector<uint8_t>(wmf.begin(), wmf.begin() + 22)});
  change("EMF signature", emf, 40, 0x464D4521);
  change("EMF header record of 80 bytes", emf, 4, 80);
  change("EMF file size beyond the data", emf, 48, 1000);
  change("EMF record size not a multiple of 4", emf, 92, 13);
  change("EMF record of size 0", emf, 92, 0);
  // The second write patches the case just added. The frame then runs from -2^31 to 2^31 - 1, and
  // that width does not fit a signed 32-bit integer.
  change("EMF frame wider than 2^31", emf, 32, 0x7FFFFFFF), Put32At(cases.back().Data, 24, 0x80000000);
  {
    std::vector<uint8_t> d = emf;
    d.resize(100);
    // The size field is lowered to the new length; otherwise the file would already fail for
    // claiming more bytes than it has.
    Put32At(d, 48, 100);
    cases.push_back({"EMF without end record", d});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LoadError<TMetafile>(c.Data), "MetaFichier incorrect");
  }
}

// Icons and metafiles show with their size but give no canvas; the picture's bitmap
// access replaces them by an empty bitmap.
TEST(IconMetafile, NotBitmapsForTheCanvas) {
  TempDir dir;
  WriteFileBytes(dir.file("a.ICO"), IconFile({{2, 2, SmallDib()}}));
  WriteFileBytes(dir.file("b.wmf"), Wmf(true, 0, 0, 1440, 720, 1440));
  WriteFileBytes(dir.file("c.emf"), Emf(0, 0, 2540, 2540));
  for (const char* name : {"a.ICO", "b.wmf", "c.emf"}) {
    SCOPED_TRACE(name);
    TImage image;
    LoadImageFile(image, dir.file(name));
    EXPECT_GT(image.Width, 0);
    EXPECT_EQ(image.Width, image.Picture().Width());
    try {
      image.Canvas();
      ADD_FAILURE() << "canvas given";
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), "Ne peut modifier une image que si elle contient un bitmap");
    }
    // This call comes last because it discards the icon or metafile, which the size and canvas
    // checks above still need.
    TBitmap& b = image.Picture().Bitmap();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(image.Picture().Graphic(), &b);
  }
}

TEST(IconMetafileCorpus, SizesAndValidation) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Ref {
    const char* File;
    int W, H;
  };
  const Ref refs[] = {
      {"ico/black_and_white.ico", 16, 16},
      {"ico/graphic.ico", 16, 16},
      {"ico/hopper.ico", 16, 16},
      {"ico/hopper_draw.ico", 16, 16},
      {"ico/hopper_mask.ico", 16, 16},
      {"ico/hopper_unexpected.ico", 16, 32},
      {"ico/input.ico", 32, 32},
      {"ico/oiio.ico", 16, 16},
      {"ico/pillow.ico", 256, 256},
      {"ico/python.ico", 16, 16},
      {"wmf/clock.wmf", 490, 495},
      {"wmf/drawing.wmf", 110, 110},
      {"wmf/test_libuemf_ref.wmf", 1122, 794},
      {"wmf/wizard.wmf", 490, 642},
      {"emf/EA-test-file-101.emf", 481, 360},
      {"emf/drawing.emf", 110, 110},
      {"emf/test-014.emf", 554, 663},
      {"emf/test-104.emf", 54, 63},
      {"emf/test-120.emf", 482, 239},
      {"emf/test-154.emf", 298, 171},
      {"emf/test-165.emf", 946, 657},
      {"emf/test_libuemf_ref.emf", 1122, 794},
      {"emf/test_mm_anisotropic_ref.emf", 1122, 794},
      {"emf/test_mm_text_ref.emf", 1122, 794},
  };
  for (const Ref& r : refs) {
    SCOPED_TRACE(r.File);
    std::unique_ptr<TGraphic> g;
    ASSERT_NO_THROW(g = LoadGraphicFromFile((*corpus / r.File).string()));
    EXPECT_EQ(g->Width(), r.W);
    EXPECT_EQ(g->Height(), r.H);
    TMemoryStream out;
    g->SaveToStream(out);
    EXPECT_EQ(out.Bytes(), ReadFileBytes((*corpus / r.File).string()));
  }
  // First images copied into bitmaps, against Pillow's pixels with transparent ones white.
  const std::pair<const char*, const char*> decoded[] = {{"ico/black_and_white.ico", "99224ac243766dcf"},
                                                         {"ico/hopper.ico", "6ed4426c15478057"},
                                                         {"ico/hopper_mask.ico", "2f147444de881690"},
                                                         {"ico/input.ico", "75f655be7cf84bb4"}};
  for (const auto& [file, digest] : decoded) {
    SCOPED_TRACE(file);
    auto g = LoadGraphicFromFile((*corpus / file).string());
    TBitmap b;
    b.Assign(*g);
    std::vector<uint8_t> rgb;
    // Pixels are gathered row by row from the top as R, G, B; the digests depend on that order.
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        TColor c = b.Canvas().Pixel(x, y);
        rgb.insert(rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
      }
    EXPECT_EQ(Digest(rgb), digest);
  }
  const std::pair<const char*, const char*> broken[] = {
      {"ico/decompression_bomb.ico", "Image icône incorrecte"},
      {"emf/bad_corrupted_2014-12-02-215428.emf", "MetaFichier incorrect"}};
  for (const auto& [file, message] : broken) {
    SCOPED_TRACE(file);
    try {
      LoadGraphicFromFile((*corpus / file).string());
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) { EXPECT_EQ(std::string(e.what()), message); }
  }
}
