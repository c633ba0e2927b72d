#include "platform/graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/byteorder.h"
#include "platform/exceptions.h"

// ---- class descriptors ----

bool TGraphicClass::InheritsFrom(const TGraphicClass& Other) const {
  for (const TGraphicClass* c = this; c; c = c->Parent)
    if (c == &Other) return true;
  return false;
}

std::unique_ptr<TGraphic> TGraphicClass::Create() const {
  if (!Factory) throw EInvalidOperation(std::string("Cannot create an abstract graphic: ") + ClassName);
  return Factory();
}

const TGraphicClass& TGraphic::StaticClass() {
  static const TGraphicClass cls{"TGraphic", nullptr, nullptr};
  return cls;
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& FileName) {
  TFileStream stream(FileName, fmCreate);
  SaveToStream(stream);
  stream.Flush();
}

void TGraphic::Assign(const TGraphic& Source) {
  if (Source.AssignTo(*this)) return;
  throw EConvertError(std::string("Impossible d'affecter un ") + Source.ClassName() + " à un " + ClassName());
}

bool TGraphic::AssignTo(TGraphic&) const { return false; }

// ---- size limit ----

int64_t MaxBitmapPixels() {
  static const int64_t cap = [] {
    const char* env = std::getenv("CORVANE_MAX_PIXELS");
    if (env && *env) {
      char* end = nullptr;
      long long v = std::strtoll(env, &end, 10);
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

void CheckBitmapSize(int64_t Width, int64_t Height) {
  if (Width < 0 || Height < 0) throw EInvalidGraphic(msg::InvalidBitmap);
  if (Width != 0 && Height != 0 && (Width > MaxBitmapPixels() || Width * Height > MaxBitmapPixels()))
    throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, Width, Height));
}

// ---- pixel memory ----

namespace {
// The last large pixel buffer freed is kept for the next picture that fits it: memory
// fresh from the system costs a page fault per page, more than reading the pixels.
// One buffer at most, and none above kCacheMax, so little memory stays held.
constexpr int64_t kCacheMin = int64_t(1) << 20;
constexpr int64_t kCacheMax = int64_t(256) << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseCache = false;  // let the sanitizer see every buffer come and go
#else
constexpr bool kUseCache = true;
#endif

struct TPixelCache {
  std::mutex Lock;
  uint8_t* Bits = nullptr;
  int64_t Capacity = 0;
};
TPixelCache& PixelCache() {
  static TPixelCache* cache = new TPixelCache;  // never destroyed: bitmaps may outlive statics
  return *cache;
}

// Large buffers are mapped on 2 MB boundaries and marked for huge pages: a fresh
// 36 MB picture then takes a few dozen page faults instead of nine thousand, which
// otherwise cost several times the reading of its pixels.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kUseHugePages = true;
#else
constexpr bool kUseHugePages = false;  // the sanitizer sees only what malloc hands out
#endif
constexpr int64_t kHugePage = int64_t(2) << 20;
constexpr int64_t kHugeMin = int64_t(4) << 20;

bool Mapped(int64_t Capacity) { return kUseHugePages && Capacity >= kHugeMin; }
int64_t MappedLength(int64_t Capacity) { return (Capacity + kHugePage - 1) / kHugePage * kHugePage; }

uint8_t* MapPixels(int64_t Size) {
#if defined(__linux__)
  const int64_t length = MappedLength(Size);
  if (length > INT64_MAX - kHugePage) return nullptr;
  const size_t reserve = static_cast<size_t>(length + kHugePage);
  void* p = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(p);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(base);
  const size_t head = static_cast<size_t>((kHugePage - addr % kHugePage) % kHugePage);
  uint8_t* bits = base + head;
  if (head) ::munmap(base, head);
  const size_t tail = reserve - head - static_cast<size_t>(length);
  if (tail) ::munmap(bits + length, tail);
  ::madvise(bits, static_cast<size_t>(length), MADV_HUGEPAGE);  // a hint: failure is harmless
  return bits;
#else
  (void)Size;
  return nullptr;
#endif
}

void ReleaseBits(uint8_t* Bits, int64_t Capacity) {
#if defined(__linux__)
  if (Mapped(Capacity)) {
    ::munmap(Bits, static_cast<size_t>(MappedLength(Capacity)));
    return;
  }
#endif
  std::free(Bits);
}

uint8_t* AllocPixels(int64_t Size, int64_t& Capacity) {
  if (kUseCache && Size >= kCacheMin) {
    TPixelCache& c = PixelCache();
    std::lock_guard<std::mutex> lock(c.Lock);
    if (c.Bits && c.Capacity >= Size && c.Capacity / 2 <= Size) {
      uint8_t* bits = c.Bits;
      Capacity = c.Capacity;
      c.Bits = nullptr;
      c.Capacity = 0;
      return bits;
    }
  }
  Capacity = Size;
  if (Mapped(Size)) return MapPixels(Size);
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(Size)));
}

