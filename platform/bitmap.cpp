// TBitmap and its canvas; the pixel memory, the row conversions and the Windows
// bitmap files live beside it (pixelmemory, pixelrows, bmp).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/pixelmemory.h"
#include "platform/pixelrows.h"

// ---- size limit ----

int64_t MaxBitmapPixels() {
  // Worked out on the first call and kept, so a later change of the environment variable has no
  // effect.
  static const int64_t cap = [] {
    const char* env = std::getenv("CORVANE_MAX_PIXELS");
    if (env && *env) {
      char* end = nullptr;
      long long v = std::strtoll(env, &end, 10);
      // The whole text must be a positive number: "5000" is taken, while "5000x", "0" and "-1"
      // fall through to the built-in limit.
      if (end && *end == 0 && v > 0) return static_cast<int64_t>(v);
    }
#ifdef CORVANE_FUZZING
    return int64_t(1) << 24;
#else
    return int64_t(1) << 30;
#endif
  }();
  return cap;
}

// A zero width or height passes, since an empty bitmap is valid. With a limit of 2^30 pixels and a
// width of 40000, the division gives 26843, so that height is accepted and 26844 is refused.
void CheckBitmapSize(int64_t Width, int64_t Height) {
  if (Width < 0 || Height < 0) throw EInvalidGraphic(msg::InvalidBitmap);
  // Height compared by division: any 64-bit height, however large, is refused without overflow.
  if (Width != 0 && Height != 0 && (Width > MaxBitmapPixels() || Height > MaxBitmapPixels() / Width))
    throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, Width, Height));
}

// ---- TBitmap ----

CORVANE_GRAPHIC_CLASS(TBitmap, TGraphic)

TBitmap::TBitmap() : FCanvas(*this) {}

TBitmap::~TBitmap() { FreePixels(FBits, FCapacity); }

int TBitmap::BitsPerPixelOf(TPixelFormat Format) {
  switch (Format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf32bit: return 32;
    default: return 24;  // our screen device is 24-bit
  }
}

int TBitmap::BitsPerPixel() const { return BitsPerPixelOf(FPixelFormat); }

int64_t TBitmap::RowBytesFor(int Width, TPixelFormat Format) {
  // Rows are padded to whole 32-bit words. Five 24-bit pixels need 120 bits; (120 + 31) / 32 = 4
  // words, or 16 bytes. The 64-bit cast keeps the product from overflowing int.
  return ((int64_t(Width) * BitsPerPixelOf(Format) + 31) / 32) * 4;
}

// Gives the byte that, repeated over a row, paints it white or the nearest colour the palette has.
// Without a palette the highest index counts as white.
uint8_t TBitmap::WhiteIndexByte() const {
  int bpp = BitsPerPixel();
  if (bpp > 8) return 0xFF;
  int index = (1 << bpp) - 1;
  if (FPalette) {
    int best = 0, bestDist = INT32_MAX;
    int n = std::min(FPalette->Count(), 1 << bpp);
    for (int i = 0; i < n; ++i) {
      const TPaletteEntry& e = FPalette->Entry(i);
      int d = (255 - e.peRed) * (255 - e.peRed) + (255 - e.peGreen) * (255 - e.peGreen) +
              (255 - e.peBlue) * (255 - e.peBlue);
      // The strict comparison keeps the lowest index among equally near entries.
      if (d < bestDist) bestDist = d, best = i;
    }
    index = best;
  }
  switch (bpp) {
    case 1: return index ? 0xFF : 0x00;
    // Both halves of the byte hold a pixel, so index 9 gives 0x99.
    case 4: return static_cast<uint8_t>((index << 4) | index);
    default: return static_cast<uint8_t>(index);
  }
}

// Fills through to the last row, padding included. Pixel memory must exist whenever FromRow is
// below the height; Reallocate calls this only after a successful allocation.
void TBitmap::FillRowsWhite(int FromRow) {
  if (FromRow >= FHeight) return;
  uint8_t b = WhiteIndexByte();
  std::memset(FBits + FRowBytes * FromRow, b, static_cast<size_t>(FRowBytes * (FHeight - FromRow)));
}

