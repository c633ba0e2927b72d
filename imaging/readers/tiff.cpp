#include "imaging/readers/tiff.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/colorconv.h"
#include "imaging/decoders.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TTIFFGraphic, TBitmap)

namespace {

constexpr const char* kInvalidFile = "Invalid TIFF file.";
constexpr const char* kUnknownCompression = "TIFF: Unknown compression scheme";
constexpr const char* kUnsupportedLayout = "TIFF: unsupported image layout.";

enum : uint16_t {
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagStripOffsets = 273,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagStripByteCounts = 279,
  TagPlanarConfiguration = 284,
  TagPredictor = 317,
  TagColorMap = 320,
  TagTileWidth = 322,
  TagTileOffsets = 324,
  TagExtraSamples = 338,
  TagSampleFormat = 339,
};

enum : uint16_t {
  TypeByte = 1,
  TypeAscii = 2,
  TypeShort = 3,
  TypeLong = 4,
  TypeSByte = 6,
  TypeUndefined = 7,
  TypeSShort = 8,
  TypeSLong = 9,
};

enum {
  PhotoWhiteIsZero = 0,
  PhotoBlackIsZero = 1,
  PhotoRGB = 2,
  PhotoPalette = 3,
  PhotoSeparated = 5,
  PhotoYCbCr = 6,
  PhotoCIELab = 8
};

enum { CompressionNone = 1, CompressionLZW = 5, CompressionPackBits = 32773 };

// Bytes of one element of the integer field types; 0 for the others, whose
// values this reader never uses.
int ElementSize(uint16_t Type) {
  switch (Type) {
    case TypeByte:
    case TypeAscii:
    case TypeSByte:
    case TypeUndefined: return 1;
    case TypeShort:
    case TypeSShort: return 2;
    case TypeLong:
    case TypeSLong: return 4;
    default: return 0;
  }
}

[[noreturn]] void Unsupported() { throw Exception(kUnsupportedLayout); }

// What one load does with a stored pixel: which of its samples it takes, how they
// become bitmap bytes, and the bitmap format that receives them.
struct TLayout {
  int Samples = 1;       // samples stored per pixel
  int Bits = 1;          // bits per sample
  int TakenSamples = 1;  // the leading samples the converter or copy uses
  TPixelFormat Format = TPixelFormat::pf24bit;
  TRowConverter Converter = nullptr;  // null: the samples are copied
  int PaletteBits = 0;                // 1, 4, 8 for the palette formats, else 0
};

// The layouts this reader decodes; everything else is refused before any
// allocation rather than loaded as garbage.
TLayout ChooseLayout(int Samples, int ExtraSamples, int Bits, int Photometric) {
  TLayout l;
  l.Samples = Samples;
  l.Bits = Bits;
  if (Samples < 1 || ExtraSamples < 0 || ExtraSamples >= Samples) Unsupported();
  int colourSamples = Samples - ExtraSamples;
  if (colourSamples == 1) {
    if (Photometric != PhotoWhiteIsZero && Photometric != PhotoBlackIsZero && Photometric != PhotoPalette)
      Unsupported();
    l.TakenSamples = 1;
    switch (Bits) {
      case 1: l.Format = TPixelFormat::pf1bit, l.PaletteBits = 1; break;
      case 4: l.Format = TPixelFormat::pf4bit, l.PaletteBits = 4; break;
      case 8: l.Format = TPixelFormat::pf8bit, l.PaletteBits = 8; break;
      case 16:
        // A narrowed index could not address a 65536-entry colour map.
        if (Photometric == PhotoPalette) Unsupported();
        l.Format = TPixelFormat::pf8bit, l.PaletteBits = 8, l.Converter = Narrow16To8;
        break;
      default: Unsupported();
    }
    return l;
  }
  if (Bits != 8 && Bits != 16) Unsupported();
  if (colourSamples == 3 && Photometric == PhotoRGB) {
    if (ExtraSamples >= 1) {
      l.Format = TPixelFormat::pf32bit, l.Converter = RgbaToBgra, l.TakenSamples = 4;
    } else {
      l.Format = TPixelFormat::pf24bit, l.Converter = RgbToBgr, l.TakenSamples = 3;
    }
  } else if (colourSamples == 3 && Photometric == PhotoCIELab) {
    if (Bits != 8) Unsupported();
    l.Format = TPixelFormat::pf24bit, l.Converter = LabToBgr, l.TakenSamples = 3;
  } else if (colourSamples == 4 && Photometric == PhotoRGB) {
    l.Format = TPixelFormat::pf32bit, l.Converter = RgbaToBgra, l.TakenSamples = 4;
  } else if (colourSamples == 4 && Photometric == PhotoSeparated) {
    l.Format = TPixelFormat::pf24bit, l.Converter = CmykToBgr, l.TakenSamples = 4;
  } else {
    Unsupported();  // YCbCr and the other colour spaces
  }
  return l;
}

// Horizontal differencing with a pixel of Stride bytes.
void UndoPredictor(uint8_t* Row, int Stride, int64_t Width) {
  if (Width < 2) return;
  int32_t count = static_cast<int32_t>(Width - 1);
  switch (Stride) {
    case 1: UndoPredictorGray(Row, count); return;
    case 3: UndoPredictorRgb(Row, count); return;
    case 4: UndoPredictorRgba(Row, count); return;
    default: {
      int64_t n = Width * Stride;
      for (int64_t i = Stride; i < n; ++i) Row[i] = static_cast<uint8_t>(Row[i] + Row[i - Stride]);
    }
  }
}

// Turns stored rows into scan lines, one row at a time.
class TRowWriter {
public:
  TRowWriter(const TLayout& Layout, int64_t Width, bool SwapWords, bool Predictor)
      : FLayout(Layout), FWidth(Width), FSwapWords(SwapWords), FPredictor(Predictor) {
    FRowBytes = (Width * Layout.Samples * Layout.Bits + 7) / 8;
    if (Layout.Samples != Layout.TakenSamples && Layout.Bits >= 8)
      FGather.resize(static_cast<size_t>(Width * Layout.TakenSamples * (Layout.Bits / 8)));
  }

