// The load, in four steps: the directory into a record (tiff_directory), the
// layout chosen and checked over it (tiff_layout), the bitmap allocated, and the
// pieces (strips or tiles, across the planes) decoded through one loop, several
// at a time. Each piece is read under a lock, decompressed into a buffer of its
// exact size (tiff_codecs), its rows normalised (16-bit samples in machine order,
// predictor undone) and turned by the row writer into its own rectangle of the
// bitmap.
#include "imaging/readers/tiff.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/colorconv.h"
#include "imaging/readers/tiff_codecs.h"
#include "imaging/readers/tiff_directory.h"
#include "imaging/readers/tiff_format.h"
#include "imaging/readers/tiff_layout.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/threads.h"

CORVANE_GRAPHIC_CLASS(TTIFFGraphic, TBitmap)

using namespace tiff;

namespace {

// Buffers of the pieces in flight, all threads together. One piece larger than
// this still runs, alone.
constexpr uint64_t kPieceMemory = 48u << 20;
// Uncompressed pieces are read this many bytes of rows at a time.
constexpr uint64_t kBlockBytes = 256u << 10;
// Decoded bytes that make one more thread worth starting: for uncompressed and
// PackBits pieces, and for the other codecs.
constexpr uint64_t kCheapBytesPerThread = 8u << 20;
constexpr uint64_t kBytesPerThread = 1u << 20;
// Pictures above this many pixels must find their data in the file, and so must
// pieces that decode to more than this many bytes (8 a pixel, 16-bit RGBA's):
// many samples a pixel, or tiles far wider than the picture.
constexpr uint64_t kSmallPicturePixels = 16u << 20;
constexpr uint64_t kSmallPictureBytes = kSmallPicturePixels * 8;

struct TBitReverse {
  uint8_t Table[256];
  constexpr TBitReverse() : Table() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      Table[i] = uint8_t(r);
    }
  }
};
constexpr TBitReverse kBitReverse;

void ReverseBits(uint8_t* P, size_t N) {
  for (size_t i = 0; i < N; ++i) P[i] = kBitReverse.Table[P[i]];
}

// Horizontal differencing with a pixel of Stride samples.
void UndoPredictor8(uint8_t* Row, int Stride, uint64_t Width) {
  if (Width < 2) return;
  const int32_t count = static_cast<int32_t>(Width - 1);
  switch (Stride) {
    case 1: UndoPredictorGray(Row, count); return;
    case 3: UndoPredictorRgb(Row, count); return;
    case 4: UndoPredictorRgba(Row, count); return;
    default: {
      const uint64_t n = Width * uint64_t(Stride);
      for (uint64_t i = uint64_t(Stride); i < n; ++i) Row[i] = static_cast<uint8_t>(Row[i] + Row[i - Stride]);
    }
  }
}

// The same on 16-bit samples in machine order.
void UndoPredictor16(uint8_t* Row, int Stride, uint64_t Width) {
  const uint64_t n = Width * uint64_t(Stride);
  for (uint64_t i = uint64_t(Stride); i < n; ++i) {
    uint16_t a, b;
    std::memcpy(&a, Row + 2 * i, 2);
    std::memcpy(&b, Row + 2 * (i - Stride), 2);
    a = static_cast<uint16_t>(a + b);
    std::memcpy(Row + 2 * i, &a, 2);
  }
}

// Signed 8- or 16-bit samples (16-bit in machine order) offset by half their
// range in place: the top bit of each turned over.
void OffsetSigned(uint8_t* Row, uint64_t Samples, int Bits) {
  const uint64_t step = Bits == 16 ? 2 : 1;
  for (uint64_t i = step - 1; i < Samples * step; i += step) Row[i] ^= 0x80;
}

// Red and blue of 8-bit pixels of Stride bytes exchanged in place.
void SwapRedBlue(uint8_t* P, uint64_t Pixels, int Stride) {
  for (uint64_t x = 0; x < Pixels; ++x, P += Stride) std::swap(P[0], P[2]);
}

// The n-bit sample at bit Bit of a row of Bytes bytes, most significant bit first.
inline unsigned SampleAt(const uint8_t* Row, size_t Bytes, uint64_t Bit, int N) {
  const size_t at = size_t(Bit >> 3);
  uint32_t window = uint32_t(Row[at]) << 16;
  if (at + 1 < Bytes) window |= uint32_t(Row[at + 1]) << 8;
  if (at + 2 < Bytes) window |= Row[at + 2];
  return (window >> (24 - N - int(Bit & 7))) & ((1u << N) - 1);
}

// Writes an index of Bits bits (1, 4 or 8) for pixel X of a scan line.
inline void PutIndex(uint8_t* Scan, uint64_t X, int Bits, unsigned V) {
  if (Bits == 8) {
    Scan[X] = uint8_t(V);
    return;
  }
  const uint64_t bit = X * uint64_t(Bits);
  const int shift = 8 - Bits - int(bit & 7);
  const unsigned mask = ((1u << Bits) - 1) << shift;
  uint8_t& b = Scan[bit >> 3];
  b = uint8_t((b & ~mask) | ((V << shift) & mask));
}

// Per-thread buffers of the row writer.
struct TRowScratch {
  std::vector<uint8_t> Interleaved;  // planar samples brought together
  std::vector<uint8_t> Gather;       // the samples taken, extra samples stepped over
  std::vector<uint16_t> Wide;        // samples of unusual sizes, one per element
};

// Turns normalised stored rows (16-bit samples in machine order, predictor
// undone) into the bitmap's 8-bit pixels: the one place that knows the bitmap's
// side. A sink that keeps the file's own samples would take the same rows.
class TRowWriter {
public:
  TRowWriter(const TTiffLayout& Layout, uint64_t Width, int BitmapBits)
      : FLayout(Layout), FWidth(Width), FBitmapBits(BitmapBits) {
    if (Layout.Generic) BuildMap();
  }