void FreePixels(uint8_t* Bits, int64_t Capacity) {
  if (!Bits) return;
  if (kUseCache && Capacity >= kCacheMin && Capacity <= kCacheMax) {
    TPixelCache& c = PixelCache();
    uint8_t* old;
    int64_t oldCapacity;
    {
      std::lock_guard<std::mutex> lock(c.Lock);
      old = c.Bits;
      oldCapacity = c.Capacity;
      c.Bits = Bits;
      c.Capacity = Capacity;
    }
    if (old) ReleaseBits(old, oldCapacity);
    return;
  }
  ReleaseBits(Bits, Capacity);
}
}  // namespace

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
  return ((int64_t(Width) * BitsPerPixelOf(Format) + 31) / 32) * 4;
}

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
      if (d < bestDist) bestDist = d, best = i;
    }
    index = best;
  }
  switch (bpp) {
    case 1: return index ? 0xFF : 0x00;
    case 4: return static_cast<uint8_t>((index << 4) | index);
    default: return static_cast<uint8_t>(index);
  }
}

void TBitmap::FillRowsWhite(int FromRow) {
  if (FromRow >= FHeight) return;
  uint8_t b = WhiteIndexByte();
  std::memset(FBits + FRowBytes * FromRow, b, static_cast<size_t>(FRowBytes * (FHeight - FromRow)));
}

void TBitmap::Reallocate(int NewWidth, int NewHeight, TPixelFormat Format, bool Keep, bool FillWhite) {
  CheckBitmapSize(NewWidth, NewHeight);
  int64_t rowBytes = RowBytesFor(NewWidth, Format);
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
    if (FillWhite || Keep) FillRowsWhite(0);
    if (Keep && oldBits && oldWidth > 0 && oldHeight > 0) {
      int rows = std::min(oldHeight, NewHeight);
      int64_t copyBytes = std::min(oldRowBytes, rowBytes);
      int64_t usedBits = int64_t(std::min(oldWidth, NewWidth)) * BitsPerPixelOf(Format);
      copyBytes = std::min(copyBytes, usedBits / 8);
      int tailBits = static_cast<int>(usedBits % 8);
      for (int r = 0; r < rows; ++r) {
        uint8_t* dst = FBits + rowBytes * r;
        const uint8_t* src = oldBits + oldRowBytes * r;
        std::memcpy(dst, src, static_cast<size_t>(copyBytes));
        if (tailBits) {
          uint8_t mask = static_cast<uint8_t>(0xFF00 >> tailBits);
          dst[copyBytes] = static_cast<uint8_t>((src[copyBytes] & mask) | (dst[copyBytes] & ~mask));
        }
      }
    }
  }
  FreePixels(oldBits, oldCapacity);
}

void TBitmap::NewImage(int NewWidth, int NewHeight, TPixelFormat Format, bool FillWhite) {
  Reallocate(NewWidth, NewHeight, Format, false, FillWhite);
  Changed();
}

void TBitmap::SetWidth(int Value) { SetSize(Value, FHeight); }
void TBitmap::SetHeight(int Value) { SetSize(FWidth, Value); }

