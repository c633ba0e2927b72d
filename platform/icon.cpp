// Windows icon files. The directory and every entry are checked: each image lies inside
// the file and is a PNG or a device-independent bitmap whose colour bits fit in the
// entry. The icon's size is its first entry's (0 stands for 256); the bytes are kept
// and saved back unchanged.
#include "platform/icon.h"

#include <algorithm>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

CORVANE_GRAPHIC_CLASS(TIcon, TGraphic)

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::InvalidIcon); }

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct TIconEntry {
  int Width, Height;  // from the directory
  uint32_t Offset, Size;
};

// The DIB of an entry, as far as the icon needs it.
struct TIconDib {
  uint32_t HeaderSize;
  int64_t Width, Height;  // Height: of the colour image (the stored height is doubled)
  int BitCount;
  uint32_t Compression;
  int64_t PaletteBytes;
  int64_t ColourBytes;
};

int64_t DibRowBytes(int64_t width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// False when the data is not a DIB an icon can hold.
bool ParseDib(const uint8_t* p, uint32_t size, TIconDib& d) {
  if (size < 12) return false;
  d.HeaderSize = GetU32LE(p);
  int planes;
  uint32_t clrUsed = 0;
  if (d.HeaderSize == 12) {
    d.Width = GetU16LE(p + 4), d.Height = GetU16LE(p + 6), planes = GetU16LE(p + 8), d.BitCount = GetU16LE(p + 10);
    d.Compression = 0;
  } else if (d.HeaderSize == 40 || d.HeaderSize == 108 || d.HeaderSize == 124) {
    if (size < d.HeaderSize) return false;
    d.Width = int32_t(GetU32LE(p + 4)), d.Height = int32_t(GetU32LE(p + 8));
    planes = GetU16LE(p + 12), d.BitCount = GetU16LE(p + 14), d.Compression = GetU32LE(p + 16),
    clrUsed = GetU32LE(p + 32);
  } else {
    return false;
  }
  if (planes != 1 || d.Width <= 0 || d.Height <= 0) return false;
  switch (d.BitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return false;
  }
  if (d.Compression != 0 && d.Compression != 3) return false;
  d.Height = (d.Height + 1) / 2;  // colour bits, then the mask
  int64_t entries = d.BitCount <= 8 ? (clrUsed ? clrUsed : (int64_t(1) << d.BitCount)) : 0;
  if (entries > 256) return false;
  d.PaletteBytes = entries * (d.HeaderSize == 12 ? 3 : 4) + (d.Compression == 3 ? 12 : 0);
  d.ColourBytes = DibRowBytes(d.Width, d.BitCount) * d.Height;
  return int64_t(d.HeaderSize) + d.PaletteBytes + d.ColourBytes <= int64_t(size);
}

std::vector<TIconEntry> ReadDirectory(const std::vector<uint8_t>& data) {
  if (data.size() < 6) Invalid();
  const uint8_t* p = data.data();
  if (GetU16LE(p) != 0 || GetU16LE(p + 2) != 1) Invalid();
  const int count = GetU16LE(p + 4);
  if (count == 0 || 6 + 16 * int64_t(count) > int64_t(data.size())) Invalid();
  std::vector<TIconEntry> entries;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = p + 6 + 16 * i;
    TIconEntry entry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, GetU32LE(e + 12), GetU32LE(e + 8)};
    if (entry.Offset < 6 + 16 * uint32_t(count) || entry.Size < 8 ||
        int64_t(entry.Offset) + entry.Size > int64_t(data.size()))
      Invalid();
    const uint8_t* image = p + entry.Offset;
    TIconDib dib;
    if (std::memcmp(image, kPngSignature, 8) != 0 && !ParseDib(image, entry.Size, dib)) Invalid();
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

void TIcon::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> data = ReadRemaining(Stream);
  std::vector<TIconEntry> entries = ReadDirectory(data);
  FData = std::move(data);
  FWidth = entries[0].Width;
  FHeight = entries[0].Height;
  Changed();
}

void TIcon::SaveToStream(TStream& Stream) { Stream.WriteBuffer(FData.data(), int64_t(FData.size())); }