  int64_t RowBytes() const { return FRowBytes; }

  // Row is the stored row (changed in place); Scan the bitmap's scan line.
  void Write(uint8_t* Row, uint8_t* Scan) {
    const TLayout& l = FLayout;
    if (FPredictor) UndoPredictor(Row, l.Samples, FWidth);
    if (FSwapWords) ByteSwapWords(Row, static_cast<int32_t>(FWidth * l.Samples));
    const int32_t takenCount = static_cast<int32_t>(FWidth * l.TakenSamples);
    if (l.Samples == l.TakenSamples) {
      if (l.Converter) l.Converter(Row, Scan, static_cast<uint8_t>(l.Bits), takenCount);
      else std::memcpy(Scan, Row, static_cast<size_t>(FRowBytes));
      return;
    }
    if (l.Bits < 8) {
      WriteSubByteSamples(Row, Scan);
      return;
    }
    // Step over the extra samples: gather the samples used, then convert.
    const size_t sampleBytes = static_cast<size_t>(l.Bits / 8);
    const size_t takenBytes = sampleBytes * static_cast<size_t>(l.TakenSamples);
    const size_t pixelBytes = sampleBytes * static_cast<size_t>(l.Samples);
    uint8_t* dst = l.Converter ? FGather.data() : Scan;
    const uint8_t* src = Row;
    if (takenBytes == 1) {
      for (int64_t x = 0; x < FWidth; ++x, src += pixelBytes) dst[x] = *src;
    } else {
      for (int64_t x = 0; x < FWidth; ++x, src += pixelBytes, dst += takenBytes) std::memcpy(dst, src, takenBytes);
    }
    if (l.Converter) l.Converter(FGather.data(), Scan, static_cast<uint8_t>(l.Bits), takenCount);
  }

private:
  // 1- or 4-bit grey or palette samples followed by extra samples.
  void WriteSubByteSamples(const uint8_t* Row, uint8_t* Scan) const {
    const int bits = FLayout.Bits;
    const int64_t pixelBits = int64_t(FLayout.Samples) * bits;
    const unsigned mask = (1u << bits) - 1;
    std::memset(Scan, 0, static_cast<size_t>((FWidth * bits + 7) / 8));
    for (int64_t x = 0; x < FWidth; ++x) {
      int64_t bit = x * pixelBits;
      unsigned v = (Row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
      int64_t out = x * bits;
      Scan[out >> 3] = static_cast<uint8_t>(Scan[out >> 3] | (v << (8 - bits - (out & 7))));
    }
  }

  TLayout FLayout;
  int64_t FWidth;
  bool FSwapWords;
  bool FPredictor;
  int64_t FRowBytes = 0;
  std::vector<uint8_t> FGather;
};

// The most bytes a strip of PackedSize bytes can expand to; rows past it stay zero.
int64_t MaxDecodedBytes(uint32_t Compression, int64_t PackedSize) {
  if (Compression == CompressionPackBits) return PackedSize * 64 + 128;
  // LZW: every code adds at most one byte to the longest string so far, and no
  // string outgrows the 4096-entry table.
  int64_t codes = PackedSize * 8 / 9 + 1;
  return codes * std::min<int64_t>(codes, 4096);
}

}  // namespace

TTIFFGraphic::TTIFFGraphic() { SetPixelFormat(TPixelFormat::pf24bit); }

TTIFFGraphic::~TTIFFGraphic() = default;

bool TTIFFGraphic::BigEndian() const { return ByteOrder == 0x4D4D; }

uint16_t TTIFFGraphic::FileU16(const uint8_t* p) const {
  return BigEndian() ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TTIFFGraphic::FileU32(const uint8_t* p) const {
  return BigEndian() ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                     : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Tags should come in ascending order; bisection first, and a plain search for
// directories that break the rule.
bool TTIFFGraphic::FindTag(uint16_t Tag, size_t& Index) const {
  size_t lo = 0, hi = Directory.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (Directory[mid].Tag == Tag) {
      Index = mid;
      return true;
    }
    if (Directory[mid].Tag < Tag) lo = mid + 1;
    else hi = mid;
  }
  for (size_t i = 0; i < Directory.size(); ++i) {
    if (Directory[i].Tag == Tag) {
      Index = i;
      return true;
    }
  }
  return false;
}

// The tag's first value when its values sit in the entry, else the field as an
// offset.
uint32_t TTIFFGraphic::GetTagValue(uint16_t Tag, uint32_t Default) const {
  size_t i;
  if (!FindTag(Tag, i)) return Default;
  const DirectoryEntry& e = Directory[i];
  int size = ElementSize(e.Type);
  if (size == 0 || e.Count == 0) return Default;
  if (uint64_t(e.Count) * size > 4) return FileU32(e.Value);
  switch (size) {
    case 1: return e.Value[0];
    case 2: return FileU16(e.Value);
    default: return FileU32(e.Value);
  }
}

uint32_t TTIFFGraphic::GetTagCount(uint16_t Tag, uint32_t Default) const {
  size_t i;
  if (!FindTag(Tag, i)) return Default;
  return Directory[i].Count;
}

// Values that fit in the four bytes of the entry are read from it; longer lists
// from the offset it holds, each element with its declared type.
std::vector<uint32_t> TTIFFGraphic::ReadTagArray(TStream& Stream, uint16_t Tag) const {
  std::vector<uint32_t> result;
  size_t i;
  if (!FindTag(Tag, i)) return result;
  const DirectoryEntry& e = Directory[i];
  const int size = ElementSize(e.Type);
  if (size == 0 || e.Count == 0) return result;
  const int64_t bytes = int64_t(e.Count) * size;
  std::vector<uint8_t> raw;
  const uint8_t* p = e.Value;
  if (bytes > 4) {
    int64_t pos = StartPosition + FileU32(e.Value);
    int64_t size64 = Stream.Size();
    if (pos > size64 || bytes > size64 - pos) throw EReadError();
    Stream.SetPosition(pos);
    raw.resize(static_cast<size_t>(bytes));
    Stream.ReadBuffer(raw.data(), bytes);
    p = raw.data();
  }
  result.resize(e.Count);
  for (uint32_t k = 0; k < e.Count; ++k, p += size) {
    switch (size) {
      case 1: result[k] = *p; break;
      case 2: result[k] = FileU16(p); break;
      default: result[k] = FileU32(p); break;
    }
  }
  return result;
}

// The value fields keep their stored bytes: they are decoded by type when used.
void TTIFFGraphic::SwapDirectory() {
  for (DirectoryEntry& e : Directory) {
    e.Tag = __builtin_bswap16(e.Tag);
    e.Type = __builtin_bswap16(e.Type);
    e.Count = ByteSwapLong(e.Count);
  }
}

void TTIFFGraphic::BuildPalette(int BitsPerPixel, int Photometric) {
  auto log = std::make_unique<TLogPalette>();
  const int n = BitsPerPixel == 1 ? 2 : BitsPerPixel == 4 ? 16 : 256;
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i) {
    TPaletteEntry& p = log->palPalEntry[i];
    uint8_t grey = 0;
    switch (Photometric) {
      case PhotoWhiteIsZero:
        grey = static_cast<uint8_t>(n == 2 ? (i == 0 ? 255 : 0) : n == 16 ? (15 - i) * 16 : 255 - i);
        p.peRed = p.peGreen = p.peBlue = grey;
        break;
      case PhotoBlackIsZero:
        grey = static_cast<uint8_t>(n == 2 ? (i == 0 ? 0 : 255) : n == 16 ? i * 16 : i);
        p.peRed = p.peGreen = p.peBlue = grey;
        break;
      case PhotoPalette:
        p.peRed = static_cast<uint8_t>(ColorMap[i] >> 8);
        p.peGreen = static_cast<uint8_t>(ColorMap[n + i] >> 8);
        p.peBlue = static_cast<uint8_t>(ColorMap[2 * n + i] >> 8);
        break;
      default: break;
    }
    p.peFlags = 0;
  }
  if (HPALETTE palette = CreatePalette(*log)) SetPalette(std::move(palette));
}

// Paints the rows from Row down white: the palette entry nearest to white, or
// white itself.
void TTIFFGraphic::FillRowsFrom(int Row) {
  if (Row >= Height()) return;
  uint8_t white = 0xFF;
  const int bpp = BitsPerPixel();
  if (bpp <= 8 && Palette()) {
    int best = 0, bestDistance = INT32_MAX;
    for (int i = 0; i < std::min(Palette()->Count(), 1 << bpp); ++i) {
      const TPaletteEntry& e = Palette()->Entry(i);
      int d = (255 - e.peRed) * (255 - e.peRed) + (255 - e.peGreen) * (255 - e.peGreen) +
              (255 - e.peBlue) * (255 - e.peBlue);
      if (d < bestDistance) bestDistance = d, best = i;
    }
    white = static_cast<uint8_t>(bpp == 1 ? (best ? 0xFF : 0) : bpp == 4 ? best * 17 : best);
  }
  for (int r = Row; r < Height(); ++r) std::memset(ScanLine(r), white, static_cast<size_t>(RowBytes()));
}

void TTIFFGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  StartPosition = Stream.Position();