  // Planes: the rows of the decoded planes (one when contiguous), each holding
  // the pixels of the piece's row from its left edge, RowBytes bytes per plane.
  // Writes Cols pixels at column X into Scan. The rows may be changed (signed
  // samples are offset where they lie), so a sink that keeps the file's own
  // samples takes them first.
  void Write(uint8_t* const* Planes, size_t RowBytes, uint64_t Cols, uint64_t X, uint8_t* Scan, TRowScratch& S) const {
    const TTiffLayout& l = FLayout;
    if (l.Generic) {
      WriteGeneric(Planes, RowBytes, Cols, X, Scan, S);
      return;
    }
    if (l.Signed)
      for (int p = 0; p < l.DecodedPlanes(); ++p) OffsetSigned(Planes[p], Cols * uint64_t(l.PlaneSamples()), l.Bits);
    const uint8_t* row = Planes[0];
    int samples = l.PlaneSamples();
    if (l.Planar && l.Taken > 1) {
      Interleave(Planes, Cols, S);
      row = S.Interleaved.data();
      samples = l.Taken;
    } else if (l.Planar) {
      samples = 1;
    }
    if (l.Bits < 8) {
      WriteSubByte(row, RowBytes, samples, Cols, X, Scan);
      return;
    }
    const size_t sampleBytes = size_t(l.Bits / 8);
    const int32_t takenCount = int32_t(Cols * uint64_t(l.Taken));
    uint8_t* dst = Scan + X * uint64_t(FBitmapBits / 8);
    if (samples == l.Taken) {
      if (l.Converter) l.Converter(row, dst, uint8_t(l.Bits), takenCount);
      else std::memcpy(dst, row, size_t(Cols) * sampleBytes * size_t(samples));
      return;
    }
    // Step over the extra samples: gather the samples used, then convert.
    const size_t takenBytes = sampleBytes * size_t(l.Taken);
    const size_t pixelBytes = sampleBytes * size_t(samples);
    uint8_t* out = dst;
    if (l.Converter) {
      S.Gather.resize(size_t(Cols) * takenBytes);
      out = S.Gather.data();
    }
    const uint8_t* src = row;
    if (takenBytes == 1) {
      for (uint64_t x = 0; x < Cols; ++x, src += pixelBytes) out[x] = *src;
    } else {
      for (uint64_t x = 0; x < Cols; ++x, src += pixelBytes, out += takenBytes) std::memcpy(out, src, takenBytes);
    }
    if (l.Converter) l.Converter(S.Gather.data(), dst, uint8_t(l.Bits), takenCount);
  }

  // The same row's samples as the file stores them (16-bit ones in machine
  // order) into Deep's row Y from column X; before Write, which may change them.
  void Keep(TDeepSamples& Deep, uint8_t* const* Planes, size_t RowBytes, uint64_t Cols, uint64_t X, uint64_t Y,
            TRowScratch& S) const {
    const TTiffLayout& l = FLayout;
    const int x = int(X), y = int(Y), n = int(Cols);
    if (l.Generic) {
      Unpack(Planes, RowBytes, Cols, S);
      Deep.PutPixels(y, x, n, S.Wide.data(), TSampleOrder::Host16, l.Taken);
      return;
    }
    const TSampleOrder order = l.Bits == 16 ? TSampleOrder::Host16 : TSampleOrder::Byte;
    if (l.Planar)
      for (int c = 0; c < Deep.Channels(); ++c) Deep.Put(c, y, x, n, Planes[c], order);
    else Deep.PutPixels(y, x, n, Planes[0], order, l.PlaneSamples());
  }

private:
  // n-bit samples of a row, Taken a pixel, one per element of S.Wide.
  void Unpack(uint8_t* const* Planes, size_t RowBytes, uint64_t Cols, TRowScratch& S) const {
    const TTiffLayout& l = FLayout;
    const int n = l.Bits, taken = l.Taken;
    S.Wide.resize(size_t(Cols) * size_t(taken));
    uint16_t* wide = S.Wide.data();
    for (int s = 0; s < taken; ++s) {
      const uint8_t* row = l.Planar ? Planes[s] : Planes[0];
      const uint64_t stride = uint64_t(l.PlaneSamples()) * uint64_t(n);
      const uint64_t first = l.Planar ? 0 : uint64_t(s) * uint64_t(n);
      for (uint64_t x = 0; x < Cols; ++x)
        wide[x * uint64_t(taken) + uint64_t(s)] = uint16_t(SampleAt(row, RowBytes, first + x * stride, n));
    }
  }

  // 8- or 16-bit planes into pixels of Taken samples.
  void Interleave(uint8_t* const* Planes, uint64_t Cols, TRowScratch& S) const {
    const int n = FLayout.Taken;
    const size_t b = size_t(FLayout.Bits / 8);
    S.Interleaved.resize(size_t(Cols) * size_t(n) * b);
    uint8_t* out = S.Interleaved.data();
    for (int p = 0; p < n; ++p) {
      const uint8_t* src = Planes[p];
      uint8_t* dst = out + size_t(p) * b;
      if (b == 1) {
        for (uint64_t x = 0; x < Cols; ++x) dst[x * uint64_t(n)] = src[x];
      } else {
        for (uint64_t x = 0; x < Cols; ++x) std::memcpy(dst + x * uint64_t(n) * 2, src + 2 * x, 2);
      }
    }
  }

  // Index by index, the bits after the last pixel of a scan line would keep what
  // the memory held: cleared when End is the picture's width.
  void ClearTail(uint8_t* Scan, uint64_t End, int Bits) const {
    const uint64_t bit = End * uint64_t(Bits);
    if (End == FWidth && bit % 8) Scan[bit / 8] &= uint8_t(0xFF00 >> (bit % 8));
  }