void TIcon::Assign(const TGraphic& Source) {
  if (const auto* src = dynamic_cast<const TIcon*>(&Source)) {
    if (src == this) return;
    FData = src->FData;
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

// The first image as a 24-bit bitmap, white where its mask is set. PNG images are not
// decoded here.
bool TIcon::AssignTo(TGraphic& Dest) const {
  auto* dest = dynamic_cast<TBitmap*>(&Dest);
  if (!dest || FData.empty()) return false;
  TIconEntry entry = ReadDirectory(FData)[0];
  const uint8_t* image = FData.data() + entry.Offset;
  TIconDib dib;
  if (!ParseDib(image, entry.Size, dib)) return false;
  // The entry read as a packed DIB of the colour image's height.
  std::vector<uint8_t> packed(image, image + entry.Size);
  if (dib.HeaderSize == 12) {
    packed[6] = uint8_t(dib.Height), packed[7] = uint8_t(dib.Height >> 8);
  } else {
    for (int i = 0; i < 4; ++i) packed[8 + size_t(i)] = uint8_t(uint32_t(dib.Height) >> (8 * i));
    std::memset(&packed[20], 0, 4);  // the stored image size counts the mask too
  }
  TBitmap bmp;
  TMemoryStream s(std::move(packed));
  try {
    bmp.LoadFromStream(s);
  } catch (const EInvalidGraphic&) { Invalid(); }
  bmp.SetPixelFormat(TPixelFormat::pf24bit);
  const int64_t maskAt = dib.HeaderSize + dib.PaletteBytes + dib.ColourBytes;
  const int64_t maskRow = DibRowBytes(dib.Width, 1);
  if (maskAt + maskRow * dib.Height <= int64_t(entry.Size)) {
    for (int y = 0; y < bmp.Height(); ++y) {
      const uint8_t* m = image + maskAt + maskRow * (bmp.Height() - 1 - y);
      uint8_t* row = bmp.ScanLine(y);
      for (int x = 0; x < bmp.Width(); ++x)
        if (m[x >> 3] & (0x80 >> (x & 7))) std::memset(row + 3 * x, 0xFF, 3);
    }
  }
  dest->Assign(bmp);
  return true;
}

namespace {
// v with alpha A over white.
uint8_t OverWhite(unsigned V, unsigned A) { return uint8_t((V * A + 255 * (255 - A) + 127) / 255); }

// Rows of Source (any format) into Dest as 24 bits; Alpha(x, y) gives each pixel's
// opacity.
template <class TAlpha>
void DrawOverWhite(const TBitmap& Source, TBitmap& Dest, const TAlpha& Alpha) {
  const int w = Source.Width(), h = Source.Height();
  Dest.SetPixelFormat(TPixelFormat::pf24bit);
  Dest.SetSize(w, h);
  std::vector<uint8_t> r(static_cast<size_t>(w)), g(r.size()), b(r.size());
  for (int y = 0; y < h; ++y) {
    Source.Canvas().ReadRowRGB(y, 0, w, r.data(), g.data(), b.data());
    uint8_t* out = Dest.ScanLine(y);
    for (int x = 0; x < w; ++x, out += 3) {
      const unsigned a = Alpha(x, y);
      out[0] = OverWhite(b[size_t(x)], a), out[1] = OverWhite(g[size_t(x)], a), out[2] = OverWhite(r[size_t(x)], a);
    }
  }
}

// The alpha of each palette index of a palette PNG, from its tRNS chunk, which
// the PNG reader does not keep (the window's decoding does); indices past it are
// opaque. Empty for a PNG of another kind or without the chunk. The chunks are
// walked by their lengths up to the image data, each checked against the entry.
std::vector<uint8_t> PaletteAlpha(const uint8_t* Png, uint32_t Size) {
  bool palette = false;
  for (uint64_t at = 8; at + 12 <= Size;) {
    const uint32_t length = GetU32BE(Png + at);
    if (length > Size - at - 12) break;
    const uint8_t* type = Png + at + 4;
    const uint8_t* data = Png + at + 8;
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) palette = data[9] == 3;
    if (std::memcmp(type, "tRNS", 4) == 0 && palette) return std::vector<uint8_t>(data, data + std::min(length, 256u));
    if (std::memcmp(type, "IDAT", 4) == 0) break;
    at += 12 + uint64_t(length);
  }
  return {};
}

// The palette index of pixel X of a 1-, 4- or 8-bit row.
unsigned IndexAt(const uint8_t* Row, int Bits, int X) {
  if (Bits == 1) return (Row[X >> 3] >> (7 - (X & 7))) & 1;
  if (Bits == 4) return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15;
  return Row[X];
}

// A PNG entry through the format list's PNG reader.
bool DrawPng(const uint8_t* Entry, uint32_t Size, TBitmap& Dest) {
  const TGraphicClass* cls = GetFileFormats().FindExt("png");
  if (!cls || !cls->Factory) return false;
  std::unique_ptr<TGraphic> graphic = cls->Create();
  auto* png = dynamic_cast<TBitmap*>(graphic.get());
  if (!png) return false;
  try {
    TReadOnlyMemoryStream s(Entry, Size);
    png->LoadFromStream(s);
  } catch (const Exception&) { return false; }
  if (png->Empty()) return false;
  const int bits = png->BitsPerPixel();
  const std::vector<uint8_t> alpha = bits <= 8 ? PaletteAlpha(Entry, Size) : std::vector<uint8_t>();
  if (png->PixelFormat() == TPixelFormat::pf32bit) {
    DrawOverWhite(*png, Dest, [&](int x, int y) { return unsigned(png->ScanLine(y)[4 * int64_t(x) + 3]); });
  } else if (!alpha.empty()) {
    DrawOverWhite(*png, Dest, [&](int x, int y) {
      const unsigned i = IndexAt(png->ScanLine(y), bits, x);
      return i < alpha.size() ? unsigned(alpha[i]) : 255u;
    });
  } else {
    DrawOverWhite(*png, Dest, [](int, int) { return 255u; });
  }
  return true;
}

// A DIB entry as the window decodes it: a header of 40 bytes or more, no
// compression, 1, 4, 8, 24 or 32 bits, at most 1024 x 1024; colour rows then
// the AND mask, both bottom-up, under a header whose height counts both.
// Nothing is drawn (false) for any other.
bool DrawDib(const uint8_t* Dib, uint32_t Size, TBitmap& Dest) {
  if (Size < 40 || GetU32LE(Dib) < 40 || GetU32LE(Dib) > Size) return false;
  const uint32_t headerSize = GetU32LE(Dib);
  const int32_t width = int32_t(GetU32LE(Dib + 4));
  const int32_t doubled = int32_t(GetU32LE(Dib + 8));
  const uint16_t bpp = GetU16LE(Dib + 14);
  const uint32_t compression = GetU32LE(Dib + 16);
  const uint32_t used = GetU32LE(Dib + 32);
  if (width <= 0 || width > 1024 || doubled <= 0 || doubled > 2048 || compression != 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
  const int32_t height = doubled / 2;
  if (height == 0) return false;
  const uint64_t colours = bpp <= 8 ? (used ? std::min<uint64_t>(used, 1u << bpp) : (1u << bpp)) : 0;
  const uint64_t xorAt = headerSize + 4 * colours;
  const uint64_t xorStride = ((uint64_t(width) * bpp + 31) / 32) * 4;
  const uint64_t andStride = ((uint64_t(width) + 31) / 32) * 4;
  const uint64_t andAt = xorAt + xorStride * uint64_t(height);
  if (andAt > Size) return false;
  const bool hasMask = andAt + andStride * uint64_t(height) <= Size;

  // A bitmap file of the colour rows under a header of the real height.
  std::vector<uint8_t> file(14 + andAt);
  file[0] = 'B', file[1] = 'M';
  PutU32LE(&file[2], uint32_t(file.size()));
  PutU32LE(&file[10], uint32_t(14 + xorAt));
  std::memcpy(&file[14], Dib, size_t(andAt));
  PutU32LE(&file[14 + 8], uint32_t(height));
  PutU32LE(&file[14 + 20], 0);
  TBitmap colour;
  try {
    TMemoryStream s(std::move(file));
    colour.LoadFromStream(s);
  } catch (const Exception&) { return false; }
  if (colour.Width() != width || colour.Height() != height) return false;

  bool alpha = false;
  if (bpp == 32)
    for (int32_t y = 0; y < height && !alpha; ++y)
      for (int32_t x = 0; x < width && !alpha; ++x) alpha = Dib[xorAt + uint64_t(y) * xorStride + 4 * uint64_t(x) + 3];
  DrawOverWhite(colour, Dest, [&](int x, int y) -> unsigned {
    const uint64_t stored = uint64_t(height - 1 - y);
    if (alpha) return Dib[xorAt + stored * xorStride + 4 * uint64_t(x) + 3];
    if (hasMask && (Dib[andAt + stored * andStride + uint64_t(x) / 8] & (0x80 >> (x % 8)))) return 0;
    return 255;
  });
  return true;
}
}  // namespace

bool TIcon::DrawnImage(TBitmap& Dest) const {
  if (FData.empty()) return false;
  const TIconEntry entry = ReadDirectory(FData)[0];
  const uint8_t* image = FData.data() + entry.Offset;
  TBitmap drawn;
  if (std::memcmp(image, kPngSignature, 8) == 0) {
    if (!DrawPng(image, entry.Size, drawn)) return false;
  } else if (!DrawDib(image, entry.Size, drawn)) {
    try {
      if (!AssignTo(drawn) || drawn.Empty()) return false;
    } catch (const EInvalidGraphic&) { return false; }
  }
  Dest.Assign(drawn);
  return true;
}