void TBitmap::SetSize(int NewWidth, int NewHeight) {
  if (NewWidth == FWidth && NewHeight == FHeight) return;
  Reallocate(NewWidth, NewHeight, FPixelFormat, true, true);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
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
  bool indices = oldBpp <= 8 && newBpp <= 8 && newBpp >= oldBpp;
  for (int y = 0; y < FHeight; ++y) {
    for (int x = 0; x < FWidth; ++x) {
      if (indices) {
        const uint8_t* src = old.ScanLine(y);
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

uint8_t* TBitmap::ScanLine(int Row) {
  if (Row < 0 || Row >= FHeight || !FBits) throw EInvalidGraphic(msg::ScanLineIndex);
  return FBits + FRowBytes * Row;
}

const uint8_t* TBitmap::ScanLine(int Row) const {
  if (Row < 0 || Row >= FHeight || !FBits) throw EInvalidGraphic(msg::ScanLineIndex);
  return FBits + FRowBytes * Row;
}

void TBitmap::SetPalette(HPALETTE Palette) {
  FPalette = std::move(Palette);
  BuildColorTable();
  Changed();
}

void TBitmap::ReleaseImage() {
  FreePixels(FBits, FCapacity);
  FBits = nullptr;
  FCapacity = 0;
  FWidth = FHeight = 0;
  FRowBytes = 0;
  FPixelFormat = TPixelFormat::pfDevice;
  FPalette.reset();
  BuildColorTable();
  Changed();
}

void TBitmap::Assign(const TGraphic& Source) {
  if (&Source == this) return;
  if (const auto* src = dynamic_cast<const TBitmap*>(&Source)) {
    FPalette = CopyPalette(src->FPalette.get());
    BuildColorTable();
    Reallocate(src->FWidth, src->FHeight, src->FPixelFormat, false, false);
    if (FBits) std::memcpy(FBits, src->FBits, static_cast<size_t>(FRowBytes * FHeight));
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

namespace {
// Colour of a palette index, with the rules for missing palettes and entries.
inline TColor IndexColor(const TPalette* palette, int bpp, int index) {
  if (palette) {
    if (index >= palette->Count()) return clBlack;
    const TPaletteEntry& e = palette->Entry(index);
    return RGBColor(e.peRed, e.peGreen, e.peBlue);
  }
  if (bpp == 1) return index ? clWhite : clBlack;
  if (bpp == 4) {
    const TPaletteEntry& e = SystemPalette16()[index & 15];
    return RGBColor(e.peRed, e.peGreen, e.peBlue);
  }
  return RGBColor(uint8_t(index), uint8_t(index), uint8_t(index));
}
}  // namespace

TColor TBitmap::PixelColor(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || !FBits) return CLR_INVALID;
  const uint8_t* row = FBits + FRowBytes * Y;
  switch (FPixelFormat) {
    case TPixelFormat::pf1bit: return IndexColor(FPalette.get(), 1, (row[X >> 3] >> (7 - (X & 7))) & 1);
    case TPixelFormat::pf4bit: return IndexColor(FPalette.get(), 4, (row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15);
    case TPixelFormat::pf8bit: return IndexColor(FPalette.get(), 8, row[X]);
    case TPixelFormat::pf15bit: {
      unsigned v = GetU16LE(row + 2 * X);
      return RGBColor(uint8_t(((v >> 10) & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t((v & 31) << 3));
    }
    case TPixelFormat::pf16bit: {
      unsigned v = GetU16LE(row + 2 * X);
      return RGBColor(uint8_t(((v >> 11) & 31) << 3), uint8_t(((v >> 5) & 63) << 2), uint8_t((v & 31) << 3));
    }
    case TPixelFormat::pf32bit: return RGBColor(row[4 * X + 2], row[4 * X + 1], row[4 * X]);
    default: return RGBColor(row[3 * X + 2], row[3 * X + 1], row[3 * X]);
  }
}

// ---- TCanvas ----

TColor TCanvas::Pixel(int X, int Y) const { return FBitmap.PixelColor(X, Y); }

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
      unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3);
      row[2 * X] = uint8_t(v), row[2 * X + 1] = uint8_t(v >> 8);
      break;
    }
    case TPixelFormat::pf16bit: {
      unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3);
      row[2 * X] = uint8_t(v), row[2 * X + 1] = uint8_t(v >> 8);
      break;
    }
    case TPixelFormat::pf32bit: row[4 * X] = bl, row[4 * X + 1] = g, row[4 * X + 2] = r, row[4 * X + 3] = 0; break;
    default: row[3 * X] = bl, row[3 * X + 1] = g, row[3 * X + 2] = r;
  }
}

namespace {
// Splits Count pixels of Stride bytes (blue, green, red first) into three rows.
template <int Stride>
void SplitScalar(const uint8_t* __restrict P, int Count, uint8_t* __restrict R, uint8_t* __restrict G,
                 uint8_t* __restrict B) {
  for (int i = 0; i < Count; ++i, P += Stride) B[i] = P[0], G[i] = P[1], R[i] = P[2];
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles that gather channel C of 16 pixels from the Stride chunks of 16 bytes
// they span; 0x80 leaves a lane zero.
template <int Stride>
struct TSplitMasks {
  alignas(16) uint8_t M[3][Stride][16];
  constexpr TSplitMasks() : M() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < Stride; ++k)
        for (int j = 0; j < 16; ++j) {
          int at = Stride * j + c;
          M[c][k][j] = at / 16 == k ? uint8_t(at % 16) : uint8_t(0x80);
        }
  }
};

template <int Stride>
__attribute__((target("ssse3"))) void SplitSsse3(const uint8_t* P, int Count, uint8_t* R, uint8_t* G, uint8_t* B) {
  static constexpr TSplitMasks<Stride> masks;
  int i = 0;
  for (; i + 16 <= Count; i += 16, P += 16 * Stride) {
    __m128i chunk[Stride];
    for (int k = 0; k < Stride; ++k) chunk[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16 * k));
    uint8_t* out[3] = {B + i, G + i, R + i};
    for (int c = 0; c < 3; ++c) {
      __m128i v = _mm_setzero_si128();
      for (int k = 0; k < Stride; ++k)
        v = _mm_or_si128(v,
                         _mm_shuffle_epi8(chunk[k], _mm_load_si128(reinterpret_cast<const __m128i*>(masks.M[c][k]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c]), v);
    }
  }
  SplitScalar<Stride>(P, Count - i, R + i, G + i, B + i);
}

bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

template <int Stride>
void SplitChannels(const uint8_t* P, int Count, uint8_t* R, uint8_t* G, uint8_t* B) {
#if defined(__x86_64__) || defined(__i386__)
  if (HaveSsse3()) return SplitSsse3<Stride>(P, Count, R, G, B);
#endif
  SplitScalar<Stride>(P, Count, R, G, B);
}

// 16-bit pixels, little-endian, 5-5-5 or 5-6-5; each channel read as c shl 3 (c shl 2
// for six bits), which is a shift and a mask of the whole value.
template <bool Six>
void Split16(const uint8_t* P, int Count, uint8_t* __restrict R, uint8_t* __restrict G, uint8_t* __restrict B) {
  constexpr int rShift = Six ? 8 : 7, gShift = Six ? 3 : 2;
  constexpr unsigned gMask = Six ? 0xFC : 0xF8;
  int i = 0;
#if defined(__SSE2__)
  const __m128i m8 = _mm_set1_epi16(0xF8), mg = _mm_set1_epi16(short(gMask));
  for (; i + 16 <= Count; i += 16, P += 32) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16));
    __m128i r =
        _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(lo, rShift), m8), _mm_and_si128(_mm_srli_epi16(hi, rShift), m8));
    __m128i g =
        _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(lo, gShift), mg), _mm_and_si128(_mm_srli_epi16(hi, gShift), mg));
    __m128i b = _mm_packus_epi16(_mm_and_si128(_mm_slli_epi16(lo, 3), m8), _mm_and_si128(_mm_slli_epi16(hi, 3), m8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i), r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i), g);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i), b);
  }