  // 1- or 4-bit grey or palette samples, the first of Samples per pixel.
  void WriteSubByte(const uint8_t* Row, size_t RowBytes, int Samples, uint64_t Cols, uint64_t X, uint8_t* Scan) const {
    const int bits = FLayout.Bits;
    const bool whole = X == 0 && Cols == FWidth;
    if (Samples == 1 && (X * uint64_t(bits)) % 8 == 0 && ((Cols * uint64_t(bits)) % 8 == 0 || X + Cols == FWidth)) {
      std::memcpy(Scan + X * uint64_t(bits) / 8, Row, size_t((Cols * uint64_t(bits) + 7) / 8));
      return;
    }
    // A whole row starts from zero, as it always has; a part of one keeps its
    // neighbours' bits.
    if (whole) std::memset(Scan, 0, size_t((Cols * uint64_t(bits) + 7) / 8));
    const uint64_t pixelBits = uint64_t(Samples) * uint64_t(bits);
    for (uint64_t x = 0; x < Cols; ++x) PutIndex(Scan, X + x, bits, SampleAt(Row, RowBytes, x * pixelBits, bits));
    ClearTail(Scan, X + Cols, bits);
  }

  // Samples of sizes other than 8 and 16 bits, unpacked one by one and mapped.
  void WriteGeneric(uint8_t* const* Planes, size_t RowBytes, uint64_t Cols, uint64_t X, uint8_t* Scan,
                    TRowScratch& S) const {
    const int taken = FLayout.Taken;
    Unpack(Planes, RowBytes, Cols, S);
    const uint16_t* wide = S.Wide.data();
    const uint8_t* map = FMap.data();
    if (taken == 1) {
      if (FBitmapBits == 8) {
        for (uint64_t x = 0; x < Cols; ++x) Scan[X + x] = map[wide[x]];
      } else {
        for (uint64_t x = 0; x < Cols; ++x) PutIndex(Scan, X + x, FBitmapBits, map[wide[x]]);
        ClearTail(Scan, X + Cols, FBitmapBits);
      }
      return;
    }
    // RGB (three samples) or RGBA (four) into B, G, R (, A).
    const int out = FBitmapBits / 8;
    uint8_t* dst = Scan + X * uint64_t(out);
    for (uint64_t x = 0; x < Cols; ++x, dst += out, wide += taken) {
      dst[0] = map[wide[2]];
      dst[1] = map[wide[1]];
      dst[2] = map[wide[0]];
      if (out == 4) dst[3] = map[wide[3]];
    }
  }

  // What each n-bit value shows: an index for grey and palette pictures (the
  // palette holds the greys), else an 8-bit level: v x 255 / (2^n - 1) below 8
  // bits, the top 8 bits above.
  void BuildMap() {
    const int n = FLayout.Bits;
    const uint32_t count = 1u << n, max = count - 1;
    FMap.resize(count);
    for (uint32_t v = 0; v < count; ++v) {
      uint32_t u = v;
      if (FLayout.Signed) u ^= 1u << (n - 1);  // offset by half the range
      if (n > 8) FMap[v] = uint8_t(u >> (n - 8));
      else if (FLayout.Taken == 1) FMap[v] = uint8_t(u);
      else FMap[v] = uint8_t((u * 255 + max / 2) / max);
    }
  }

  const TTiffLayout& FLayout;
  uint64_t FWidth;
  int FBitmapBits;
  std::vector<uint8_t> FMap;
};

// One strip or tile position, across the planes.
struct TPiece {
  uint64_t X = 0, Y = 0;        // top-left pixel in the picture
  uint64_t Cols = 0, Rows = 0;  // the part inside the picture
  uint64_t StoredWidth = 0;     // pixels of each stored row
  uint64_t StoredRows = 0;      // rows the compressed data holds
  uint64_t Band = 0;            // row band, for progress
};

// The pieces of a load and where their bytes lie.
struct TPieces {
  std::vector<uint64_t> Offsets, Counts;  // the list entries, plane after plane
  uint64_t PerPlane = 0;                  // entries of one plane
  uint64_t Count = 0;                     // positions decoded: those plane 0 lists
  // Strips: the rows of each.
  std::vector<uint64_t> StripY, StripRows, StripNominal;  // StripNominal: RowsPerStrip of each
  uint64_t MaxStripRows = 0;
  // Tiles.
  uint64_t Across = 0, Down = 0;
  bool Tiled = false;
  uint64_t TileWidth = 0, TileLength = 0;
  uint64_t Width = 0, Height = 0;

  TPiece At(uint64_t I) const {
    TPiece p;
    if (Tiled) {
      const uint64_t tx = I % Across, ty = I / Across;
      p.X = tx * TileWidth;
      p.Y = ty * TileLength;
      p.Cols = std::min(TileWidth, Width - p.X);
      p.Rows = std::min(TileLength, Height - p.Y);
      p.StoredWidth = TileWidth;
      p.StoredRows = TileLength;
      p.Band = ty;
    } else {
      p.Y = StripY[I];
      p.Rows = StripRows[I];
      p.Cols = p.StoredWidth = Width;
      p.StoredRows = StripNominal[I];
      p.Band = I;
    }
    return p;
  }
  uint64_t Bands() const { return Tiled ? (Count + Across - 1) / Across : Count; }
  uint64_t BandSize(uint64_t B) const { return Tiled ? std::min(Across, Count - B * Across) : 1; }
  uint64_t BandBottom(uint64_t B) const {
    return Tiled ? std::min(Height, (B + 1) * TileLength) : StripY[B] + StripRows[B];
  }
};

uint64_t CeilDiv(uint64_t A, uint64_t B) { return A / B + (A % B != 0); }

// The cores this process may run on (taskset, cgroups' cpusets): more threads than
// that only take turns.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return WorkerThreads();
  return std::max(1, CPU_COUNT(&set));
}
// Products of counts from the file, held at the largest value rather than wrapped.
uint64_t Times(uint64_t A, uint64_t B) { return B != 0 && A > UINT64_MAX / B ? UINT64_MAX : A * B; }