  uint8_t header[8];
  Stream.ReadBuffer(header, sizeof header);
  ByteOrder = static_cast<uint16_t>(header[0] | (header[1] << 8));
  Version = FileU16(header + 2);
  FirstDirectoryOffset = FileU32(header + 4);
  if (Version != 42) throw Exception(kInvalidFile);

  Stream.SetPosition(StartPosition + FirstDirectoryOffset);
  uint8_t countBytes[2];
  Stream.ReadBuffer(countBytes, 2);
  const uint16_t entryCount = FileU16(countBytes);
  if (int64_t(entryCount) * 12 > Stream.Remaining()) throw EReadError();
  Directory.assign(entryCount, DirectoryEntry());
  for (DirectoryEntry& e : Directory) {
    uint8_t raw[12];
    Stream.ReadBuffer(raw, 12);
    std::memcpy(&e.Tag, raw, 2);
    std::memcpy(&e.Type, raw + 2, 2);
    std::memcpy(&e.Count, raw + 4, 4);
    std::memcpy(e.Value, raw + 8, 4);
  }
  if (BigEndian()) SwapDirectory();

  const int photometric = static_cast<int>(GetTagValue(TagPhotometric, 0) & 0xFF);
  std::vector<uint32_t> rowsPerStrip = ReadTagArray(Stream, TagRowsPerStrip);
  const uint32_t samples = GetTagValue(TagSamplesPerPixel, 1);
  std::vector<uint32_t> bits = ReadTagArray(Stream, TagBitsPerSample);
  if (bits.empty()) bits.assign(1, 1);
  const uint32_t extraSamples = GetTagCount(TagExtraSamples, 0);

