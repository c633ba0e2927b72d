#include "imaging/readers/png.h"

#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/colorconv.h"
#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPNGGraphic, TBitmap)

namespace {
// Rows between two progress reports of a plain (not interlaced) file.
constexpr uint32_t kProgressRows = 16;
// Cached chunks (text, profiles) may take this much beyond the file's own size.
constexpr size_t kChunkCacheSlack = size_t(8) << 20;
// The colour converters take 32-bit sample counts: long rows go in pieces.
constexpr uint32_t kPiece = uint32_t(1) << 20;

// Adam7: the first column and the column step of each pass.
constexpr uint32_t kPassX0[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassDx[7] = {8, 8, 4, 4, 2, 2, 1};

struct TContextFree {
  void operator()(spng_ctx* Context) const { spng_ctx_free(Context); }
};
using TContext = std::unique_ptr<spng_ctx, TContextFree>;

[[noreturn]] void Fail(int Error) { throw EInvalidGraphic(std::string("PNG: ") + spng_strerror(Error) + "."); }

void Check(int Error) {
  if (Error) Fail(Error);
}

// libspng pulls the file through this; nothing may be thrown across the library.
int ReadFromStream(spng_ctx*, void* User, void* Dest, size_t Length) {
  try {
    auto* stream = static_cast<TStream*>(User);
    if (Length > size_t(INT64_MAX)) return SPNG_IO_ERROR;
    return stream->Read(Dest, int64_t(Length)) == int64_t(Length) ? 0 : SPNG_IO_EOF;
  } catch (...) { return SPNG_IO_ERROR; }
}

// What the file stores and the bitmap it becomes.
struct TLayout {
  int Channels = 1;  // samples per pixel in the file
  int Depth = 8;     // bits per sample
  bool Indexed = false;
  TPixelFormat Format = TPixelFormat::pf8bit;
};

TLayout LayoutOf(const spng_ihdr& H) {
  TLayout L;
  L.Depth = H.bit_depth;
  switch (H.color_type) {
    case SPNG_COLOR_TYPE_INDEXED:
      L.Indexed = true;
      L.Format = H.bit_depth == 1   ? TPixelFormat::pf1bit
                 : H.bit_depth == 8 ? TPixelFormat::pf8bit
                                    : TPixelFormat::pf4bit;
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE: break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: L.Channels = 2; break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      L.Channels = 3;
      L.Format = TPixelFormat::pf24bit;
      break;
    default:
      L.Channels = 4;
      L.Format = TPixelFormat::pf32bit;
      break;
  }
  return L;
}

// Sample K of a row of packed samples as libspng gives them: sub-byte samples
// from the most significant bits, 16-bit ones in machine order.
inline uint32_t Sample(const uint8_t* Row, uint64_t K, int Depth) {
  switch (Depth) {
    case 16: {
      uint16_t v;
      std::memcpy(&v, Row + 2 * K, 2);
      return v;
    }
    case 8: return Row[K];
    default: {
      const uint64_t bit = K * uint64_t(Depth);
      return (Row[bit >> 3] >> (8 - Depth - int(bit & 7))) & ((1u << Depth) - 1);
    }
  }
}

// A sample as the 8-bit value shown: the high byte of 16-bit samples, grey levels
// below 8 bits spread over 0..255.
inline uint8_t Shown(uint32_t V, int Depth) {
  if (Depth == 16) return uint8_t(V >> 8);
  if (Depth < 8) return uint8_t(V * (255 / ((1u << Depth) - 1)));
  return uint8_t(V);
}

// Count pixels of a scanline into the bitmap row, pixel k at column X0 + k x Step:
// every layout, one pixel at a time.
void ScatterPixels(const uint8_t* Src, uint32_t Count, uint8_t* Dest, uint32_t X0, uint32_t Step, const TLayout& L) {
  const int ch = L.Channels, d = L.Depth;
  for (uint32_t k = 0; k < Count; ++k) {
    const uint64_t x = X0 + uint64_t(k) * Step;
    const uint64_t s = uint64_t(k) * ch;
    switch (L.Format) {
      case TPixelFormat::pf1bit: {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        Dest[x >> 3] = Sample(Src, s, d) ? uint8_t(Dest[x >> 3] | mask) : uint8_t(Dest[x >> 3] & ~mask);
        break;
      }
      case TPixelFormat::pf4bit: {
        const uint32_t v = Sample(Src, s, d);
        uint8_t& b = Dest[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
        break;
      }
      case TPixelFormat::pf8bit: {
        const uint32_t v = Sample(Src, s, d);
        Dest[x] = L.Indexed ? uint8_t(v) : Shown(v, d);
        break;
      }
      case TPixelFormat::pf24bit:
        Dest[3 * x] = Shown(Sample(Src, s + 2, d), d);
        Dest[3 * x + 1] = Shown(Sample(Src, s + 1, d), d);
        Dest[3 * x + 2] = Shown(Sample(Src, s, d), d);
        break;
      default:
        Dest[4 * x] = Shown(Sample(Src, s + 2, d), d);
        Dest[4 * x + 1] = Shown(Sample(Src, s + 1, d), d);
        Dest[4 * x + 2] = Shown(Sample(Src, s, d), d);
        Dest[4 * x + 3] = Shown(Sample(Src, s + 3, d), d);
        break;
    }
  }
}

// A whole row of a plain file: the block converters where there is one.
void ConvertRow(const uint8_t* Src, uint32_t Width, uint8_t* Dest, const TLayout& L) {
  TRowConverter convert = nullptr;
  if (L.Format == TPixelFormat::pf24bit) convert = RgbToBgr;
  else if (L.Format == TPixelFormat::pf32bit) convert = RgbaToBgra;
  else if (!L.Indexed && L.Channels == 1 && L.Depth == 16) convert = Narrow16To8;
  if (!convert) return ScatterPixels(Src, Width, Dest, 0, 1, L);
  const uint64_t srcPixel = uint64_t(L.Channels) * L.Depth / 8;
  const uint64_t destPixel = L.Format == TPixelFormat::pf8bit ? 1 : L.Channels;
  for (uint32_t x = 0; x < Width; x += kPiece) {
    const uint32_t n = std::min(kPiece, Width - x);
    convert(Src + x * srcPixel, Dest + x * destPixel, uint8_t(L.Depth), int32_t(n * uint32_t(L.Channels)));
  }
}

// Layouts whose scanlines are the bitmap's rows as they stand.
bool SameLayout(const TLayout& L) {
  if (L.Indexed) return L.Depth != 2;
  return L.Channels == 1 && L.Depth == 8;
}
}  // namespace

void TPNGGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FFileSamples = {};
  TContext context(spng_ctx_new(0));
  if (!context) Fail(SPNG_EMEM);
  spng_ctx* ctx = context.get();

  // A chunk cannot be longer than the file, and cached chunks are charged against
  // the file's size: a small file cannot ask for a large allocation.
  const uint64_t fileLeft = uint64_t(std::max<int64_t>(Stream.Remaining(), 0));
  const size_t chunkLimit = size_t(std::min<uint64_t>(std::max<uint64_t>(fileLeft, 1), UINT32_MAX));
  Check(spng_set_chunk_limits(ctx, chunkLimit, chunkLimit + kChunkCacheSlack));
  const uint32_t side = uint32_t(std::min<int64_t>(MaxBitmapPixels(), INT32_MAX));
  Check(spng_set_image_limits(ctx, side, side));
  Check(spng_set_png_stream(ctx, ReadFromStream, &Stream));

  spng_ihdr ihdr;
  Check(spng_get_ihdr(ctx, &ihdr));
  CheckBitmapSize(ihdr.width, ihdr.height);
  const TLayout layout = LayoutOf(ihdr);
  // A large picture must come from a file that can hold its samples: deflate gives
  // at most 1032 bytes from one.
  const int64_t pixels = int64_t(ihdr.width) * ihdr.height;
  if (FileCannotHold(pixels, pixels * layout.Channels * layout.Depth / 8, MostUnpacked(int64_t(fileLeft), 1, 1032)))
    Fail(SPNG_IO_EOF);
  TLogPalette log;
  if (layout.Indexed) {
    spng_plte plte;
    Check(spng_get_plte(ctx, &plte));
    log.palNumEntries = uint16_t(std::min<uint32_t>(plte.n_entries, 256));
    for (int i = 0; i < log.palNumEntries; ++i)
      log.palPalEntry[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue, 0};
  } else if (layout.Format == TPixelFormat::pf8bit) {
    SetGreyRamp(log);
  }

  const uint32_t width = ihdr.width, height = ihdr.height;
  const uint64_t scanlineBytes = (uint64_t(width) * layout.Channels * layout.Depth + 7) / 8;
  const bool interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
  const bool direct = !interlaced && SameLayout(layout);
  std::vector<uint8_t> scanline(direct ? 0 : size_t(scanlineBytes));

  NewImage(int(width), int(height), layout.Format, false);
  try {
    if (log.palNumEntries)
      if (HPALETTE p = CreatePalette(log)) SetPalette(std::move(p));
    FFileSamples = {ihdr.bit_depth, false};
    // 16-bit grey and colour samples are kept as they are (alpha is not); palette
    // indices are not samples.
    TDeepSamples* deep =
        layout.Depth == 16 && !layout.Indexed ? KeepDeepSamples(layout.Channels >= 3 ? 3 : 1, 16, false) : nullptr;
    Progress(TProgressStage::psStarting, 0);

    Check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE));
    int error = 0;
    // Each call takes one scanline; the last one answers SPNG_EOI.
    do {
      spng_row_info row;
      error = spng_get_row_info(ctx, &row);
      if (error) break;
      if (row.row_num >= height || row.pass < 0 || row.pass > 6) Fail(SPNG_EINTERNAL);
      uint8_t* line = ScanLine(int(row.row_num));
      if (direct) {
        error = spng_decode_scanline(ctx, line, size_t(RowBytes()));
      } else {
        error = spng_decode_scanline(ctx, scanline.data(), scanline.size());
        if (error && error != SPNG_EOI) break;
        if (interlaced) {
          const uint32_t x0 = kPassX0[row.pass], dx = kPassDx[row.pass];
          if (x0 < width) {
            const uint32_t count = (width - x0 + dx - 1) / dx;
            ScatterPixels(scanline.data(), count, line, x0, dx, layout);
            if (deep)
              deep->PutPixels(int(row.row_num), int(x0), int(count), scanline.data(), TSampleOrder::Host16,
                              layout.Channels, int(dx));
          }
        } else {
          ConvertRow(scanline.data(), width, line, layout);
          if (deep)
            deep->PutPixels(int(row.row_num), 0, int(width), scanline.data(), TSampleOrder::Host16, layout.Channels);
        }
      }
      if (error && error != SPNG_EOI) break;
      if (!interlaced) {
        const uint32_t rows = row.row_num + 1;
        if (rows % kProgressRows == 0 || rows == height) Progress(TProgressStage::psRunning, int(rows));
      }
    } while (!error);
    if (error != SPNG_EOI) Fail(error);
    // The rest of the file up to IEND: the last image chunk's CRC is checked there.
    Check(spng_decode_chunks(ctx));
    if (interlaced) Progress(TProgressStage::psRunning, int(height));
  } catch (...) {
    ReleaseImage();
    FFileSamples = {};
    throw;
  }
  Progress(TProgressStage::psEnding, int(height));
}