// The lists of the pieces, read once the layout is known: at most the entries
// the picture can use, so a long list costs no more than the picture.
TPieces ReadPieces(TStream& Stream, const TTiffTags& Tags, const TTiffLayout& L) {
  TPieces p;
  p.Width = Tags.Width;
  p.Height = Tags.Height;
  p.Tiled = L.Tiled;
  const uint64_t planes = uint64_t(L.DecodedPlanes());
  const uint64_t h = std::max<uint64_t>(Tags.Height, 1);
  if (L.Tiled) {
    p.TileWidth = L.TileWidth;
    p.TileLength = L.TileLength;
    p.Across = CeilDiv(std::max<uint64_t>(Tags.Width, 1), L.TileWidth);
    p.Down = CeilDiv(h, L.TileLength);
    p.PerPlane = Times(p.Across, p.Down);
    // Tiled files older than TIFF 6.0 list their tiles as strips.
    const bool old = !Tags.TileOffsets.Present();
    p.Offsets = ReadTiffValues(Stream, Tags, old ? Tags.StripOffsets : Tags.TileOffsets, Times(p.PerPlane, planes));
    p.Counts =
        ReadTiffValues(Stream, Tags, old ? Tags.StripByteCounts : Tags.TileByteCounts, Times(p.PerPlane, planes));
    p.Count = std::min<uint64_t>(p.Offsets.size(), p.PerPlane);
    return p;
  }
  // A single strip (one per plane) holds the whole image whatever RowsPerStrip
  // says; a missing or zero RowsPerStrip means the same.
  std::vector<uint64_t> rps = Tags.RowsPerStrip;
  const uint64_t declared = Tags.StripOffsets.Count;
  if (declared == uint64_t(L.Planes()) || rps.empty()) rps.assign(1, h);
  for (uint64_t& r : rps)
    if (r == 0) r = h;
  if (L.Planar) {
    p.PerPlane = CeilDiv(h, rps[0]);
  } else {
    p.PerPlane = h;  // no strip holds less than a row
  }
  p.Offsets = ReadTiffValues(Stream, Tags, Tags.StripOffsets, Times(p.PerPlane, planes));
  p.Counts = ReadTiffValues(Stream, Tags, Tags.StripByteCounts, Times(p.PerPlane, planes));
  const uint64_t listed = std::min<uint64_t>(p.Offsets.size(), p.PerPlane);
  uint64_t row = 0;
  for (uint64_t s = 0; s < listed && row < Tags.Height; ++s) {
    const uint64_t nominal = L.Planar ? rps[0] : (s < rps.size() ? rps[s] : rps.back());
    const uint64_t rows = std::min(nominal, Tags.Height - row);
    p.StripY.push_back(row);
    p.StripRows.push_back(rows);
    p.StripNominal.push_back(nominal);
    p.MaxStripRows = std::max(p.MaxStripRows, rows);
    row += rows;
  }
  p.Count = p.StripY.size();
  return p;
}

// Bytes the pieces decode to: whole tiles, the strips' rows inside the picture.
uint64_t DecodedBytes(const TPieces& P, const TTiffLayout& L) {
  const uint64_t bytes =
      P.Tiled ? Times(P.Count, L.TileLength * TiffRowBytes(L, L.TileWidth)) : P.Height * TiffRowBytes(L, P.Width);
  return Times(bytes, uint64_t(L.DecodedPlanes()));
}

std::vector<uint16_t> ReadColorMap(TStream& Stream, const TTiffTags& Tags, int Entries) {
  // Where the map lies is taken from the entry's field as it always was, whatever
  // its count says; the whole map must be in the file.
  const uint64_t offset = TiffFieldValue(Tags, Tags.ColorMap, 0);
  const int64_t bytes = int64_t(Entries) * 6;
  if (offset > uint64_t(Tags.Bytes)) throw EReadError();
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  Stream.SetPosition(Tags.Start + int64_t(offset));
  Stream.ReadBuffer(raw.data(), bytes);
  std::vector<uint16_t> map(size_t(Entries) * 3);
  for (size_t k = 0; k < map.size(); ++k) map[k] = GetU16(raw.data() + 2 * k, Tags.BigEndian);
  return map;
}

HPALETTE BuildPalette(const TTiffLayout& L, const std::vector<uint16_t>& ColorMap) {
  auto log = std::make_unique<TLogPalette>();
  const int n = L.PaletteEntries;
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<uint16_t>(n);
  // Greys of fewer than 8 bits spread over 0..255 (v x 255 / (2^n - 1)).
  const int max = L.Bits <= 8 ? n - 1 : 255;
  for (int i = 0; i < n; ++i) {
    TPaletteEntry& p = log->palPalEntry[i];
    switch (L.Photometric) {
      case PhotoPalette:
        p.peRed = static_cast<uint8_t>(ColorMap[size_t(i)] >> 8);
        p.peGreen = static_cast<uint8_t>(ColorMap[size_t(n + i)] >> 8);
        p.peBlue = static_cast<uint8_t>(ColorMap[size_t(2 * n + i)] >> 8);
        break;
      default: {
        const int level = L.Photometric == PhotoWhiteIsZero ? max - i : i;
        p.peRed = p.peGreen = p.peBlue = static_cast<uint8_t>((level * 255 + max / 2) / max);
      }
    }
    p.peFlags = 0;
  }
  return CreatePalette(*log);
}

// A buffer sized once to the largest piece and never copied or shrunk, so that
// the memory in flight is the memory counted.
struct TBuffer {
  std::unique_ptr<uint8_t[]> Data;
  uint64_t Size = 0;
  uint8_t* Get(uint64_t N) {
    if (N > Size) {
      Data.reset();
      Data.reset(new uint8_t[size_t(N)]);
      Size = N;
    }
    return Data.get();
  }
};

