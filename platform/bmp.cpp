// Windows bitmap files: BMP with its file header, packed DIBs without one, and RLE.
//
// Headers: OS/2 1.x core (12 bytes), OS/2 2.x (16..64 bytes), info (40), the info
// variants with masks (52, 56), V4 (108) and V5 (124).
//
// Pixel formats a loaded file gets:
//   1, 4 and 8 bits (also RLE4, RLE8): the same palette format, palette kept as stored
//     (an index beyond it reads black);
//   2 bits: pf8bit, indices under the file's palette;
//   16 bits 5-5-5 (plain or as bit fields): pf15bit; 5-6-5 bit fields: pf16bit, bits as stored;
//   24 bits: pf24bit; 32 bits plain or with the masks 00FF0000 0000FF00 000000FF: pf32bit,
//     the fourth byte kept;
//   any other masks: pf32bit with the alpha channel in the fourth byte when the file
//     has an alpha mask, else pf24bit. A channel of n bits becomes 8 bits by bit
//     replication when n < 8 (the rule the canvas reads 5- and 6-bit channels by) and
//     as its top 8 bits when n > 8; a zero mask gives 0.
// Pixels that RLE codes never reach (deltas, early ends of line or bitmap) are index 0.
//
// Saving writes the bitmap's own format: 1, 4, 8 bits with their palette (the implied
// one when the bitmap has none), 15 as 16-bit plain, 16 as 5-6-5 bit fields, 24, 32
// (the fourth byte as it is); the device and custom formats, laid out as 24 bits, as 24.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"

namespace {

constexpr uint32_t kBI_RGB = 0, kBI_RLE8 = 1, kBI_RLE4 = 2, kBI_BITFIELDS = 3, kBI_ALPHABITFIELDS = 6;

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::InvalidBitmap); }

void ReadExact(TStream& Stream, void* Buffer, int64_t Count) {
  if (Count > 0 && Stream.Read(Buffer, Count) != Count) Invalid();
}

struct TDibHeader {
  uint32_t Size = 0;
  int64_t Width = 0;
  int64_t Height = 0;  // positive; TopDown tells the row order
  bool TopDown = false;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = kBI_RGB;
  uint32_t ClrUsed = 0;
  uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool Core = false;                 // 3-byte palette entries
  int MaskBytes = 0;                 // masks stored after the header
};

bool IsOS2v2(uint32_t size) { return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56; }

// Reads and validates the header that starts at the stream's position.
TDibHeader ReadDibHeader(TStream& Stream) {
  uint8_t h[124] = {};
  ReadExact(Stream, h, 4);
  TDibHeader d;
  d.Size = GetU32LE(h);
  if (d.Size != 12 && !(d.Size >= 16 && d.Size <= 64) && d.Size != 108 && d.Size != 124) Invalid();
  ReadExact(Stream, h + 4, d.Size - 4);
  if (d.Size == 12) {
    d.Core = true;
    d.Width = GetU16LE(h + 4);
    d.Height = GetU16LE(h + 6);
    d.Planes = GetU16LE(h + 8);
    d.BitCount = GetU16LE(h + 10);
  } else {
    d.Width = int32_t(GetU32LE(h + 4));
    int32_t height = int32_t(GetU32LE(h + 8));
    d.Planes = GetU16LE(h + 12);
    d.BitCount = GetU16LE(h + 14);
    d.Compression = GetU32LE(h + 16);
    d.ClrUsed = GetU32LE(h + 32);
    if (height < 0) {
      d.TopDown = true;
      d.Height = -int64_t(height);
    } else {
      d.Height = height;
    }
  }
  if (d.Planes != 1 || d.Width < 0) Invalid();
  if (IsOS2v2(d.Size)) {
    // OS/2 numbers 3 and 4 mean Huffman and RLE24, which nobody writes.
    if (d.Compression > kBI_RLE4) Invalid();
  } else if (d.Compression == kBI_BITFIELDS || d.Compression == kBI_ALPHABITFIELDS) {
    if (d.BitCount != 16 && d.BitCount != 32) Invalid();
    int stored = d.Compression == kBI_ALPHABITFIELDS ? 4 : 3;
    int inHeader = d.Size >= 56 ? 4 : d.Size >= 52 ? 3 : 0;
    for (int i = 0; i < inHeader; ++i) d.Masks[i] = GetU32LE(h + 40 + 4 * i);
    if (inHeader == 0) {
      uint8_t m[16];
      ReadExact(Stream, m, 4 * stored);
      for (int i = 0; i < stored; ++i) d.Masks[i] = GetU32LE(m + 4 * i);
      d.MaskBytes = 4 * stored;
    } else if (inHeader < stored) {
      uint8_t m[4];
      ReadExact(Stream, m, 4);
      d.Masks[3] = GetU32LE(m);
      d.MaskBytes = 4;
    }
  } else if (d.Compression > kBI_RLE4) {
    Invalid();  // JPEG, PNG and the device-specific kinds
  }
  switch (d.BitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: Invalid();
  }
  if ((d.Compression == kBI_RLE8 && d.BitCount != 8) || (d.Compression == kBI_RLE4 && d.BitCount != 4)) Invalid();
  return d;
}

