/*
 * Checks how bitmap files are decoded and written, from tiny files built in memory up to a corpus
 * of known ones. BmpBuilder turns a set of fields into bytes, LoadBmp or LoadError passes them
 * through TBitmap::LoadFromStream, and Row and C express pixels and expectations as colours. The
 * writing tests go the other way and load what SaveToStream produced. The corpus tests compare
 * digests or the output of external tools, and skip themselves when what they need is absent.
 * Pixel data in the tables is in file order, bottom row first unless the height is negative.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/image.h"
#include "platform/picture.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

// Builds Windows bitmap files field by field, so each case names the field it breaks.
struct BmpBuilder {
  // When false, the bytes start at the info header, as in a packed DIB, and no data offset is
  // stored; the start of the pixels then follows from the header and the colour table.
  bool FileHeader = true;
  // Build uses the layout with 16-bit sides for 12, and for other values the 40-byte layout, cut
  // or filled with zeros to this size.
  uint32_t HeaderSize = 40;
  int32_t Width = 1;
  int32_t Height = 1;  // negative: top-down
  uint16_t Planes = 1;
  uint16_t BitCount = 24;
  uint32_t Compression = 0;
  // Stored as given and not derived from Palette, so a case can state a count that differs from
  // the entries present.
  uint32_t ClrUsed = 0;
  std::vector<uint32_t> Masks;    // stored in the header when it has room, else after it
  std::vector<uint32_t> Palette;  // 0x00RRGGBB
  std::vector<uint8_t> Bits;      // the pixel data as stored
  int64_t OffBitsDelta = 0;       // added to the true data offset

  // Header, masks and palette are put together in h first, because the file header in front of
  // them states the total size and the data offset. With a 40-byte header and no masks or palette
  // that offset is 14 + 40 = 54. No field is checked here, so a bad value reaches the file
  // unchanged.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> h;
    PutU32LE(h, HeaderSize);
    if (HeaderSize == 12) {
      PutU16LE(h, uint16_t(Width)), PutU16LE(h, uint16_t(Height));
      PutU16LE(h, Planes), PutU16LE(h, BitCount);
    } else {
      PutU32LE(h, uint32_t(Width)), PutU32LE(h, uint32_t(Height));
      PutU16LE(h, Planes), PutU16LE(h, BitCount);
      PutU32LE(h, Compression), PutU32LE(h, uint32_t(Bits.size()));
      PutU32LE(h, 2835), PutU32LE(h, 2835), PutU32LE(h, ClrUsed), PutU32LE(h, 0);
      // Counts the masks placed so far. A 40-byte header is already full at this point, so its
      // masks go after it; a 56-byte one has room for exactly four, at offsets 40 to 55.
      size_t m = 0;
      while (h.size() < HeaderSize && m < Masks.size() && HeaderSize >= 52) PutU32LE(h, Masks[m++]);
      // At size 16 this cuts the header right after the bit count, so Compression and ClrUsed are
      // not stored; at size 0 nothing of it remains.
      h.resize(HeaderSize, 0);
      for (; m < Masks.size(); ++m) PutU32LE(h, Masks[m]);
    }
    // Entries are stored blue first: 0x102030 becomes 30 20 10, followed by a zero byte except
    // after a 12-byte header, whose entries take three bytes.
    for (uint32_t c : Palette) {
      h.push_back(uint8_t(c)), h.push_back(uint8_t(c >> 8)), h.push_back(uint8_t(c >> 16));
      if (HeaderSize != 12) h.push_back(0);
    }
    std::vector<uint8_t> out;
    if (FileHeader) {
      out = {'B', 'M'};
      PutU32LE(out, uint32_t(14 + h.size() + Bits.size()));
      PutU32LE(out, 0);
      // The sum is signed so that a negative delta can move the offset back into the header.
      PutU32LE(out, uint32_t(int64_t(14 + h.size()) + OffBitsDelta));
    }
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), Bits.begin(), Bits.end());
    return out;
  }
};

// Exceptions from loading pass to the caller, and the half-used bitmap is freed on the way.
std::unique_ptr<TBitmap> LoadBmp(const std::vector<uint8_t>& Data) {
  auto b = std::make_unique<TBitmap>();
  TMemoryStream s(Data);
  b->LoadFromStream(s);
  return b;
}

// Success gives "(loaded)", so a comparison with an expected message fails visibly when a bad file
// is accepted.
std::string LoadError(const std::vector<uint8_t>& Data) {
  try {
    LoadBmp(Data);
  } catch (const Exception& e) { return e.what(); }
  return "(loaded)";
}

// Row y of the canvas as colours.
std::vector<TColor> Row(const TBitmap& b, int y) {
  std::vector<TColor> r;
  for (int x = 0; x < b.Width(); ++x) r.push_back(b.Canvas().Pixel(x, y));
  return r;
}

// Takes 0xRRGGBB, as the palettes of BmpBuilder do, and goes through RGBColor so that the tests
// need not know how TColor packs its channels.
TColor C(uint32_t rgb) { return RGBColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

// Taking ints lets character literals and hex values stand in one list without a cast on each.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> r;
  for (int x : v) r.push_back(uint8_t(x));
  return r;
}

}  // namespace

// Uncompressed files of every depth and header kind: format chosen, rows in order, colours.
TEST(BmpRead, UncompressedDepthsAndHeaders) {
  const std::vector<uint32_t> pal4 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    const char* Name;
    BmpBuilder B;
    TPixelFormat Format;
    std::vector<TColor> Top, Bottom;  // rows 0 and 1 of a 3 x 2 picture
  };
  // The pixel bytes passed in must already include the padding of each row to a multiple of four
  // bytes.
  auto make = [](uint32_t hs, uint16_t bpp, std::vector<uint8_t> bits, std::vector<uint32_t> pal = {},
                 int32_t height = 2) {
    BmpBuilder b;
    b.HeaderSize = hs, b.Width = 3, b.Height = height, b.BitCount = bpp, b.Bits = std::move(bits);
    b.Palette = std::move(pal);
    return b;
  };
  std::vector<Case> cases;
  // 1 bit: bottom row 1 0 1, top row 0 1 0.
  cases.push_back({"1bit",
                   make(40, 1, Bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0}), {0x102030, 0xF0E0D0}),
                   TPixelFormat::pf1bit,
                   {C(0x102030), C(0xF0E0D0), C(0x102030)},
                   {C(0xF0E0D0), C(0x102030), C(0xF0E0D0)}});
  {
    Case c{"1bit-core",
           make(12, 1, Bytes({0xA0, 0, 0, 0, 0x40, 0, 0, 0}), {0x102030, 0xF0E0D0}),
           TPixelFormat::pf1bit,
           {C(0x102030), C(0xF0E0D0), C(0x102030)},
           {C(0xF0E0D0), C(0x102030), C(0xF0E0D0)}};
    cases.push_back(c);
  }
  // 2 bits become 8-bit indices.
  cases.push_back({"2bit",
                   make(40, 2, Bytes({0x1B, 0, 0, 0, 0xE4, 0, 0, 0}), pal4),
                   TPixelFormat::pf8bit,
                   {C(0x0000FF), C(0x00FF00), C(0xFF0000)},
                   {C(0x000000), C(0xFF0000), C(0x00FF00)}});
  std::vector<uint32_t> pal16 = pal4;
  pal16.resize(16, 0x777777);  // a short header implies the full table
  // The high half of a byte is the left pixel: 0x12, 0x30 gives 1 2 3, which is red, green and
  // blue in the bottom row.
  cases.push_back({"4bit-os2v2-16",
                   make(16, 4, Bytes({0x12, 0x30, 0, 0, 0x32, 0x10, 0, 0}), pal16),
                   TPixelFormat::pf4bit,
                   {C(0x0000FF), C(0x00FF00), C(0xFF0000)},
                   {C(0xFF0000), C(0x00FF00), C(0x0000FF)}});
  {
    BmpBuilder b = make(124, 8, Bytes({3, 2, 1, 0, 0, 1, 2, 0}), pal4, -2);
    // The count is needed for the run without a file header: 0 would mean a full table of 256
    // entries, and the pixels would be looked for far behind their real place.
    b.ClrUsed = 4;
    cases.push_back({"8bit-v5-topdown",
                     b,
                     TPixelFormat::pf8bit,
                     {C(0x0000FF), C(0x00FF00), C(0xFF0000)},
                     {C(0x000000), C(0xFF0000), C(0x00FF00)}});
  }
  // An index beyond a short palette reads black.
  {
    BmpBuilder b = make(40, 8, Bytes({1, 2, 0, 0, 0, 1, 0, 0}), {0x808080, 0xFFFFFF});
    b.ClrUsed = 2;
    cases.push_back({"8bit-short-palette",
                     b,
                     TPixelFormat::pf8bit,
                     {C(0x808080), C(0xFFFFFF), C(0x808080)},
                     {C(0xFFFFFF), C(0x000000), C(0x808080)}});
  }
  // 16 bits plain are 5-5-5; a 5-bit channel reads as (c shl 3) or (c shr 2).
  cases.push_back(
      {"16bit-555",
       make(40, 16, Bytes({0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0, 0xFF, 0x7F, 0x00, 0x00, 0x21, 0x04, 0, 0})),
       TPixelFormat::pf15bit,
       {C(0xFFFFFF), C(0x000000), C(0x080808)},
       {C(0xFF0000), C(0x00FF00), C(0x0000FF)}});
  {
    BmpBuilder b =
        make(40, 16, Bytes({0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0, 0x20, 0x00, 0x00, 0x00, 0x41, 0x08, 0, 0}));
    // The three masks follow the 40-byte header. The 6-bit green widens as (c shl 2) or (c shr 4):
    // 0x0020 is green 1 and reads 4.
    b.Compression = 3, b.Masks = {0xF800, 0x07E0, 0x001F};
    cases.push_back({"16bit-565",
                     b,
                     TPixelFormat::pf16bit,
                     {C(0x000400), C(0x000000), C(0x080808)},
                     {C(0xFF0000), C(0x00FF00), C(0x0000FF)}});
  }
  {
    // 4-4-4-4 with alpha: other masks with alpha give 32 bits; a 4-bit channel is c x 17.
    BmpBuilder b = make(56, 16, Bytes({0x00, 0xFF, 0xF0, 0x00, 0x0F, 0x00, 0, 0, 0x21, 0x43, 0, 0, 0, 0, 0, 0}));
    // These four masks fit inside the 56-byte header. Pixel 0x4321 has alpha 4, red 3, green 2 and
    // blue 1, so it reads 0x332211 and the alpha leaves the colour alone.
    b.Compression = 3, b.Masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    cases.push_back({"16bit-4444",
                     b,
                     TPixelFormat::pf32bit,
                     {C(0x332211), C(0x000000), C(0x000000)},
                     {C(0xFF0000), C(0x00FF00), C(0x0000FF)}});
  }
  {
    // A zero mask reads 0; masks wider than 8 bits keep their top 8 bits.
    BmpBuilder b = make(40, 32, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0,    0,    0,    0,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x03, 0x80}));
    // The last pixel, 0x8003FC00, splits into red 0x8003 and blue 0xFC00, whose top bytes give
    // 0x8000FC. With no alpha mask the result has 24 bits.
    b.Compression = 3, b.Masks = {0xFFFF0000, 0x00000000, 0x0000FFFF};
    cases.push_back({"32bit-wide-and-zero-masks",
                     b,
                     TPixelFormat::pf24bit,
                     {C(0x000000), C(0x000000), C(0x8000FC)},
                     {C(0xFF00FF), C(0x800000), C(0x000000)}});
  }
  // A pixel is stored blue, green, red, so 1 2 3 reads 0x030201. Nine bytes a row are padded to
  // twelve.
  cases.push_back({"24bit",
                   make(40, 24, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0})),
                   TPixelFormat::pf24bit,
                   {C(0x070809), C(0x040506), C(0x010203)},
                   {C(0x030201), C(0x060504), C(0x090807)}});
  cases.push_back({"24bit-core",
                   make(12, 24, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0})),
                   TPixelFormat::pf24bit,
                   {C(0x070809), C(0x040506), C(0x010203)},
                   {C(0x030201), C(0x060504), C(0x090807)}});
  // The fourth byte, 99 or 0, must not affect the colour. Without masks the format stays at 32
  // bits.
  cases.push_back({"32bit",
                   make(40, 32, Bytes({1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0})),
                   TPixelFormat::pf32bit,
                   {C(0x070809), C(0x040506), C(0x010203)},
                   {C(0x030201), C(0x060504), C(0x090807)}});
  {
    // Bit fields in an unusual order: R G B A from the low byte up.
    BmpBuilder b = make(108, 32, Bytes({1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 9, 8, 7, 0, 6, 5, 4, 0, 3, 2, 1, 0}));
    // Here 1 2 3 reads 0x010203, where the plain 32-bit case reads the same bytes as 0x030201. The
    // fourth mask is 0, so there is no alpha and the format is 24 bits.
    b.Compression = 3, b.Masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};
    cases.push_back({"32bit-rgb-order",
                     b,
                     TPixelFormat::pf24bit,
                     {C(0x090807), C(0x060504), C(0x030201)},
                     {C(0x010203), C(0x040506), C(0x070809)}});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The second pass has no data offset to rely on, so the size of the colour table must come
    // from the header alone.
    for (bool fileHeader : {true, false}) {
      BmpBuilder b = c.B;
      b.FileHeader = fileHeader;
      std::unique_ptr<TBitmap> bmp;
      // On failure LoadError loads the bytes a second time to show the message; gtest does not
      // evaluate the streamed part when the assertion holds.
      ASSERT_NO_THROW(bmp = LoadBmp(b.Build())) << LoadError(b.Build());
      EXPECT_EQ(bmp->Width(), 3);
      EXPECT_EQ(bmp->Height(), 2);
      EXPECT_EQ(bmp->PixelFormat(), c.Format);
      EXPECT_EQ(Row(*bmp, 0), c.Top);
      EXPECT_EQ(Row(*bmp, 1), c.Bottom);
    }
  }
}

TEST(BmpRead, AlphaBitFieldsKeepAlphaByte) {
  BmpBuilder b;
  // The four masks follow the 40-byte header. Pixel 0xA321 widens digit by digit to alpha AA, red
  // 33, green 22 and blue 11, and the bitmap holds it blue first with alpha last.
  b.BitCount = 16, b.Compression = 6, b.Masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
  b.Bits = Bytes({0x21, 0xA3, 0, 0});
  auto bmp = LoadBmp(b.Build());
  ASSERT_EQ(bmp->PixelFormat(), TPixelFormat::pf32bit);
  const uint8_t* p = bmp->ScanLine(0);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), Bytes({0x11, 0x22, 0x33, 0xAA}));
}

// Bit fields narrower than 8 bits widen by bit replication (the largest value reads
// 255), wider ones keep their top 8 bits; each width in the red mask, then three
// narrow widths at once.
TEST(BmpRead, BitFieldChannelsWidenByBitReplication) {
  struct Case {
    int BitCount;
    uint32_t Masks[3];
    std::vector<uint32_t> Values;
    std::vector<TColor> Expected;
  };
  // In a 3-bit channel 0x50 is 101, repeated to 10110110 = 0xB6. In a 5-bit one 16 is 10000, and
  // its top three bits fill the gap: 10000100 = 0x84. In a 10-bit one 0x200 loses two bits and
  // reads 0x80, while 0x003 reads 0. Where three masks are set, 0xB5 splits into 101, 101 and 01,
  // giving B6, B6 and 55. A zero mask leaves its channel at 0.
  const Case cases[] = {
      {16, {0x8000, 0, 0}, {0x8000, 0x7FFF}, {C(0xFF0000), C(0x000000)}},
      {16, {0x0003, 0, 0}, {1, 2, 3}, {C(0x550000), C(0xAA0000), C(0xFF0000)}},
      {16, {0x0070, 0, 0}, {0x50, 0x70, 0x10}, {C(0xB60000), C(0xFF0000), C(0x240000)}},
      {16, {0x0F00, 0, 0}, {0x0900, 0x0F00, 0x0100}, {C(0x990000), C(0xFF0000), C(0x110000)}},
      {16, {0x001F, 0, 0}, {16, 31, 1}, {C(0x840000), C(0xFF0000), C(0x080000)}},
      {16, {0x003F, 0, 0}, {32, 63, 1}, {C(0x820000), C(0xFF0000), C(0x040000)}},
      {16, {0x007F, 0, 0}, {64, 127, 1}, {C(0x810000), C(0xFF0000), C(0x020000)}},
      {16, {0x03FF, 0, 0}, {0x3FF, 0x200, 0x003}, {C(0xFF0000), C(0x800000), C(0x000000)}},
      {16, {0x00E0, 0x001C, 0x0003}, {0xFF, 0xB5, 0x00}, {C(0xFFFFFF), C(0xB6B655), C(0x000000)}},
      {32, {0x0000003F, 0x00001F00, 0x00070000}, {0x0007133F, 0x00050820}, {C(0xFF9CFF), C(0x8242B6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.BitCount << " bits, masks " << std::hex << c.Masks[0] << " " << c.Masks[1]
                                    << " " << c.Masks[2]);
    BmpBuilder b;
    b.BitCount = uint16_t(c.BitCount), b.Compression = 3, b.Masks = {c.Masks[0], c.Masks[1], c.Masks[2]};
    // The values become the pixels of a single row, so Expected lists the colours from left to
    // right.
    b.Width = int32_t(c.Values.size());
    for (uint32_t v : c.Values) {
      // Low byte first, as the file format stores its words.
      for (int k = 0; k < c.BitCount / 8; ++k) b.Bits.push_back(uint8_t(v >> (8 * k)));
    }
    // Rounds the row up to a multiple of four bytes: three 16-bit values take 6 bytes and are
    // padded to 8.
    b.Bits.resize((b.Bits.size() + 3) / 4 * 4, 0);
    auto bmp = LoadBmp(b.Build());
    EXPECT_EQ(bmp->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(Row(*bmp, 0), c.Expected);
  }
}

// Run-length data: runs, absolute runs with their padding, deltas, end of line and of
// bitmap; pixels no code reaches are index 0.
TEST(BmpRead, RunLengthCodes) {
  const std::vector<uint32_t> pal = {0x111111, 0xFF0000, 0x00FF00, 0x0000FF};
  {
    BmpBuilder b;
    // ClrUsed stays 0 although just four entries are stored; the data offset in the file header
    // still places the codes right behind them.
    b.Width = 5, b.Height = 3, b.BitCount = 8, b.Compression = 1, b.Palette = pal;
    // A pair is a count and an index, and a count of 0 introduces a command. Codes fill the
    // picture from the bottom row up, so the end of line moves to the middle row and the delta of
    // one row lands on the top one.
    b.Bits = Bytes({2, 1,              // bottom row: 1 1
                    0, 3, 2, 3, 1, 0,  // absolute 2 3 1, padded
                    0, 0,              // end of line
                    0, 2, 1, 1,        // delta to (1, 2): the middle row is skipped
                    1, 3,              // top row: x=1 is 3
                    0, 1});            // end of bitmap
    auto bmp = LoadBmp(b.Build());
    EXPECT_EQ(bmp->PixelFormat(), TPixelFormat::pf8bit);
    // Row counts from the top, so row 2 is the first one in the data.
    EXPECT_EQ(Row(*bmp, 2), (std::vector<TColor>{C(0xFF0000), C(0xFF0000), C(0x00FF00), C(0x0000FF), C(0xFF0000)}));
    EXPECT_EQ(Row(*bmp, 1), std::vector<TColor>(5, C(0x111111)));
    EXPECT_EQ(Row(*bmp, 0), (std::vector<TColor>{C(0x111111), C(0x0000FF), C(0x111111), C(0x111111), C(0x111111)}));
  }
  {
    BmpBuilder b;
    b.Width = 7, b.Height = 2, b.BitCount = 4, b.Compression = 2, b.Palette = pal;
    // The two halves of a run byte alternate, so 5, 0x12 gives five pixels. In the absolute run
    // the low half of 0x10 is filler, and its two bytes already make a word. The delta moves from
    // x = 5 to x = 6 and leaves index 0 behind.
    b.Bits = Bytes({5, 0x12,           // 1 2 1 2 1
                    0, 0,              // end of line
                    0, 3, 0x32, 0x10,  // absolute 3 2 1, padded to a word
                    2, 0x33,           // 3 3
                    0, 2, 1, 0,        // delta right by one
                    1, 0x20,           // x=6 is 2
                    0, 1});
    auto bmp = LoadBmp(b.Build());
    EXPECT_EQ(bmp->PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(Row(*bmp, 1), (std::vector<TColor>{C(0xFF0000), C(0x00FF00), C(0xFF0000), C(0x00FF00), C(0xFF0000),
                                                 C(0x111111), C(0x111111)}));
    EXPECT_EQ(Row(*bmp, 0), (std::vector<TColor>{C(0x0000FF), C(0x00FF00), C(0xFF0000), C(0x0000FF), C(0x0000FF),
                                                 C(0x111111), C(0x00FF00)}));
  }
  {
    // Ending with an end of line on the last row, without end of bitmap, is complete.
    BmpBuilder b;
    b.Width = 2, b.Height = 2, b.BitCount = 8, b.Compression = 1, b.Palette = pal;
    // The top row must have been reached: InvalidFilesFail has data that stops on the first row,
    // and that is refused.
    b.Bits = Bytes({2, 1, 0, 0, 2, 2, 0, 0});
    auto bmp = LoadBmp(b.Build());
    EXPECT_EQ(Row(*bmp, 0), (std::vector<TColor>{C(0x00FF00), C(0x00FF00)}));
  }
}

// Every broken file fails with the bitmap message and leaves the bitmap as it was.
TEST(BmpRead, InvalidFilesFail) {
  // The cases start from this 2 x 2 picture of 8-bit indices, whose rows take four bytes with
  // padding.
  auto base = [] {
    BmpBuilder b;
    b.Width = 2, b.Height = 2, b.BitCount = 8, b.Palette = {0, 0xFFFFFF};
    b.Bits = Bytes({0, 1, 0, 0, 1, 0, 0, 0});
    return b;
  };
  // Sets the compression that belongs to the depth, 1 for 8 bits and 2 for 4 bits, so that the
  // codes are the broken part and not their pairing with the depth.
  auto rle = [&](std::vector<uint8_t> codes, uint16_t bpp = 8) {
    BmpBuilder b = base();
    b.BitCount = bpp, b.Compression = bpp == 8 ? 1 : 2, b.Bits = std::move(codes);
    return b.Build();
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<Case> cases;
  // Each case changes a fresh copy, so no change leaks into the next one. The parameter is auto
  // because every lambda has a type of its own.
  auto with = [&](const char* name, auto change) {
    BmpBuilder b = base();
    change(b);
    cases.push_back({name, b.Build()});
  };
  cases.push_back({"empty", {}});
  cases.push_back({"signature only", Bytes({'B', 'M'})});
  // Build then drops the whole header, and the four bytes where its size would stand are the first
  // palette entry, all zero.
  with("header size 0", [](BmpBuilder& b) { b.HeaderSize = 0; });
  // Build fills the header with zeros up to 100 bytes, so the other fields and the data offset
  // stay consistent.
  with("header size 100", [](BmpBuilder& b) { b.HeaderSize = 100; });
  with("planes 0", [](BmpBuilder& b) { b.Planes = 0; });
  with("bit count 3", [](BmpBuilder& b) { b.BitCount = 3; });
  with("bit count 0 (JPEG inside)", [](BmpBuilder& b) { b.BitCount = 0, b.Compression = 4; });
  with("PNG compression", [](BmpBuilder& b) { b.Compression = 5; });
  with("RLE8 with 4 bits", [](BmpBuilder& b) { b.BitCount = 4, b.Compression = 1; });
  with("bit fields with 24 bits", [](BmpBuilder& b) { b.BitCount = 24, b.Compression = 3, b.Masks = {1, 2, 4}; });
  // Compression 3 means bit fields after a 40-byte header but Huffman coding in the 64-byte OS/2
  // one, so the header size has to take part in the decision.
  with("OS/2 Huffman", [](BmpBuilder& b) { b.HeaderSize = 64, b.BitCount = 1, b.Compression = 3; });
  with("negative width", [](BmpBuilder& b) { b.Width = -2; });
  // The true offset is 14 + 40 + 8 = 62, so the file states 42, while the header ends at 54.
  with("data offset inside the header", [](BmpBuilder& b) { b.OffBitsDelta = -20; });
  with("data offset past the end", [](BmpBuilder& b) { b.OffBitsDelta = 1000; });
  // Two rows of four bytes are needed and one is left.
  with("pixels cut short", [](BmpBuilder& b) { b.Bits.resize(4); });
  with("top-down RLE", [](BmpBuilder& b) { b.Height = -2, b.Compression = 1, b.Bits = Bytes({0, 1}); });
  {
    BmpBuilder b = base();
    // At four bytes an entry this count makes 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
    // The file header is left out so that no data offset can stand in for the size of the table.
    b.FileHeader = false, b.ClrUsed = 0x40000000;
    cases.push_back({"packed DIB with a huge colour count", b.Build()});
  }
  {
    std::vector<uint8_t> d = base().Build();
    // Keeps the 14 bytes of the file header and 16 of the 40 bytes that the info header announces.
    d.resize(30);
    cases.push_back({"header cut short", d});
  }
  cases.push_back({"RLE run past the row", rle(Bytes({5, 1, 0, 1}))});
  cases.push_back({"RLE absolute run past the row", rle(Bytes({0, 6, 1, 1, 1, 1, 1, 1, 0, 1}))});
  // Announces four indices and delivers two.
  cases.push_back({"RLE absolute run cut short", rle(Bytes({0, 4, 1, 1}))});
  // The delta goes up five rows in a picture of two.
  cases.push_back({"RLE delta past the picture", rle(Bytes({0, 2, 0, 5, 0, 1}))});
  // The bottom row is complete, but neither an end of bitmap nor the second row follows.
  cases.push_back({"RLE data ends on the first row", rle(Bytes({2, 1}))});
  cases.push_back({"RLE no data", rle({})});
  // The delta has its horizontal step but no vertical one.
  cases.push_back({"RLE delta cut short", rle(Bytes({0, 2, 1}))});
  cases.push_back({"RLE4 run past the row", rle(Bytes({9, 0x11, 0, 1}), 4)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap bmp;
    // Gives the bitmap a size, a format and a pixel that differ from those in the files, so a
    // partly applied load shows up in the checks after the catch.
    bmp.SetPixelFormat(TPixelFormat::pf24bit);
    bmp.SetSize(4, 1);
    bmp.Canvas().SetPixel(0, 0, RGBColor(1, 2, 3));
    TMemoryStream s(c.Data);
    // ADD_FAILURE does not leave the test, so the state is still checked after a wrong success. An
    // exception of another type is not caught here and fails the test.
    try {
      bmp.LoadFromStream(s);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), "Image bitmap incorrecte"); }
    EXPECT_EQ(bmp.Width(), 4);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(bmp.Canvas().Pixel(0, 0), RGBColor(1, 2, 3));
  }
}

TEST(BmpRead, SizesGoThroughThePixelCap) {
  BmpBuilder b;
  b.Width = 65535, b.Height = -32767, b.BitCount = 1, b.Compression = 1, b.Palette = {0, 0xFFFFFF};
  // A negative height with run-length data is refused as an incorrect bitmap in InvalidFilesFail.
  // Here the size message is expected instead, so the size has to be checked before that
  // combination.
  b.BitCount = 8, b.Bits = Bytes({0, 1});
  EXPECT_EQ(LoadError(b.Build()), "Image trop grande (65535 x 32767)");
  // The height of INT_MIN is 2147483648 rows, one more than a 32-bit int can hold, so its sign
  // must be dropped in a wider type.
  b.Height = INT_MIN, b.Compression = 0;
  EXPECT_EQ(LoadError(b.Build()), "Image trop grande (65535 x 2147483648)");
}

TEST(BmpRead, ReadsInPlaceInsideALargerStream) {
  BmpBuilder b;
  b.Bits = Bytes({1, 2, 3, 0});
  std::vector<uint8_t> data(7, 0xEE);
  std::vector<uint8_t> file = b.Build();
  data.insert(data.end(), file.begin(), file.end());
  TMemoryStream s(data);
  // The file starts at position 7, and its data offset of 54 counts from there: the pixel is at 61
  // in the stream. An offset taken from the start of the stream would point into the header.
  s.SetPosition(7);
  TBitmap bmp;
  bmp.LoadFromStream(s);
  EXPECT_EQ(bmp.Canvas().Pixel(0, 0), RGBColor(3, 2, 1));
}

// What we write reads back bit for bit, in the same format, with the same palette.
TEST(BmpWrite, EveryPixelFormatRoundTrips) {
  const TPixelFormat formats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit,
                                  TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                  TPixelFormat::pf32bit};
  for (TPixelFormat f : formats) {
    for (bool withPalette : {true, false}) {
      int bpp = TBitmap::BitsPerPixelOf(f);
      // Formats above 8 bits get no palette, so the second pass would repeat the first.
      if (bpp > 8 && !withPalette) continue;
      SCOPED_TRACE(std::string(PixelFormatName(f)) + (withPalette ? " with palette" : ""));
      TBitmap src;
      src.SetPixelFormat(f);
      if (bpp <= 8 && withPalette) {
        TLogPalette log;
        // Gives 2, 16 or 200 entries. At 8 bits the pattern also holds indices past 199, such as 7
        // * 31 + 5 = 222, so pixels beyond the palette are compared too.
        log.palNumEntries = uint16_t(std::min(1 << bpp, 200));
        for (int i = 0; i < log.palNumEntries; ++i)
          log.palPalEntry[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        src.SetPalette(CreatePalette(log));
      }
      src.SetSize(13, 5);
      for (int y = 0; y < 5; ++y) {
        uint8_t* row = src.ScanLine(y);
        for (int64_t i = 0; i < src.RowBytes(); ++i) row[i] = uint8_t(i * 31 + y * 17 + 5);
      }
      TMemoryStream out;
      src.SaveToStream(out);
      // Loading begins at the current position, which is the end after saving.
      out.SetPosition(0);
      TBitmap back;
      back.LoadFromStream(out);
      EXPECT_EQ(back.PixelFormat(), f);
      ASSERT_EQ(back.Width(), 13);
      ASSERT_EQ(back.Height(), 5);
      // Bytes that hold pixels, rounded up: 2 at 1 bit and 7 at 4 bits. Padding behind them is not
      // compared. Where the last byte is partly used, its spare low bits are masked out of both
      // copies: at 1 bit 13 % 8 = 5 and the mask is 0xF8, at 4 bits 52 % 8 = 4 and it is 0xF0.
      int64_t used = (13 * bpp + 7) / 8;
      for (int y = 0; y < 5; ++y) {
        std::vector<uint8_t> a(src.ScanLine(y), src.ScanLine(y) + used), b(back.ScanLine(y), back.ScanLine(y) + used);
        if (bpp == 1 || bpp == 4)
          a.back() &= uint8_t(0xFF00 >> ((13 * bpp) % 8)), b.back() &= uint8_t(0xFF00 >> ((13 * bpp) % 8));
        EXPECT_EQ(a, b) << "row " << y;
        for (int x = 0; x < 13; ++x) EXPECT_EQ(back.Canvas().Pixel(x, y), src.Canvas().Pixel(x, y));
      }
      // A palette of 200 entries must come back with 200, not filled up to 256.
      if (bpp <= 8 && withPalette) {
        ASSERT_NE(back.Palette(), nullptr);
        EXPECT_EQ(back.Palette()->Count(), std::min(1 << bpp, 200));
      }
    }
  }
}

TEST(BmpWrite, HeaderFields) {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf16bit);
  b.SetSize(3, 2);
  TMemoryStream out;
  b.SaveToStream(out);
  // A reference into the stream, so out has to stay alive and unwritten while d is in use.
  const std::vector<uint8_t>& d = out.Bytes();
  // File header, info header, three masks, then two rows of 3 x 2 = 6 bytes padded to 8.
  ASSERT_EQ(d.size(), 14u + 40 + 12 + 16);
  EXPECT_EQ(d[0], 'B');
  EXPECT_EQ(d[1], 'M');
  // The top byte is widened before the shift, since shifting it as a signed int could reach the
  // sign bit.
  auto u32 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24); };
  EXPECT_EQ(u32(2), d.size());
  // The pixels start behind the masks: 14 + 40 + 12.
  EXPECT_EQ(u32(10), 66u);
  EXPECT_EQ(u32(30), 3u);  // bit fields
  EXPECT_EQ(u32(54), 0xF800u);
  EXPECT_EQ(u32(58), 0x07E0u);
  EXPECT_EQ(u32(62), 0x001Fu);

  // A bitmap without a size must also give a file that loads, and the result is empty again.
  TBitmap empty;
  TMemoryStream e;
  empty.SaveToStream(e);
  e.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(e);
  EXPECT_TRUE(back.Empty());
}

// Real-world files against pixel digests computed once with an independent decoder
// (16-bit files: ImageMagick's values, its 5- and 6-bit channels widened by bit
// replication as ours are).
TEST(BmpCorpus, KnownFilesDecode) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  struct Ref {
    const char* File;
    int Width, Height;
    const char* Digest;
    TPixelFormat Format;
  };
  // The digest covers colours alone, so files that hold one picture in different encodings share
  // it: the plain, run-length and top-down versions of pal8 must decode alike. The format is
  // checked on its own, since rgb24 and rgb32 have equal digests but different formats.
  const Ref refs[] = {
      {"bmp/clipboard.dib", 296, 176, "ae646eb911e30bdf", TPixelFormat::pf32bit},
      {"bmp/input.bmp", 70, 46, "e91f4bb60d7c7ef1", TPixelFormat::pf8bit},
      {"bmp/input.dib", 70, 46, "780cdb0573271a48", TPixelFormat::pf24bit},
      {"bmp/pal1.bmp", 127, 64, "a6452b7eee738bab", TPixelFormat::pf1bit},
      {"bmp/pal2.bmp", 127, 64, "50737709e65a7d81", TPixelFormat::pf8bit},
      {"bmp/pal4.bmp", 127, 64, "660ce4369fb25a67", TPixelFormat::pf4bit},
      {"bmp/pal4rle.bmp", 127, 64, "660ce4369fb25a67", TPixelFormat::pf4bit},
      {"bmp/pal4rletrns.bmp", 127, 64, "25675c7ee1276f87", TPixelFormat::pf4bit},
      {"bmp/pal8.bmp", 127, 64, "8836a99ccd190b9e", TPixelFormat::pf8bit},
      {"bmp/pal8os2.bmp", 127, 64, "8836a99ccd190b9e", TPixelFormat::pf8bit},
      {"bmp/pal8os2v2-16.bmp", 127, 64, "8836a99ccd190b9e", TPixelFormat::pf8bit},
      {"bmp/pal8rle.bmp", 127, 64, "8836a99ccd190b9e", TPixelFormat::pf8bit},
      {"bmp/pal8rletrns.bmp", 127, 64, "c29743cb57232ce2", TPixelFormat::pf8bit},
      {"bmp/pal8topdown.bmp", 127, 64, "8836a99ccd190b9e", TPixelFormat::pf8bit},
      {"bmp/pal8v5.bmp", 127, 64, "8836a99ccd190b9e", TPixelFormat::pf8bit},
      {"bmp/rgb16-565.bmp", 127, 64, "06246a56cf9fdcd0", TPixelFormat::pf16bit},
      {"bmp/rgb16.bmp", 127, 64, "c11f749887834906", TPixelFormat::pf15bit},
      {"bmp/rgb24.bmp", 127, 64, "a17916bb30da7bc9", TPixelFormat::pf24bit},
      {"bmp/rgb24os2.bmp", 79, 79, "65b9541d92f9ad71", TPixelFormat::pf24bit},
      {"bmp/rgb32.bmp", 127, 64, "a17916bb30da7bc9", TPixelFormat::pf32bit},
      {"bmp/rgb32bf.bmp", 127, 64, "a17916bb30da7bc9", TPixelFormat::pf24bit},
      {"bmp/rgb32fakealpha.bmp", 127, 64, "a17916bb30da7bc9", TPixelFormat::pf32bit},
      {"bmp/rgba32.bmp", 127, 64, "21e9a9a568c0902b", TPixelFormat::pf32bit},
      {"bmp/spill.bmp", 301, 148, "b4f3a3df91709132", TPixelFormat::pf4bit},
  };
  for (const Ref& r : refs) {
    SCOPED_TRACE(r.File);
    std::unique_ptr<TGraphic> g;
    ASSERT_NO_THROW(g = LoadGraphicFromFile((*corpus / r.File).string()));
    // The loader returns the base type, so the cast also checks that the file was taken for a
    // bitmap. g keeps the ownership.
    auto* b = dynamic_cast<TBitmap*>(g.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), r.Width);
    EXPECT_EQ(b->Height(), r.Height);
    EXPECT_EQ(b->PixelFormat(), r.Format);
    std::vector<uint8_t> rgb;
    // The digest depends on the order of the bytes: rows from the top, pixels from the left, then
    // red, green and blue.
    for (int y = 0; y < b->Height(); ++y) {
      std::vector<uint8_t> R(size_t(b->Width())), G(R.size()), B(R.size());
      b->Canvas().ReadRowRGB(y, 0, b->Width(), R.data(), G.data(), B.data());
      for (size_t x = 0; x < R.size(); ++x) rgb.insert(rgb.end(), {R[x], G[x], B[x]});
    }
    EXPECT_EQ(Digest(rgb), r.Digest);
  }
  // These must be refused with the bitmap message, so a file that merely loads to wrong pixels
  // also fails.
  for (const char* broken :
       {"bmp/badrle.bmp", "bmp/badwidth.bmp", "bmp/shortfile.bmp", "bmp/rgb24jpeg.bmp", "bmp/input.rle"}) {
    SCOPED_TRACE(broken);
    try {
      LoadGraphicFromFile((*corpus / broken).string());
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), "Image bitmap incorrecte"); }
  }
}

namespace {
// Runs Command (which writes raw 8-bit RGB to Out) and returns its bytes; empty when
// the tool fails or is missing.
std::vector<uint8_t> ToolRgb(const std::string& Command, const std::string& Out) {
  // The exit status decides, so Out is read only after a success. The tool's own output is dropped
  // to keep it out of the test log.
  if (std::system((Command + " >/dev/null 2>&1").c_str()) != 0) return {};
  return ReadFileBytes(Out);
}

// A Python that has Pillow, or "".
std::string PythonWithPillow() {
  // Returns the first interpreter that can import PIL; one without the module counts the same as
  // one that is missing.
  for (const char* python : {"/usr/bin/python3", "python3"})
    if (std::system((std::string(python) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0) return python;
  return "";
}
}  // namespace

// The BMP Suite's 16-bit files: white reads (255, 255, 255), and every pixel is what
// ImageMagick reads (the same bit replication). Pillow scales by c x 255 / 31 rounded
// down, which is at most 1 below on the same pixels.
TEST(BmpCorpus, SixteenBitFilesMatchIndependentDecoders) {
  auto corpus = CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  // The shell reports status 0 when it finds the program. One of the two decoders is enough to run
  // the test, and each comparison depends on its own tool.
  const bool magick = std::system("command -v convert >/dev/null 2>&1") == 0;
  const std::string python = PythonWithPillow();
  if (!magick && python.empty()) GTEST_SKIP() << "neither ImageMagick nor Pillow installed";
  TempDir dir;
  for (const char* name : {"bmp/rgb16.bmp", "bmp/rgb16-565.bmp"}) {
    SCOPED_TRACE(name);
    const std::string file = (*corpus / name).string();
    std::unique_ptr<TBitmap> b = LoadBmp(ReadFileBytes(file));
    const std::vector<uint8_t> ours = RgbBytes(*b);
    size_t white = 0;
    // Counts pixels with all three channels at 255. If 5-bit channels were merely shifted left, 31
    // would read 248 and the count would stay 0.
    for (size_t i = 0; i + 3 <= ours.size(); i += 3)
      white += ours[i] == 255 && ours[i + 1] == 255 && ours[i + 2] == 255;
    EXPECT_GT(white, 0u) << "no pixel reads white";
    if (magick) {
      // When the tool fails, ToolRgb returns no bytes and the comparison fails, so a broken
      // conversion is not passed over.
      const std::string out = dir.file("magick.rgb");
      EXPECT_EQ(ToolRgb("convert '" + file + "' -depth 8 rgb:'" + out + "'", out), ours) << "ImageMagick";
    }
    if (!python.empty()) {
      const std::string out = dir.file("pillow.rgb");
      // The script takes the input and output paths as arguments and writes the picture as plain
      // RGB bytes, the layout of ours.
      const std::vector<uint8_t> pillow =
          ToolRgb(python +
                      " -c \"import sys; from PIL import Image; open(sys.argv[2], 'wb').write(Image.open(sys.argv[1])"
                      ".convert('RGB').tobytes())\" '" +
                      file + "' '" + out + "'",
                  out);
      // Stops here when the tool failed and returned nothing, as the loop below indexes both
      // arrays with one counter.
      ASSERT_EQ(pillow.size(), ours.size()) << "Pillow";
      for (size_t i = 0; i < ours.size(); ++i) {
        // For the 5-bit value 16 ours is 0x84 = 132 and Pillow has 16 x 255 / 31 = 131, a
        // difference of 1; for 3 both have 24. Checking the lower bound as well keeps the
        // tolerance to one side.
        ASSERT_GE(ours[i], pillow[i]) << "byte " << i;
        ASSERT_LE(ours[i] - pillow[i], 1) << "byte " << i;
      }
    }
  }
}