// One load's decoding: the pieces, the buffers of the threads, the progress.
class TPieceDecoder {
public:
  // Deep, when given, receives the file's own samples of every row.
  TPieceDecoder(TStream& Stream, const TTiffTags& Tags, const TTiffLayout& Layout, const TPieces& Pieces,
                const std::vector<uint8_t>& JpegTables, TBitmap& Bitmap, TDeepSamples* Deep,
                const std::function<void(int)>& Report)
      : FStream(Stream),
        FDeep(Deep),
        FTags(Tags),
        FLayout(Layout),
        FPieces(Pieces),
        FJpegTables(JpegTables),
        FReport(Report),
        FWriter(Layout, Tags.Width, Bitmap.BitsPerPixel()) {
    FBits = Bitmap.ScanLine(0);
    FStride = Bitmap.RowBytes();
    FBitmapBits = Bitmap.BitsPerPixel();
    FUsedBytes = (Tags.Width * uint64_t(FBitmapBits) + 7) / 8;
    FRowBytes = TiffRowBytes(Layout, Pieces.Tiled ? Pieces.TileWidth : Tags.Width);
    FDirect = !Layout.Tiled && !Layout.Planar && !Layout.Generic && Layout.Codec != TTiffCodec::JPEG &&
              ((Layout.Samples == 1 && !Layout.Converter) ||
               (Layout.Bits == 8 && Layout.Samples == 3 && Layout.Converter == RgbToBgr) ||
               (Layout.Bits == 8 && Layout.Samples == 4 && Layout.Converter == RgbaToBgra));
    FBandDone.assign(size_t(Pieces.Bands()), 0);
  }

  // Decodes every piece with at most Threads threads (Forced: that many, else as
  // many as the work deserves); the first failing piece in file order decides the
  // exception, and FailedRow is then its top row, from which the bitmap is
  // painted white.
  void Run(int Threads, bool Forced, uint64_t& FailedRow);

private:
  struct TScratch {
    std::unique_ptr<TTiffDecompressor> Decompressor;
    TBuffer Packed;
    TBuffer Planes;
    TRowScratch Rows;
  };

  uint64_t Available(uint64_t Offset) const {
    return Offset < uint64_t(FTags.Bytes) ? uint64_t(FTags.Bytes) - Offset : 0;
  }
  // Up to N bytes at Offset of the file; the stream is shared, so under the lock.
  uint64_t ReadAt(uint64_t Offset, uint8_t* Dest, uint64_t N) {
    N = std::min(N, Available(Offset));
    if (N == 0) return 0;
    std::lock_guard<std::mutex> guard(FReadLock);
    FStream.SetPosition(FTags.Start + int64_t(Offset));
    return uint64_t(FStream.Read(Dest, int64_t(N)));
  }
  uint64_t Entry(uint64_t I, int Plane) const { return uint64_t(Plane) * FPieces.PerPlane + I; }
  // The packed bytes of list entry E: at most what the file holds and what the
  // piece can sensibly need.
  uint64_t PackedSize(uint64_t E, uint64_t DecodedBytes) const {
    if (E >= FPieces.Offsets.size()) return 0;
    const uint64_t count = E < FPieces.Counts.size() ? FPieces.Counts[E] : 0;
    return std::min(
        {count, Available(FPieces.Offsets[E]), TTiffDecompressor::MaxPackedBytes(FLayout.Codec, DecodedBytes)});
  }
  // Compressed tiles decode whole, so that a sound stream never overruns its
  // buffer; strips to the rows inside the picture.
  uint64_t DecodedRows(const TPiece& P) const { return FLayout.Tiled ? P.StoredRows : P.Rows; }

  // Reads and decompresses plane Plane of piece I into Out (Rows x FRowBytes).
  void DecodePlane(uint64_t I, int Plane, const TPiece& P, uint8_t* Out, uint64_t Rows, TScratch& S);
  void NormaliseRow(uint8_t* Row, uint64_t Pixels) const;
  void DecodeDirect(uint64_t I, const TPiece& P, TScratch& S);
  void DecodeStaged(uint64_t I, const TPiece& P, TScratch& S);
  void Finished(const TPiece& P);
  // A row of a piece into scan line Row; the piece at the right edge clears the
  // scan line's padding, so that the bitmap's bytes are all defined.
  void WriteRow(uint8_t* const* Planes, const TPiece& P, uint64_t Row, TScratch& S) const {
    if (FDeep) FWriter.Keep(*FDeep, Planes, size_t(FRowBytes), P.Cols, P.X, Row, S.Rows);
    uint8_t* Scan = this->Scan(Row);
    FWriter.Write(Planes, size_t(FRowBytes), P.Cols, P.X, Scan, S.Rows);
    if (P.X + P.Cols == FTags.Width && FUsedBytes < uint64_t(FStride))
      std::memset(Scan + FUsedBytes, 0, size_t(uint64_t(FStride) - FUsedBytes));
  }
  uint8_t* Scan(uint64_t Row) const { return FBits + Row * uint64_t(FStride); }
  // The largest packed and staged bytes of any piece: the memory one piece in
  // flight needs.
  void SizeBuffers();
  uint64_t FMaxPacked = 0, FMaxStaged = 0;

  TStream& FStream;
  TDeepSamples* FDeep;
  const TTiffTags& FTags;
  const TTiffLayout& FLayout;
  const TPieces& FPieces;
  const std::vector<uint8_t>& FJpegTables;
  const std::function<void(int)>& FReport;
  TRowWriter FWriter;
  uint8_t* FBits = nullptr;
  int64_t FStride = 0;
  uint64_t FRowBytes = 0;   // bytes of one stored row of one plane of a piece
  uint64_t FUsedBytes = 0;  // bytes of a scan line that hold pixels
  int FBitmapBits = 0;
  bool FDirect = false;  // pieces decoded straight into the bitmap's rows

  std::mutex FReadLock;
  std::mutex FScratchLock;
  std::vector<std::unique_ptr<TScratch>> FFree;
  std::mutex FProgressLock;
  std::vector<uint64_t> FBandDone;
  uint64_t FNextBand = 0;
  uint64_t FReported = 0;
  std::mutex FFailLock;
  uint64_t FFailed = UINT64_MAX;
};