// One channel of a bit-field mask. A channel wider than 8 bits keeps its top 8; a
// narrower one widens by bit replication, its bits repeated below themselves until
// 8 are filled (a 5-bit c reads (c shl 3) or (c shr 2), a 4-bit v reads v x 17, a
// 1-bit one 0 or 255), so its largest value reads 255.
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Repeat = 1;  // the value's copies side by side: 1 + 2^w + 2^2w + ...
  int Right = 0;        // then shr down to 8 bits

  explicit TChannel(uint32_t m) : Mask(m) {
    if (!m) return;
    Shift = std::countr_zero(m);
    const int width = 32 - std::countl_zero(m) - Shift;
    if (width >= 8) {
      Right = width - 8;
      return;
    }
    int bits = width;
    for (; bits < 8; bits += width) Repeat = (Repeat << width) | 1;
    Right = bits - 8;
  }
  uint8_t Get(uint32_t p) const { return static_cast<uint8_t>((((p & Mask) >> Shift) * Repeat) >> Right); }
};

int64_t DibRowBytes(int64_t width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// Run-length data: RLE8 (one index a byte) or RLE4 (two a byte), into palette rows.
class TRleDecoder {
public:
  TRleDecoder(TBitmap& Bitmap, bool TopDown, bool Four)
      : FBitmap(Bitmap), FTopDown(TopDown), FFour(Four), FWidth(Bitmap.Width()), FHeight(Bitmap.Height()) {
    // Pixels past the width but inside the stored row's padding are tolerated and dropped.
    FSlack = Four ? Bitmap.RowBytes() * 2 : Bitmap.RowBytes();
  }

  void Decode(const uint8_t* Data, size_t Size) {
    size_t i = 0;
    int64_t x = 0, y = 0;
    for (;;) {
      if (i + 2 > Size) {
        // Data that stops between codes is accepted once the last row has begun.
        if (i == Size && i > 0 && y >= FHeight - 1) return;
        Invalid();
      }
      unsigned count = Data[i], value = Data[i + 1];
      i += 2;
      if (count > 0) {
        Put(x, y, count, value, nullptr);
        x += count;
        continue;
      }
      switch (value) {
        case 0:  // end of line
          x = 0;
          if (++y >= FHeight) return;
          break;
        case 1:  // end of bitmap
          return;
        case 2: {  // delta
          if (i + 2 > Size) Invalid();
          x += Data[i];
          y += Data[i + 1];
          i += 2;
          if (x > FSlack || y > FHeight) Invalid();
          if (y == FHeight) return;  // moved past the last row: nothing more to draw
          break;
        }
        default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
          size_t bytes = FFour ? (value + 1) / 2 : value;
          if (i + bytes > Size) Invalid();
          Put(x, y, value, 0, Data + i);
          x += value;
          i += bytes + (bytes & 1);
          if (i > Size) i = Size;
        }
      }
    }
  }

private:
  // Count pixels at (x, y): a run of Value, or the indices of Literal.
  void Put(int64_t x, int64_t y, unsigned Count, unsigned Value, const uint8_t* Literal) {
    if (y >= FHeight || x + Count > FSlack) Invalid();
    uint8_t* row = FBitmap.ScanLine(int(FTopDown ? y : FHeight - 1 - y));
    int64_t n = std::min<int64_t>(Count, std::max<int64_t>(0, FWidth - x));
    if (!FFour) {
      if (Literal) std::memcpy(row + x, Literal, size_t(n));
      else std::memset(row + x, int(Value), size_t(n));
      return;
    }
    for (int64_t k = 0; k < n; ++k) {
      unsigned v = Literal ? (Literal[k >> 1] >> ((k & 1) ? 0 : 4)) & 15 : (Value >> ((k & 1) ? 0 : 4)) & 15;
      int64_t px = x + k;
      uint8_t& b = row[px >> 1];
      b = (px & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
    }
  }

  TBitmap& FBitmap;
  bool FTopDown;
  bool FFour;
  int64_t FWidth, FHeight, FSlack;
};

// Copies rows into a new picture with streaming stores: plain stores would first fetch
// every line of the destination from memory, which costs a third more than the copy.
void StreamCopy(uint8_t* Dest, const uint8_t* Src, size_t Count) {
#if defined(__SSE2__)
  size_t head = (16 - (reinterpret_cast<uintptr_t>(Dest) & 15)) & 15;
  if (head > Count) head = Count;
  std::memcpy(Dest, Src, head);
  Dest += head, Src += head, Count -= head;
  for (; Count >= 64; Count -= 64, Dest += 64, Src += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 32));
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(Dest), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(Dest + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(Dest + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(Dest + 48), e);
  }
#endif
  std::memcpy(Dest, Src, Count);
}