// Replaces the pixel memory and the fields that describe it. The size check and the allocation
// come before any field changes, so a refusal leaves the bitmap as it was. Keep copies raw bits
// and therefore needs Format to equal the present format. Callers announce the change themselves
// through Changed.
void TBitmap::Reallocate(int NewWidth, int NewHeight, TPixelFormat Format, bool Keep, bool FillWhite) {
  CheckBitmapSize(NewWidth, NewHeight);
  int64_t rowBytes = RowBytesFor(NewWidth, Format);
  // An empty size allocates nothing, which leaves FBits null; the other methods test for that.
  int64_t total = (NewWidth == 0 || NewHeight == 0) ? 0 : rowBytes * NewHeight;
  uint8_t* bits = nullptr;
  int64_t capacity = 0;
  if (total > 0) {
    bits = AllocPixels(total, capacity);
    if (!bits) throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, NewWidth, NewHeight));
  }
  uint8_t* oldBits = FBits;
  int64_t oldCapacity = FCapacity;
  FCapacity = capacity;
  int oldWidth = FWidth, oldHeight = FHeight;
  int64_t oldRowBytes = FRowBytes;
  FBits = bits;
  FWidth = NewWidth;
  FHeight = NewHeight;
  FRowBytes = rowBytes;
  FPixelFormat = Format;
  BuildColorTable();
  if (bits) {
    // Keep fills as well, so that the area gained by growing is white. The size, format and row
    // length must already be the new ones, because the fill reads them.
    if (FillWhite || Keep) FillRowsWhite(0);
    if (Keep && oldBits && oldWidth > 0 && oldHeight > 0) {
      int rows = std::min(oldHeight, NewHeight);
      int64_t copyBytes = std::min(oldRowBytes, rowBytes);
      int64_t usedBits = int64_t(std::min(oldWidth, NewWidth)) * BitsPerPixelOf(Format);
      // Only whole bytes of shared pixels are copied here; copying the old padding too would
      // overwrite the white of newly gained pixels.
      copyBytes = std::min(copyBytes, usedBits / 8);
      int tailBits = static_cast<int>(usedBits % 8);
      for (int r = 0; r < rows; ++r) {
        uint8_t* dst = FBits + rowBytes * r;
        const uint8_t* src = oldBits + oldRowBytes * r;
        std::memcpy(dst, src, static_cast<size_t>(copyBytes));
        if (tailBits) {
          // Ten shared 1-bit pixels make one whole byte and two tail bits. The mask is then 0xC0:
          // two bits come from the old row and the other six stay white.
          uint8_t mask = static_cast<uint8_t>(0xFF00 >> tailBits);
          dst[copyBytes] = static_cast<uint8_t>((src[copyBytes] & mask) | (dst[copyBytes] & ~mask));
        }
      }
    }
  }
  // Freed last, since the copy above reads from it.
  FreePixels(oldBits, oldCapacity);
}

// The palette stays as it is. Without FillWhite the caller has to write the rows itself.
void TBitmap::NewImage(int NewWidth, int NewHeight, TPixelFormat Format, bool FillWhite) {
  Reallocate(NewWidth, NewHeight, Format, false, FillWhite);
  Changed();
}

void TBitmap::SetWidth(int Value) { SetSize(Value, FHeight); }
void TBitmap::SetHeight(int Value) { SetSize(FWidth, Value); }