void TPieceDecoder::NormaliseRow(uint8_t* Row, uint64_t Pixels) const {
  const TTiffLayout& l = FLayout;
  const int samples = l.PlaneSamples();
  if (l.Bits == 16) {
    if (FTags.BigEndian) ByteSwapWords(Row, int32_t(Pixels * uint64_t(samples)));
    if (l.Predictor) UndoPredictor16(Row, samples, Pixels);
  } else if (l.Bits == 8) {
    if (l.Predictor) UndoPredictor8(Row, samples, Pixels);
  }
}

void TPieceDecoder::DecodePlane(uint64_t I, int Plane, const TPiece& P, uint8_t* Out, uint64_t Rows, TScratch& S) {
  const uint64_t e = Entry(I, Plane);
  const uint64_t bytes = Rows * FRowBytes;
  if (e >= FPieces.Offsets.size()) {
    std::memset(Out, 0, size_t(bytes));
    return;
  }
  const uint64_t packed = PackedSize(e, bytes);
  uint8_t* in = S.Packed.Get(std::max(packed, FMaxPacked));
  const uint64_t got = ReadAt(FPieces.Offsets[e], in, packed);
  if (FLayout.ReverseBits) ReverseBits(in, size_t(got));
  if (!S.Decompressor) S.Decompressor = std::make_unique<TTiffDecompressor>(FLayout, FJpegTables);
  S.Decompressor->Decode(in, size_t(got), Out, size_t(FRowBytes), Rows, P.StoredWidth, P.StoredRows);
}

// Strips whose rows become scan lines in place: decoded into the bitmap at the
// stored row length, spread to the scan lines' length from the bottom up, then
// normalised and converted where they lie.
void TPieceDecoder::DecodeDirect(uint64_t I, const TPiece& P, TScratch& S) {
  uint8_t* region = Scan(P.Y);
  const uint64_t rb = FRowBytes, stride = uint64_t(FStride);
  const uint64_t bytes = P.Rows * rb;
  if (FLayout.Codec == TTiffCodec::None) {
    // StripByteCounts is not used.
    const uint64_t got = I < FPieces.Offsets.size() ? ReadAt(FPieces.Offsets[I], region, bytes) : 0;
    if (got < bytes) std::memset(region + got, 0, size_t(bytes - got));
    if (FLayout.ReverseBits) ReverseBits(region, size_t(got));
  } else {
    DecodePlane(I, 0, P, region, P.Rows, S);
  }
  if (stride != rb) {
    for (uint64_t r = P.Rows; r-- > 1;) std::memmove(region + r * stride, region + r * rb, size_t(rb));
    for (uint64_t r = 0; r < P.Rows; ++r) std::memset(region + r * stride + rb, 0, size_t(stride - rb));
  }
  const bool swap = FLayout.Converter != nullptr;
  if (!swap && !FLayout.Predictor && !FLayout.Signed) return;
  for (uint64_t r = 0; r < P.Rows; ++r) {
    uint8_t* row = region + r * stride;
    NormaliseRow(row, P.Cols);
    if (FDeep) FWriter.Keep(*FDeep, &row, size_t(rb), P.Cols, 0, P.Y + r, S.Rows);
    // The conversion, where the row lies.
    if (FLayout.Signed) OffsetSigned(row, P.Cols * uint64_t(FLayout.Samples), 8);
    if (swap) SwapRedBlue(row, P.Cols, FLayout.Samples);
  }
}

void TPieceDecoder::DecodeStaged(uint64_t I, const TPiece& P, TScratch& S) {
  const int planes = FLayout.DecodedPlanes();
  std::vector<uint8_t*> planeRows(static_cast<size_t>(planes));
  if (FLayout.Codec == TTiffCodec::None) {
    // Uncompressed rows are read a block at a time; the byte counts are not used.
    const uint64_t block =
        std::max<uint64_t>(1, std::min<uint64_t>(P.Rows, kBlockBytes / std::max<uint64_t>(FRowBytes, 1)));
    uint8_t* staged = S.Planes.Get(block * FRowBytes * uint64_t(planes));
    for (uint64_t done = 0; done < P.Rows; done += block) {
      const uint64_t n = std::min(block, P.Rows - done);
      for (int p = 0; p < planes; ++p) {
        uint8_t* out = staged + size_t(p) * size_t(block * FRowBytes);
        const uint64_t e = Entry(I, p);
        const uint64_t want = n * FRowBytes;
        // An offset near 2^64 stays beyond the file rather than wrapping round.
        const uint64_t skip = done * FRowBytes;
        const uint64_t got = e < FPieces.Offsets.size() && FPieces.Offsets[e] <= UINT64_MAX - skip
                                 ? ReadAt(FPieces.Offsets[e] + skip, out, want)
                                 : 0;
        if (FLayout.ReverseBits) ReverseBits(out, size_t(got));
        if (got < want) std::memset(out + got, 0, size_t(want - got));
      }
      for (uint64_t r = 0; r < n; ++r) {
        for (int p = 0; p < planes; ++p) {
          planeRows[size_t(p)] = staged + size_t(p) * size_t(block * FRowBytes) + size_t(r * FRowBytes);
          NormaliseRow(planeRows[size_t(p)], P.StoredWidth);
        }
        WriteRow(planeRows.data(), P, P.Y + done + r, S);
      }
    }
    return;
  }
  const uint64_t decoded = DecodedRows(P);
  const uint64_t planeBytes = decoded * FRowBytes;
  uint8_t* staged = S.Planes.Get(std::max(planeBytes * uint64_t(planes), FMaxStaged));
  for (int p = 0; p < planes; ++p) DecodePlane(I, p, P, staged + size_t(p) * size_t(planeBytes), decoded, S);
  for (uint64_t r = 0; r < P.Rows; ++r) {
    for (int p = 0; p < planes; ++p) {
      planeRows[size_t(p)] = staged + size_t(p) * size_t(planeBytes) + size_t(r * FRowBytes);
      NormaliseRow(planeRows[size_t(p)], P.StoredWidth);
    }
    WriteRow(planeRows.data(), P, P.Y + r, S);
  }
}