// Orders the streaming stores before anything reads the picture.
void StreamCopyDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// Uncompressed rows: copied as they are, or converted (2-bit indices, bit fields).
void ReadDibRows(TStream& Stream, TBitmap& Out, const TDibHeader& d, bool Raw, int64_t FileRow, const TChannel& r,
                 const TChannel& g, const TChannel& b, const TChannel& a) {
  const int width = Out.Width(), height = Out.Height(), bpp = d.BitCount;
  const int64_t used = (int64_t(width) * bpp + 7) / 8;
  if (Raw) {
    // Blocks of rows through a buffer that stays in the cache, then each row to its place.
    const int64_t blockRows = std::max<int64_t>(1, (int64_t(128) << 10) / FileRow);
    std::vector<uint8_t> block(static_cast<size_t>(blockRows * FileRow));
    for (int64_t r = 0; r < height;) {
      const int64_t n = std::min<int64_t>(blockRows, height - r);
      const int64_t want = n * FileRow;
      const int64_t got = Stream.Read(block.data(), want);
      if (got < want) {
        if (r + n < height || got < want - FileRow + used) Invalid();
        std::memset(block.data() + got, 0, size_t(want - got));
      }
      for (int64_t i = 0; i < n; ++i, ++r)
        StreamCopy(Out.ScanLine(int(d.TopDown ? r : height - 1 - r)), block.data() + i * FileRow, size_t(FileRow));
    }
    StreamCopyDone();
    return;
  }
  std::vector<uint8_t> line(static_cast<size_t>(FileRow), 0);
  const bool alpha = Out.PixelFormat() == TPixelFormat::pf32bit;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = Out.ScanLine(d.TopDown ? y : height - 1 - y);
    if (Stream.Read(line.data(), FileRow) < used) Invalid();
    const uint8_t* s = line.data();
    if (bpp == 2) {
      for (int x = 0; x < width; ++x) p[x] = (s[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    } else if (bpp == 16) {
      for (int x = 0; x < width; ++x, s += 2) {
        uint32_t v = GetU16LE(s);
        p[0] = b.Get(v), p[1] = g.Get(v), p[2] = r.Get(v);
        if (alpha) p[3] = a.Get(v), p += 4;
        else p += 3;
      }
    } else {
      for (int x = 0; x < width; ++x, s += 4) {
        uint32_t v = GetU32LE(s);
        p[0] = b.Get(v), p[1] = g.Get(v), p[2] = r.Get(v);
        if (alpha) p[3] = a.Get(v), p += 4;
        else p += 3;
      }
    }
  }
}

}  // namespace