void TBitmap::SetSize(int NewWidth, int NewHeight) {
  // An unchanged size returns before the costly reallocation and without a change notice.
  if (NewWidth == FWidth && NewHeight == FHeight) return;
  Reallocate(NewWidth, NewHeight, FPixelFormat, true, true);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
  // With no pixels to convert, the row length and the colour table still have to follow the new
  // format.
  if (Empty()) {
    FPixelFormat = Value;
    FRowBytes = RowBytesFor(FWidth, Value);
    BuildColorTable();
    Changed();
    return;
  }
  // Convert: palette indices stay indices when going to a wider palette format,
  // everything else goes through colours.
  TBitmap old;
  // The old bitmap takes over the pixel memory and frees it when it goes out of scope. FBits has
  // to be null before Reallocate runs, or the memory would be freed there while the loop still
  // reads it. The palette is copied instead, because this bitmap goes on using its own.
  old.FWidth = FWidth;
  old.FHeight = FHeight;
  old.FPixelFormat = FPixelFormat;
  old.FRowBytes = FRowBytes;
  old.FBits = FBits;
  old.FCapacity = FCapacity;
  old.FPalette = CopyPalette(FPalette.get());
  FBits = nullptr;
  FCapacity = 0;
  int oldBpp = old.BitsPerPixel();
  Reallocate(old.FWidth, old.FHeight, Value, false, true);
  int newBpp = BitsPerPixel();
  // Going from 4 to 8 bits keeps index 9 as 9. From 8 to 4 bits the index may not fit, so each
  // pixel's colour is matched to the nearest entry.
  bool indices = oldBpp <= 8 && newBpp <= 8 && newBpp >= oldBpp;
  for (int y = 0; y < FHeight; ++y) {
    for (int x = 0; x < FWidth; ++x) {
      if (indices) {
        const uint8_t* src = old.ScanLine(y);
        // The leftmost pixel sits in the highest bits. At 1 bit, x = 10 reads byte 1 shifted right
        // by 5; at 4 bits, an even x takes the upper half of its byte.
        int v = oldBpp == 8   ? src[x]
                : oldBpp == 4 ? (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15
                              : (src[x >> 3] >> (7 - (x & 7))) & 1;
        uint8_t* dst = ScanLine(y);
        if (newBpp == 8) dst[x] = static_cast<uint8_t>(v);
        else if (newBpp == 4)
          dst[x >> 1] = static_cast<uint8_t>((dst[x >> 1] & ((x & 1) ? 0xF0 : 0x0F)) | (v << ((x & 1) ? 0 : 4)));
        else dst[x >> 3] = static_cast<uint8_t>((dst[x >> 3] & ~(0x80 >> (x & 7))) | (v ? (0x80 >> (x & 7)) : 0));
      } else {
        FCanvas.SetPixel(x, y, old.PixelColor(x, y));
      }
    }
  }
  Changed();
}

// Rows lie one after another from row 0, so a pointer to row 0 spans the whole image. It is
// invalid once the bitmap is resized, converted or released. An empty bitmap throws for any row.
uint8_t* TBitmap::ScanLine(int Row) {
  if (Row < 0 || Row >= FHeight || !FBits) throw EInvalidGraphic(msg::ScanLineIndex);
  return FBits + FRowBytes * Row;
}

const uint8_t* TBitmap::ScanLine(int Row) const {
  if (Row < 0 || Row >= FHeight || !FBits) throw EInvalidGraphic(msg::ScanLineIndex);
  return FBits + FRowBytes * Row;
}

// Pixel indices are not remapped, so the picture takes on the new colours. The table must be
// rebuilt because ReadRowRGB reads it, while PixelColor looks in the palette itself.
void TBitmap::SetPalette(HPALETTE Palette) {
  FPalette = std::move(Palette);
  BuildColorTable();
  Changed();
}

void TBitmap::ReleaseImage() {
  FreePixels(FBits, FCapacity);
  // Nulled at once, so that a later release or the destructor does not free the same memory again.
  FBits = nullptr;
  FCapacity = 0;
  FWidth = FHeight = 0;
  FRowBytes = 0;
  FPixelFormat = TPixelFormat::pfDevice;
  FPalette.reset();
  BuildColorTable();
  DropFileSamples();
  Changed();
}

void TBitmap::Assign(const TGraphic& Source) {
  // Reallocate would otherwise discard the very pixels that are to be copied.
  if (&Source == this) return;
  if (const auto* src = dynamic_cast<const TBitmap*>(&Source)) {
    FPalette = CopyPalette(src->FPalette.get());
    BuildColorTable();
    Reallocate(src->FWidth, src->FHeight, src->FPixelFormat, false, false);
    // Equal width and format give equal row lengths, so one block copy covers the image, padding
    // included.
    if (FBits) std::memcpy(FBits, src->FBits, static_cast<size_t>(FRowBytes * FHeight));
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

// Coordinates outside the bitmap give CLR_INVALID, where ScanLine throws. Alpha in 32-bit pixels
// is ignored.
TColor TBitmap::PixelColor(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || !FBits) return CLR_INVALID;
  const uint8_t* row = FBits + FRowBytes * Y;
  switch (FPixelFormat) {
    case TPixelFormat::pf1bit: return IndexColor(FPalette.get(), 1, (row[X >> 3] >> (7 - (X & 7))) & 1);
    case TPixelFormat::pf4bit: return IndexColor(FPalette.get(), 4, (row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15);
    case TPixelFormat::pf8bit: return IndexColor(FPalette.get(), 8, row[X]);
    case TPixelFormat::pf15bit: return Color555(GetU16LE(row + 2 * X));
    case TPixelFormat::pf16bit: return Color565(GetU16LE(row + 2 * X));
    case TPixelFormat::pf32bit: return RGBColor(row[4 * X + 2], row[4 * X + 1], row[4 * X]);
    default: return RGBColor(row[3 * X + 2], row[3 * X + 1], row[3 * X]);
  }
}

// ---- TCanvas ----

TColor TCanvas::Pixel(int X, int Y) const { return FBitmap.PixelColor(X, Y); }

// Writes outside the bitmap are silently dropped. Palette formats search their colours on every
// call, which makes this slow for whole images.
void TCanvas::SetPixel(int X, int Y, TColor Color) {
  TBitmap& b = FBitmap;
  if (X < 0 || Y < 0 || X >= b.FWidth || Y >= b.FHeight || !b.FBits) return;
  uint8_t* row = b.FBits + b.FRowBytes * Y;
  uint8_t r = GetRValue(Color), g = GetGValue(Color), bl = GetBValue(Color);
  int bpp = b.BitsPerPixel();
  if (bpp <= 8) {
    // Nearest entry of the colours the bitmap can show.
    int n = 1 << bpp, best = 0, bestDist = INT32_MAX;
    for (int i = 0; i < n; ++i) {
      // A palette may hold fewer entries than the format can address; indices past its end are not
      // candidates.
      if (b.FPalette && i >= b.FPalette->Count()) break;
      TColor c = IndexColor(b.FPalette.get(), bpp, i);
      int dr = int(GetRValue(c)) - r, dg = int(GetGValue(c)) - g, db = int(GetBValue(c)) - bl;
      int d = dr * dr + dg * dg + db * db;
      if (d < bestDist) bestDist = d, best = i;
    }
    if (bpp == 8) row[X] = uint8_t(best);
    else if (bpp == 4) row[X >> 1] = uint8_t((row[X >> 1] & ((X & 1) ? 0xF0 : 0x0F)) | (best << ((X & 1) ? 0 : 4)));
    else row[X >> 3] = uint8_t((row[X >> 3] & ~(0x80 >> (X & 7))) | (best ? (0x80 >> (X & 7)) : 0));
    return;
  }
  switch (b.FPixelFormat) {
    case TPixelFormat::pf15bit: {
      // Red 255, green 128, blue 0 become 31, 16, 0, packed as 0x7E00 and stored low byte first.
      unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3);
      row[2 * X] = uint8_t(v), row[2 * X + 1] = uint8_t(v >> 8);
      break;
    }
    case TPixelFormat::pf16bit: {
      // Green keeps six bits here: the same colour becomes 31, 32, 0, or 0xFC00.
      unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3);
      row[2 * X] = uint8_t(v), row[2 * X + 1] = uint8_t(v >> 8);
      break;
    }
    // The alpha byte is overwritten with 0, whatever it held before.
    case TPixelFormat::pf32bit: row[4 * X] = bl, row[4 * X + 1] = g, row[4 * X + 2] = r, row[4 * X + 3] = 0; break;
    default: row[3 * X] = bl, row[3 * X + 1] = g, row[3 * X + 2] = r;
  }
}

void TBitmap::BuildColorTable() {
  const int bpp = BitsPerPixel();
  // The leading :: reaches the free function; without it the name would find this member. Deeper
  // formats leave the old table in place, as ReadRowRGB consults it for indexed formats only.
  if (bpp <= 8) ::BuildColorTable(FPalette.get(), bpp, FColorTable);
}

void TCanvas::ReadRowRGB(int Y, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const {
  const TBitmap& b = FBitmap;
  if (Count <= 0) return;
  // Comparing Count with FWidth - X, once X is known not to be negative, avoids the overflow that
  // X + Count could cause.
  if (Y < 0 || Y >= b.FHeight || X < 0 || Count > b.FWidth - X || !b.FBits) throw EInvalidGraphic(msg::ScanLineIndex);
  const uint8_t* row = b.FBits + b.FRowBytes * Y;
  switch (b.FPixelFormat) {
    // Indexed formats pass the row start and X separately, because at 1 and 4 bits a pixel need
    // not begin on a byte boundary.
    case TPixelFormat::pf8bit: SplitIndexed(8, b.FColorTable, row, X, Count, R, G, B); break;
    case TPixelFormat::pf4bit: SplitIndexed(4, b.FColorTable, row, X, Count, R, G, B); break;
    case TPixelFormat::pf1bit: SplitIndexed(1, b.FColorTable, row, X, Count, R, G, B); break;
    case TPixelFormat::pf15bit: Split555(row + 2 * int64_t(X), Count, R, G, B); break;
    case TPixelFormat::pf16bit: Split565(row + 2 * int64_t(X), Count, R, G, B); break;
    case TPixelFormat::pf32bit: SplitBgr32(row + 4 * int64_t(X), Count, R, G, B); break;
    default: SplitBgr24(row + 3 * int64_t(X), Count, R, G, B);
  }
}