// Rows are reported done from the top: the bands above the first unfinished one.
void TPieceDecoder::Finished(const TPiece& P) {
  std::lock_guard<std::mutex> guard(FProgressLock);
  ++FBandDone[size_t(P.Band)];
  const uint64_t bands = FBandDone.size();
  while (FNextBand < bands && FBandDone[size_t(FNextBand)] == FPieces.BandSize(FNextBand)) ++FNextBand;
  if (FNextBand == 0) return;
  const uint64_t rows = FPieces.BandBottom(FNextBand - 1);
  if (rows > FReported) {
    FReported = rows;
    if (FReport) FReport(int(rows));
  }
}

void TPieceDecoder::SizeBuffers() {
  const uint64_t planes = uint64_t(FLayout.DecodedPlanes());
  if (FLayout.Codec == TTiffCodec::None) {
    FMaxStaged = FDirect ? 0 : planes * std::max(kBlockBytes, FRowBytes);
    return;
  }
  const uint64_t decoded = (FLayout.Tiled ? FPieces.TileLength : FPieces.MaxStripRows) * FRowBytes;
  for (uint64_t e = 0; e < FPieces.Offsets.size(); ++e) FMaxPacked = std::max(FMaxPacked, PackedSize(e, decoded));
  FMaxStaged = FDirect ? 0 : planes * decoded;
}

void TPieceDecoder::Run(int Threads, bool Forced, uint64_t& FailedRow) {
  SizeBuffers();
  // Threads that each have enough work: stored bytes copied straight into the
  // bitmap gain nothing from more (the reads take turns), cheap codecs little.
  // A count set by the caller is used as it is.
  const uint64_t bytes = FTags.Height * TiffRowBytes(FLayout, FTags.Width) * uint64_t(FLayout.DecodedPlanes());
  const bool copyOnly = FDirect && FLayout.Codec == TTiffCodec::None && !FLayout.Converter && !FLayout.Predictor &&
                        !FLayout.Signed && !FLayout.ReverseBits;
  const bool cheap = FLayout.Codec == TTiffCodec::None || FLayout.Codec == TTiffCodec::PackBits;
  const uint64_t worth = copyOnly ? 1 : std::max<uint64_t>(1, bytes / (cheap ? kCheapBytesPerThread : kBytesPerThread));
  Threads = Forced ? std::max(Threads, 1) : int(std::min<uint64_t>(uint64_t(std::max(Threads, 1)), worth));
  // Tiles of 1- or 4-bit pixels that do not end on a byte share bytes of the scan
  // lines with their neighbours: one thread.
  if (FLayout.Tiled && FBitmapBits < 8 && (FPieces.TileWidth * uint64_t(FBitmapBits)) % 8 != 0) Threads = 1;
  const uint64_t memory = std::max<uint64_t>(FMaxPacked + FMaxStaged, 1);
  const int threads = int(std::clamp<uint64_t>(kPieceMemory / memory, 1, uint64_t(Threads)));
  if (threads < Threads) {
    // Fewer pieces in flight than threads: the system's first touch of the
    // bitmap's pages, a large part of a big load, is done by all of them first.
    const uint64_t total = uint64_t(FStride) * FTags.Height, chunk = 8u << 20;
    ParallelFor(
        int64_t(CeilDiv(total, chunk)),
        [&](int64_t I) {
          const uint64_t from = uint64_t(I) * chunk, to = std::min(total, from + chunk);
          for (uint64_t at = from; at < to; at += 4096) FBits[at] = 0;
        },
        Threads);
  }
  FailedRow = UINT64_MAX;
  try {
    ParallelFor(
        int64_t(FPieces.Count),
        [&](int64_t Index) {
          const uint64_t i = uint64_t(Index);
          std::unique_ptr<TScratch> s;
          {
            std::lock_guard<std::mutex> guard(FScratchLock);
            if (!FFree.empty()) {
              s = std::move(FFree.back());
              FFree.pop_back();
            }
          }
          if (!s) s = std::make_unique<TScratch>();
          const TPiece piece = FPieces.At(i);
          try {
            if (FDirect) DecodeDirect(i, piece, *s);
            else DecodeStaged(i, piece, *s);
          } catch (...) {
            std::lock_guard<std::mutex> guard(FFailLock);
            FFailed = std::min(FFailed, i);
            std::lock_guard<std::mutex> back(FScratchLock);
            FFree.push_back(std::move(s));
            throw;
          }
          {
            std::lock_guard<std::mutex> guard(FScratchLock);
            FFree.push_back(std::move(s));
          }
          Finished(piece);
        },
        threads);
  } catch (...) {
    FailedRow = FFailed < FPieces.Count ? FPieces.At(FFailed).Y : 0;
    throw;
  }
}

}  // namespace

TTIFFGraphic::TTIFFGraphic() { SetPixelFormat(TPixelFormat::pf24bit); }

TTIFFGraphic::~TTIFFGraphic() = default;