void TBitmap::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.Position();
  const int64_t streamSize = Stream.Size();
  uint8_t fileHeader[14];
  int64_t bitsOffset = -1;  // from start; -1: right after the colour table
  {
    uint8_t sig[2];
    ReadExact(Stream, sig, 2);
    if (sig[0] == 'B' && sig[1] == 'M') {
      ReadExact(Stream, fileHeader + 2, 12);
      bitsOffset = GetU32LE(fileHeader + 10);
    } else {
      Stream.SetPosition(start);  // a packed DIB: the info header comes first
    }
  }
  TDibHeader d = ReadDibHeader(Stream);
  CheckBitmapSize(d.Width, d.Height);

  const int bpp = d.BitCount;
  const int entrySize = d.Core ? 3 : 4;
  // Colour table: clrUsed entries when given, else the full table of a palette format.
  int64_t tableEntries = d.ClrUsed ? int64_t(d.ClrUsed) : (bpp <= 8 ? (int64_t(1) << bpp) : 0);
  const int64_t tablePos = Stream.Position() - start;
  int64_t usable = bpp <= 8 ? std::min<int64_t>(tableEntries, int64_t(1) << bpp) : 0;
  if (bitsOffset >= 0) {
    if (bitsOffset < tablePos) Invalid();
    usable = std::min(usable, (bitsOffset - tablePos) / entrySize);
  } else {
    if (tableEntries > (streamSize - start - tablePos) / entrySize) Invalid();
    bitsOffset = tablePos + tableEntries * entrySize;
  }
  HPALETTE palette;
  if (usable > 0) {
    uint8_t raw[256 * 4];
    ReadExact(Stream, raw, usable * entrySize);
    std::vector<TPaletteEntry> entries(static_cast<size_t>(usable));
    for (int64_t i = 0; i < usable; ++i) {
      const uint8_t* e = raw + i * entrySize;
      entries[size_t(i)] = TPaletteEntry{e[2], e[1], e[0], 0};
    }
    palette = std::make_unique<TPalette>(std::move(entries));
  }

  const int64_t bitsPos = start + bitsOffset;
  if (bitsPos > streamSize) Invalid();
  const int64_t available = streamSize - bitsPos;
  // A picture without pixels in one direction has none at all.
  const int width = d.Width && d.Height ? int(d.Width) : 0;
  const int height = width ? int(d.Height) : 0;
  const int64_t fileRow = DibRowBytes(d.Width, bpp);

  // The target format, and whether rows are copied as they are.
  bool plainMasks = d.Compression == kBI_RGB || IsOS2v2(d.Size) || d.Core;
  uint32_t rm = d.Masks[0], gm = d.Masks[1], bm = d.Masks[2], am = d.Masks[3];
  if (bpp == 16 && plainMasks) rm = 0x7C00, gm = 0x03E0, bm = 0x001F, am = 0;
  if (bpp == 32 && plainMasks) rm = 0xFF0000, gm = 0xFF00, bm = 0xFF, am = 0;
  if (bpp == 16) rm &= 0xFFFF, gm &= 0xFFFF, bm &= 0xFFFF, am &= 0xFFFF;
  TPixelFormat format;
  bool raw = true;
  switch (bpp) {
    case 1: format = TPixelFormat::pf1bit; break;
    case 4: format = TPixelFormat::pf4bit; break;
    case 8: format = TPixelFormat::pf8bit; break;
    case 2: format = TPixelFormat::pf8bit, raw = false; break;
    case 24: format = TPixelFormat::pf24bit; break;
    case 16:
      if (rm == 0x7C00 && gm == 0x03E0 && bm == 0x001F) format = TPixelFormat::pf15bit;
      else if (rm == 0xF800 && gm == 0x07E0 && bm == 0x001F) format = TPixelFormat::pf16bit;
      else format = am ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, raw = false;
      break;
    default:
      if (rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF) format = TPixelFormat::pf32bit;
      else format = am ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, raw = false;
  }

  const bool rle = d.Compression == kBI_RLE8 || d.Compression == kBI_RLE4;
  std::vector<uint8_t> packed;
  if (rle) {
    if (d.TopDown) Invalid();  // compressed rows are bottom-up by definition
    // A large picture must be within reach of its runs: at most 255 pixels from 2
    // bytes. Deltas and ends of line or bitmap move on without writing: what they
    // pass over is no data, so they count for nothing.
    const int64_t pixels = int64_t(width) * height;
    if (FileCannotHold(pixels, pixels, MostUnpacked(available, 2, 255))) Invalid();
    packed.resize(static_cast<size_t>(available));
    Stream.SetPosition(bitsPos);
    ReadExact(Stream, packed.data(), available);
  } else if (width > 0) {
    // The last row may lack its padding.
    int64_t need = fileRow * (height - 1) + (d.Width * bpp + 7) / 8;
    if (need > available) Invalid();
  }

  // Everything is checked: decode into a new image, which replaces ours only when done.
  TBitmap out;
  out.NewImage(width, height, format, false);
  out.FPalette = std::move(palette);
  if (width > 0 && height > 0) {
    if (rle) {
      std::memset(out.FBits, 0, static_cast<size_t>(out.FRowBytes * height));
      TRleDecoder(out, d.TopDown, d.Compression == kBI_RLE4).Decode(packed.data(), packed.size());
    } else {
      Stream.SetPosition(bitsPos);
      ReadDibRows(Stream, out, d, raw, fileRow, TChannel(rm), TChannel(gm), TChannel(bm), TChannel(am));
    }
  }
  std::swap(FBits, out.FBits);
  std::swap(FCapacity, out.FCapacity);
  std::swap(FWidth, out.FWidth);
  std::swap(FHeight, out.FHeight);
  std::swap(FRowBytes, out.FRowBytes);
  std::swap(FPixelFormat, out.FPixelFormat);
  std::swap(FPalette, out.FPalette);
  BuildColorTable();
  if (!Empty()) {
    // The rows come into this bitmap all together, once they are all decoded.
    Progress(TProgressStage::psStarting, 0);
    Progress(TProgressStage::psRunning, FHeight);
    Progress(TProgressStage::psEnding, FHeight);
  }
  Changed();
}