  // Layouts beyond interleaved strips of integer samples.
  size_t tileIndex;
  if (FindTag(TagTileWidth, tileIndex) || FindTag(TagTileOffsets, tileIndex)) Unsupported();
  if (GetTagValue(TagPlanarConfiguration, 1) == 2 && samples > 1) Unsupported();
  for (uint32_t format : ReadTagArray(Stream, TagSampleFormat))
    if (format == 3) Unsupported();  // floating point
  if (samples > 0xFFFF || extraSamples > 0xFFFF || bits[0] > 16) Unsupported();
  const TLayout layout =
      ChooseLayout(static_cast<int>(samples), static_cast<int>(extraSamples), static_cast<int>(bits[0]), photometric);
  const bool predictor = GetTagValue(TagPredictor, 0) == 2;
  if (predictor && layout.Bits != 8) Unsupported();

  const std::vector<uint32_t> offsets = ReadTagArray(Stream, TagStripOffsets);
  const std::vector<uint32_t> byteCounts = ReadTagArray(Stream, TagStripByteCounts);

  SetPixelFormat(layout.Format);
  if (layout.PaletteBits) {
    if (photometric == PhotoPalette) {
      const int entries = 1 << layout.PaletteBits;
      uint8_t raw[768 * 2];
      Stream.SetPosition(StartPosition + GetTagValue(TagColorMap, 0));
      Stream.ReadBuffer(raw, entries * 6);
      for (int k = 0; k < entries * 3; ++k) ColorMap[k] = FileU16(raw + 2 * k);
    }
    BuildPalette(layout.PaletteBits, photometric);
  }