#endif
  for (; i < Count; ++i, P += 2) {
    unsigned v = GetU16LE(P);
    R[i] = uint8_t((v >> rShift) & 0xF8), G[i] = uint8_t((v >> gShift) & gMask), B[i] = uint8_t((v << 3) & 0xF8);
  }
}
}  // namespace

inline void Put(TColor C, uint8_t* R, uint8_t* G, uint8_t* B) {
  *R = GetRValue(C), *G = GetGValue(C), *B = GetBValue(C);
}

// Palette pictures: one lookup of the bitmap's colour table per pixel, a whole byte
// of indices at a time.
template <int Bits>
void SplitIndexed(const TBitmap& Bitmap, const uint8_t* Row, int X, int Count, uint8_t* __restrict R,
                  uint8_t* __restrict G, uint8_t* __restrict B) {
  const uint32_t* __restrict table = Bitmap.FColorTable;
  constexpr int perByte = 8 / Bits;
  constexpr unsigned mask = (1u << Bits) - 1;
  int i = 0;
  // Leading pixels up to a byte boundary, then whole bytes, then the rest.
  for (; i < Count && (X + i) % perByte; ++i) {
    const int x = X + i;
    const unsigned v = (Row[x / perByte] >> ((perByte - 1 - x % perByte) * Bits)) & mask;
    Put(table[v], R + i, G + i, B + i);
  }
  const uint8_t* p = Row + (X + i) / perByte;
  if constexpr (Bits == 8) {
    for (; i < Count; ++i, ++p) Put(table[*p], R + i, G + i, B + i);
  } else if constexpr (Bits == 4) {
    for (; i + 2 <= Count; i += 2, ++p) {
      Put(table[*p >> 4], R + i, G + i, B + i);
      Put(table[*p & 15], R + i + 1, G + i + 1, B + i + 1);
    }
  } else {
#if defined(__SSE2__)
    // Sixteen pixels from two bytes: each bit widened to a byte mask that picks
    // entry 1 or entry 0.
    const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const uint32_t c0 = table[0], c1 = table[1];
    const __m128i r0 = _mm_set1_epi8(char(GetRValue(c0))), r1 = _mm_set1_epi8(char(GetRValue(c1)));
    const __m128i g0 = _mm_set1_epi8(char(GetGValue(c0))), g1 = _mm_set1_epi8(char(GetGValue(c1)));
    const __m128i b0 = _mm_set1_epi8(char(GetBValue(c0))), b1 = _mm_set1_epi8(char(GetBValue(c1)));
    for (; i + 16 <= Count; i += 16, p += 2) {
      const __m128i v = _mm_set_epi64x(int64_t(0x0101010101010101ULL * p[1]), int64_t(0x0101010101010101ULL * p[0]));
      const __m128i on = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i),
                       _mm_or_si128(_mm_and_si128(on, r1), _mm_andnot_si128(on, r0)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i),
                       _mm_or_si128(_mm_and_si128(on, g1), _mm_andnot_si128(on, g0)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i),
                       _mm_or_si128(_mm_and_si128(on, b1), _mm_andnot_si128(on, b0)));
    }