// White in the bitmap's terms: the palette entry nearest to white, or white itself.
int TTIFFGraphic::WhiteIndex() const {
  const int bpp = BitsPerPixel();
  if (bpp > 8 || !Palette()) return 0xFF;
  int best = 0, bestDistance = INT32_MAX;
  for (int i = 0; i < std::min(Palette()->Count(), 1 << bpp); ++i) {
    const TPaletteEntry& e = Palette()->Entry(i);
    int d =
        (255 - e.peRed) * (255 - e.peRed) + (255 - e.peGreen) * (255 - e.peGreen) + (255 - e.peBlue) * (255 - e.peBlue);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

// Paints the rows from Row down white.
void TTIFFGraphic::FillRowsFrom(int Row) {
  if (Row >= Height()) return;
  const int bpp = BitsPerPixel(), best = WhiteIndex();
  const uint8_t white = static_cast<uint8_t>(bpp > 8    ? 0xFF
                                             : bpp == 1 ? (best ? 0xFF : 0)
                                             : bpp == 4 ? best * 17
                                                        : best);
  for (int r = Row; r < Height(); ++r) std::memset(ScanLine(r), white, static_cast<size_t>(RowBytes()));
}

void TTIFFGraphic::FillWhite(uint64_t X, uint64_t Y, uint64_t Cols, uint64_t Rows) {
  const int bpp = BitsPerPixel(), white = WhiteIndex();
  for (uint64_t y = Y; y < Y + Rows; ++y) {
    uint8_t* scan = ScanLine(static_cast<int>(y));
    if (bpp >= 8) std::memset(scan + X * uint64_t(bpp / 8), bpp > 8 ? 0xFF : white, size_t(Cols * uint64_t(bpp / 8)));
    else
      for (uint64_t x = X; x < X + Cols; ++x) PutIndex(scan, x, bpp, unsigned(white));
    const uint64_t used = (uint64_t(Width()) * uint64_t(bpp) + 7) / 8;
    if (X + Cols == uint64_t(Width())) std::memset(scan + used, 0, size_t(uint64_t(RowBytes()) - used));
  }
}

void TTIFFGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FFileSamples = {};

  // (1) The directory.
  const TTiffTags tags = ReadTiffDirectory(Stream);
  // (2) The layout, refused before anything is allocated.
  const TTiffLayout layout = ChooseTiffLayout(tags);
  FFileSamples.Bits = layout.Bits;
  FFileSamples.Signed = !tags.SampleFormat.empty() && tags.SampleFormat[0] == 2;
  FMapPlacement = GeoTiffPlacement(tags.Geo);
  const TPieces pieces = ReadPieces(Stream, tags, layout);

  SetPixelFormat(layout.Format);
  if (layout.PaletteEntries) {
    std::vector<uint16_t> map;
    if (layout.Photometric == PhotoPalette) map = ReadColorMap(Stream, tags, layout.PaletteEntries);
    if (HPALETTE palette = BuildPalette(layout, map)) SetPalette(std::move(palette));
  }

  const uint64_t width = tags.Width, height = tags.Height;
  if (width == 0 || height == 0) {
    if (width <= INT32_MAX) SetWidth(static_cast<int>(width));
    if (height <= INT32_MAX) SetHeight(static_cast<int>(height));
    throw Exception(kInvalidFile);
  }
  // BigTIFF sizes may not fit the check's arithmetic; anything beyond 32 bits is
  // above the cap anyway.
  CheckBitmapSize(int64_t(std::min<uint64_t>(width, UINT32_MAX)), int64_t(std::min<uint64_t>(height, UINT32_MAX)));
  // Without strips or tiles there is no image data to read.
  if (pieces.Offsets.empty()) throw Exception(kInvalidFile);
  CheckTiffPieceSizes(layout, width, height, pieces.MaxStripRows);
  if (layout.UnknownCompression) {
    SetWidth(static_cast<int>(width));
    SetHeight(static_cast<int>(height));
    throw Exception(kUnknownCompression);
  }
  // A large picture, or many decoded bytes, whose data the file cannot hold even
  // at the codec's largest expansion: no small file may make the load write
  // gigabytes.
  const uint64_t most = TTiffDecompressor::MaxExpansion(layout.Codec, uint64_t(tags.Bytes));
  const uint64_t decoded = DecodedBytes(pieces, layout);
  if ((width * height > kSmallPicturePixels &&
       most < height * TiffRowBytes(layout, width) * uint64_t(layout.Planes())) ||
      (decoded > kSmallPictureBytes && most < decoded))
    throw Exception(kInvalidFile);

  std::vector<uint8_t> jpegTables;
  if (layout.Codec == TTiffCodec::JPEG) jpegTables = ReadTiffBytes(Stream, tags, tags.JPEGTables, 1u << 20);

  // (3) Every row is written below, so the new image is not painted white first.
  NewImage(static_cast<int>(width), static_cast<int>(height), layout.Format, false);
  // Grey and RGB samples that the picture narrows (more than 8 bits, or signed)
  // are kept as stored when asked; palette indices and the colours of the other
  // models are not.
  TDeepSamples* deep = nullptr;
  const bool grey = layout.Photometric == PhotoWhiteIsZero || layout.Photometric == PhotoBlackIsZero;
  const bool rgb = layout.Photometric == PhotoRGB && !layout.YCbCr && layout.Taken >= 3;
  if ((grey || rgb) && layout.Bits <= 16 && (layout.Bits > 8 || layout.Signed))
    deep = KeepDeepSamples(rgb ? 3 : 1, std::max(layout.Bits, 8), layout.Signed);

  // (4) The pieces.
  const std::function<void(int)> report = [this](int Rows) { Progress(TProgressStage::psRunning, Rows); };
  TPieceDecoder decoder(Stream, tags, layout, pieces, jpegTables, *this, deep, report);
  const int threads = FThreadLimit > 0 ? FThreadLimit : std::min(WorkerThreads(), UsableCores());
  uint64_t failedRow = 0;
  try {
    Progress(TProgressStage::psStarting, 0);
    decoder.Run(threads, FThreadLimit > 0, failedRow);
  } catch (...) {
    // The bitmap holds no undefined bytes, whatever stopped the load.
    FillRowsFrom(static_cast<int>(std::min<uint64_t>(failedRow, height)));
    throw;
  }
  // What no piece reaches stays white.
  const uint64_t reached = pieces.Count ? pieces.BandBottom(pieces.Bands() - 1) : 0;
  if (pieces.Tiled && pieces.Count % pieces.Across) {
    // The tiles of the last band that the list stops short of.
    const TPiece last = pieces.At(pieces.Count - 1);
    FillWhite(last.X + last.Cols, last.Y, width - last.X - last.Cols, last.Rows);
  }
  FillRowsFrom(static_cast<int>(reached));
  Progress(TProgressStage::psEnding, Height());
  Changed();
}