  const uint32_t width = GetTagValue(TagImageWidth, 0);
  const uint32_t height = GetTagValue(TagImageLength, 0);
  if (width == 0 || height == 0) {
    if (width <= INT32_MAX) SetWidth(static_cast<int>(width));
    if (height <= INT32_MAX) SetHeight(static_cast<int>(height));
    throw Exception(kInvalidFile);
  }
  CheckBitmapSize(width, height);
  // Without strips there is no image data to read.
  if (offsets.empty()) throw Exception(kInvalidFile);

  // The converters count samples, and the decoders bytes, in 32 bits.
  if (int64_t(width) * layout.Samples > INT32_MAX ||
      (int64_t(width) * layout.Samples * layout.Bits + 7) / 8 > INT32_MAX)
    Unsupported();
  TRowWriter writer(layout, width, BigEndian() && layout.Bits == 16, predictor);
  const int64_t rowBytes = writer.RowBytes();

  // A single strip holds the whole image whatever RowsPerStrip says; a missing
  // or zero RowsPerStrip means the same.
  if (offsets.size() == 1 || rowsPerStrip.empty()) rowsPerStrip.assign(1, height);
  for (uint32_t& r : rowsPerStrip)
    if (r == 0) r = height;

  const uint32_t compression = GetTagValue(TagCompression, CompressionNone) & 0xFFFF;
  std::unique_ptr<TDecoder> decoder;
  if (compression != CompressionNone && compression != CompressionLZW && compression != CompressionPackBits) {
    SetWidth(static_cast<int>(width));
    SetHeight(static_cast<int>(height));
    throw Exception(kUnknownCompression);
  }
  if (compression != CompressionNone) {
    // The decoders take 32-bit sizes: a strip must fit them.
    int64_t maxRows = 0;
    for (uint32_t r : rowsPerStrip) maxRows = std::max<int64_t>(maxRows, std::min(r, height));
    if (maxRows * rowBytes > INT32_MAX) Unsupported();
  }

  // Every row is written below, so the new image is not painted white first.
  NewImage(static_cast<int>(width), static_cast<int>(height), layout.Format, false);