#endif
    for (; i + 8 <= Count; i += 8, ++p)
      for (int k = 0; k < 8; ++k) Put(table[(*p >> (7 - k)) & 1], R + i + k, G + i + k, B + i + k);
  }
  for (; i < Count; ++i) {
    const int x = X + i;
    const unsigned v = (Row[x / perByte] >> ((perByte - 1 - x % perByte) * Bits)) & mask;
    Put(table[v], R + i, G + i, B + i);
  }
}

void TBitmap::BuildColorTable() {
  const int bpp = BitsPerPixel();
  if (bpp > 8) return;
  for (int i = 0; i < 256; ++i) { FColorTable[i] = i < (1 << bpp) ? IndexColor(FPalette.get(), bpp, i) : clBlack; }
}

void TCanvas::ReadRowRGB(int Y, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const {
  const TBitmap& b = FBitmap;
  if (Count <= 0) return;
  if (Y < 0 || Y >= b.FHeight || X < 0 || Count > b.FWidth - X || !b.FBits) throw EInvalidGraphic(msg::ScanLineIndex);
  const uint8_t* row = b.FBits + b.FRowBytes * Y;
  switch (b.FPixelFormat) {
    case TPixelFormat::pf8bit: SplitIndexed<8>(b, row, X, Count, R, G, B); break;
    case TPixelFormat::pf4bit: SplitIndexed<4>(b, row, X, Count, R, G, B); break;
    case TPixelFormat::pf1bit: SplitIndexed<1>(b, row, X, Count, R, G, B); break;
    case TPixelFormat::pf15bit: Split16<false>(row + 2 * int64_t(X), Count, R, G, B); break;
    case TPixelFormat::pf16bit: Split16<true>(row + 2 * int64_t(X), Count, R, G, B); break;
    case TPixelFormat::pf32bit: SplitChannels<4>(row + 4 * int64_t(X), Count, R, G, B); break;
    default: SplitChannels<3>(row + 3 * int64_t(X), Count, R, G, B);
  }
}