void TBitmap::SaveToStream(TStream& Stream) {
  const int bpp = BitsPerPixel();
  const int64_t rowBytes = RowBytesFor(FWidth, FPixelFormat);
  const bool fields = FPixelFormat == TPixelFormat::pf16bit;
  // Colour table: the bitmap's palette, else the colours its indices imply.
  std::vector<TPaletteEntry> table;
  if (bpp <= 8) {
    int max = 1 << bpp;
    if (FPalette) {
      table.assign(FPalette->Entries().begin(), FPalette->Entries().begin() + std::min(FPalette->Count(), max));
    } else if (bpp == 1) {
      table = {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
    } else if (bpp == 4) {
      table.assign(SystemPalette16(), SystemPalette16() + 16);
    } else {
      for (int i = 0; i < 256; ++i) table.push_back(TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
  }
  const int64_t headers = 14 + 40 + (fields ? 12 : 0) + int64_t(table.size()) * 4;
  const int64_t imageBytes = (FWidth == 0 || FHeight == 0) ? 0 : rowBytes * FHeight;
  std::vector<uint8_t> h(static_cast<size_t>(headers), 0);
  h[0] = 'B', h[1] = 'M';
  PutU32LE(&h[2], uint32_t(std::min<int64_t>(headers + imageBytes, UINT32_MAX)));
  PutU32LE(&h[10], uint32_t(headers));
  PutU32LE(&h[14], 40);
  PutU32LE(&h[18], uint32_t(FWidth));
  PutU32LE(&h[22], uint32_t(FHeight));
  PutU16LE(&h[26], 1);
  PutU16LE(&h[28], uint32_t(bpp));
  PutU32LE(&h[30], fields ? kBI_BITFIELDS : kBI_RGB);
  PutU32LE(&h[34], uint32_t(std::min<int64_t>(imageBytes, UINT32_MAX)));
  PutU32LE(&h[46], uint32_t(table.size()));
  size_t at = 54;
  if (fields) {
    PutU32LE(&h[54], 0xF800), PutU32LE(&h[58], 0x07E0), PutU32LE(&h[62], 0x001F);
    at = 66;
  }
  for (const TPaletteEntry& e : table) {
    h[at] = e.peBlue, h[at + 1] = e.peGreen, h[at + 2] = e.peRed, h[at + 3] = 0;
    at += 4;
  }
  Stream.WriteBuffer(h.data(), headers);
  if (!imageBytes) return;
  for (int y = FHeight - 1; y >= 0; --y) Stream.WriteBuffer(ScanLine(y), rowBytes);
}