  if (compression == CompressionLZW) decoder = std::make_unique<TTIFFLZW>();
  else if (compression == CompressionPackBits) decoder = std::make_unique<TPackbitsRLE>();

  // Uncompressed rows that need no change are read straight into the bitmap.
  const bool direct = !decoder && !layout.Converter && layout.Samples == layout.TakenSamples && !predictor &&
                      !(BigEndian() && layout.Bits == 16) && rowBytes == RowBytes();
  const int64_t streamSize = Stream.Size();
  std::vector<uint8_t> packed;
  std::vector<uint8_t> strip;
  int64_t row = 0;
  try {
    for (size_t s = 0; s < offsets.size() && row < height; ++s) {
      const int64_t stripRows =
          std::min<int64_t>(s < rowsPerStrip.size() ? rowsPerStrip[s] : rowsPerStrip.back(), height - row);
      const int64_t stripStart = StartPosition + offsets[s];
      const int64_t available = stripStart < streamSize ? streamSize - stripStart : 0;
      Stream.SetPosition(stripStart);
      if (decoder) {
        const int64_t unpacked = stripRows * rowBytes;
        // No sound encoder needs more than twice the decoded size; the bound keeps
        // a file from making every strip read the whole file.
        const int64_t packedSize = std::min<int64_t>(
            {s < byteCounts.size() ? byteCounts[s] : 0, available, 2 * unpacked + 4096, int64_t(INT32_MAX)});
        packed.resize(static_cast<size_t>(packedSize));
        const int64_t got = Stream.Read(packed.data(), packedSize);
        const int64_t limit = std::min(unpacked, MaxDecodedBytes(compression, got));
        const int64_t bufferRows = std::min(stripRows, (limit + rowBytes - 1) / rowBytes);
        const int64_t bufferBytes = bufferRows * rowBytes;
        strip.assign(static_cast<size_t>(bufferBytes), 0);
        if (bufferBytes > 0 && got > 0) {
          const uint8_t* source = packed.data();
          decoder->Decode(source, packed.data() + got, strip.data(), static_cast<int32_t>(got),
                          static_cast<int32_t>(bufferBytes));
        }
        for (int64_t r = 0; r < bufferRows; ++r, ++row)
          writer.Write(strip.data() + r * rowBytes, ScanLine(static_cast<int>(row)));
        // Rows the data cannot reach.
        for (int64_t r = bufferRows; r < stripRows; ++r, ++row)
          std::memset(ScanLine(static_cast<int>(row)), 0, static_cast<size_t>(RowBytes()));
      } else if (direct) {
        // Consecutive scan lines are contiguous; StripByteCounts is not used.
        const int64_t want = std::min(available, stripRows * rowBytes);
        uint8_t* first = ScanLine(static_cast<int>(row));
        const int64_t got = want > 0 ? Stream.Read(first, want) : 0;
        if (got < stripRows * rowBytes) std::memset(first + got, 0, static_cast<size_t>(stripRows * rowBytes - got));
        row += stripRows;
      } else {
        // Uncompressed rows are read a block at a time; StripByteCounts is not used.
        const int64_t blockRows = std::max<int64_t>(1, std::min<int64_t>(stripRows, (256 * 1024) / rowBytes));
        strip.resize(static_cast<size_t>(blockRows * rowBytes));
        int64_t left = std::min(available, stripRows * rowBytes);
        for (int64_t done = 0; done < stripRows;) {
          const int64_t n = std::min(blockRows, stripRows - done);
          const int64_t want = std::min(n * rowBytes, left);
          const int64_t got = want > 0 ? Stream.Read(strip.data(), want) : 0;
          left -= got;
          if (got < n * rowBytes) std::memset(strip.data() + got, 0, static_cast<size_t>(n * rowBytes - got));
          for (int64_t r = 0; r < n; ++r, ++row)
            writer.Write(strip.data() + r * rowBytes, ScanLine(static_cast<int>(row)));
          done += n;
        }
      }
    }
  } catch (...) {
    FillRowsFrom(static_cast<int>(row));
    throw;
  }
  // Rows that no strip reaches stay white.
  FillRowsFrom(static_cast<int>(row));
  Changed();
}
