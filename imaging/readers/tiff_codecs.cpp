// libjpeg reports errors through a callback that must not return: it longjmps back
// into DecodeJpegPiece, a C-style function that owns no objects with destructors;
// the C++ side throws once it has returned and libjpeg's memory is freed.
#include "imaging/readers/tiff_codecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>
// jerror.h needs the types of jpeglib.h.
#include <jerror.h>

#include "imaging/decoders.h"
#include "imaging/readers/tiff_format.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"

using namespace tiff;

namespace {

// The LZW decoders, telling how far they wrote.
template <class Decoder>
class TCountingLZW : public Decoder {
public:
  size_t Written(const uint8_t* Dest) const { return this->Target ? size_t(this->Target - Dest) : 0; }
};

// PackBits as TPackbitsRLE decodes it, packet for packet, returning the bytes
// written: pieces are often decoded straight into the bitmap, and only the part
// the data does not reach needs clearing.
size_t PackBits(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  const uint8_t* p = In;
  const uint8_t* const end = In + InSize;
  size_t t = 0;
  while (p < end && t < OutSize) {
    const int8_t n = int8_t(*p++);
    if (n >= 0) {
      const size_t count = std::min({size_t(n) + 1, size_t(end - p), OutSize - t});
      std::memcpy(Out + t, p, count);
      t += count;
      p += std::min(size_t(n) + 1, size_t(end - p));
    } else if (n != -128) {
      if (p == end) break;
      const size_t count = std::min(size_t(1 - n), OutSize - t);
      std::memset(Out + t, *p++, count);
      t += count;
    }
  }
  return t;
}

// ---- JPEG ----

struct TJpegError {
  jpeg_error_mgr Manager;  // first, so libjpeg's pointer is ours
  jmp_buf Jump;
  int Code;
  int DataLost;  // a warning that the rest of the data is missing or corrupt
};

extern "C" void TiffJpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  err->Code = cinfo->err->msg_code;
  longjmp(err->Jump, 1);
}

// Warnings that mean the data from here on is missing or made up end the piece;
// its rows decoded so far stay, the rest stays zero. Warnings that lose nothing
// (extraneous bytes before a marker, unknown markers) are ignored.
extern "C" void TiffJpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  if (level >= 0 || !JpegWarningLosesData(cinfo->err->msg_code)) return;  // trace messages; nothing lost
  err->DataLost = 1;
  err->Code = cinfo->err->msg_code;
  longjmp(err->Jump, 1);
}

extern "C" void TiffJpegOutputMessage(j_common_ptr) {}

struct TJpegPiece {
  const uint8_t* Tables;
  size_t TablesSize;
  const uint8_t* Data;
  size_t Size;
  uint8_t* Out;
  size_t RowBytes;
  uint64_t Rows;         // rows wanted
  uint64_t Width;        // the piece's width: the stream may not be wider
  uint64_t NominalRows;  // the piece's full height: the stream may not be taller
  int Components;        // samples per pixel of the piece
  int Photometric;
  long MaxMemory;
};

enum { JpegOk = 0, JpegMismatch = -1 };

// Returns JpegOk (the data lost, if any, left zero), JpegMismatch when the stream
// does not fit the piece, or libjpeg's message code.
int DecodeJpegPiece(const TJpegPiece* P) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  jpeg_std_error(&err.Manager);
  err.Manager.error_exit = TiffJpegErrorExit;
  err.Manager.emit_message = TiffJpegEmitMessage;
  err.Manager.output_message = TiffJpegOutputMessage;
  err.Code = 0;
  err.DataLost = 0;
  cinfo.err = &err.Manager;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.DataLost ? JpegOk : (err.Code ? err.Code : JpegMismatch);
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = P->MaxMemory;
  if (P->TablesSize > 0) {
    jpeg_mem_src(&cinfo, P->Tables, static_cast<unsigned long>(P->TablesSize));
    jpeg_read_header(&cinfo, FALSE);
  }
  jpeg_mem_src(&cinfo, P->Data, static_cast<unsigned long>(P->Size));
  jpeg_read_header(&cinfo, TRUE);
  // The photometric interpretation says what the components are; the stream's
  // own markers are not trusted for it.
  J_COLOR_SPACE in = JCS_UNKNOWN, out = JCS_UNKNOWN;
  switch (P->Components) {
    case 1: in = out = JCS_GRAYSCALE; break;
    case 3:
      in = P->Photometric == PhotoYCbCr ? JCS_YCbCr : JCS_RGB;
      out = JCS_RGB;
      break;
    case 4: in = out = JCS_CMYK; break;
    default: break;
  }
  if (in == JCS_UNKNOWN || cinfo.num_components != P->Components || cinfo.image_width > P->Width ||
      cinfo.image_height > P->NominalRows) {
    jpeg_destroy_decompress(&cinfo);
    return JpegMismatch;
  }
  cinfo.jpeg_color_space = in;
  cinfo.out_color_space = out;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  const size_t lineBytes = size_t(cinfo.output_width) * size_t(P->Components);
  if (cinfo.output_components != P->Components || lineBytes > P->RowBytes) {
    jpeg_destroy_decompress(&cinfo);
    return JpegMismatch;
  }
  const uint64_t rows = std::min<uint64_t>(P->Rows, cinfo.output_height);
  while (cinfo.output_scanline < rows) {
    JSAMPROW row = P->Out + size_t(cinfo.output_scanline) * P->RowBytes;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
  }
  // Rows beyond those wanted are not decoded.
  jpeg_destroy_decompress(&cinfo);
  return JpegOk;
}

// ---- Deflate and ZSTD ----

// A zlib stream libdeflate refused (damaged, cut short, or longer than its piece),
// decoded again by zlib's streaming inflater, which keeps what it decoded before the
// fault, the end of the input or the end of the piece: libdeflate leaves its output
// undefined then. Returns the bytes written.
size_t InflatePrefix(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
  size_t written = 0;
  // zlib counts in 32 bits: the input and output are given a chunk at a time.
  const size_t kChunk = size_t(1) << 30;
  size_t inUsed = 0;
  for (;;) {
    z.next_in = const_cast<Bytef*>(In + inUsed);
    z.avail_in = uInt(std::min(InSize - inUsed, kChunk));
    z.next_out = Out + written;
    z.avail_out = uInt(std::min(OutSize - written, kChunk));
    const uInt inBefore = z.avail_in, outBefore = z.avail_out;
    const int r = inflate(&z, Z_SYNC_FLUSH);
    inUsed += inBefore - z.avail_in;
    written += outBefore - z.avail_out;
    // Any error, the stream's end, or a step that moved nothing ends it.
    if (r != Z_OK || written == OutSize || inUsed == InSize || (inBefore == z.avail_in && outBefore == z.avail_out))
      break;
  }
  inflateEnd(&z);
  return written;
}

// A stream ZSTD_decompressDCtx refused, decoded again step by step, which keeps
// what was decoded before the fault or the end of the piece.
void ZstdPrefix(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize) {
  std::memset(Out, 0, OutSize);
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (!ctx) throw std::bad_alloc();
  // A frame that claims a few times the piece still decodes; one that claims far
  // more would need a window that big, and gives nothing.
  int windowLog = 20;
  while (windowLog < 24 && (size_t(1) << (windowLog - 2)) < OutSize) ++windowLog;
  ZSTD_DCtx_setParameter(ctx, ZSTD_d_windowLogMax, windowLog);
  ZSTD_inBuffer in{In, InSize, 0};
  ZSTD_outBuffer out{Out, OutSize, 0};
  while (in.pos < in.size && out.pos < out.size) {
    const size_t inBefore = in.pos, outBefore = out.pos;
    const size_t r = ZSTD_decompressStream(ctx, &out, &in);
    if (ZSTD_isError(r) || (in.pos == inBefore && out.pos == outBefore)) break;
  }
  ZSTD_freeDCtx(ctx);
}

}  // namespace

struct TTiffDecompressor::TState {
  TCountingLZW<TTIFFLZW> Lzw;
  TCountingLZW<TTIFFOldLZW> OldLzw;
  libdeflate_decompressor* Deflate = nullptr;
  ZSTD_DCtx* Zstd = nullptr;
  ~TState() {
    if (Deflate) libdeflate_free_decompressor(Deflate);
    if (Zstd) ZSTD_freeDCtx(Zstd);
  }
};

TTiffDecompressor::TTiffDecompressor(const TTiffLayout& Layout, const std::vector<uint8_t>& JpegTables)
    : FLayout(Layout), FJpegTables(JpegTables), FState(std::make_unique<TState>()) {
  if (Layout.Codec == TTiffCodec::Deflate) {
    FState->Deflate = libdeflate_alloc_decompressor();
    if (!FState->Deflate) throw std::bad_alloc();
  } else if (Layout.Codec == TTiffCodec::ZSTD) {
    FState->Zstd = ZSTD_createDCtx();
    if (!FState->Zstd) throw std::bad_alloc();
  }
}

TTiffDecompressor::~TTiffDecompressor() = default;

void TTiffDecompressor::Decode(const uint8_t* In, size_t InSize, uint8_t* Out, size_t RowBytes, uint64_t Rows,
                               uint64_t Width, uint64_t NominalRows) {
  const size_t outSize = size_t(RowBytes * Rows);
  if (outSize == 0) return;
  if (InSize == 0) {
    std::memset(Out, 0, outSize);
    return;
  }
  switch (FLayout.Codec) {
    case TTiffCodec::None:
      std::memcpy(Out, In, std::min(InSize, outSize));
      if (InSize < outSize) std::memset(Out + InSize, 0, outSize - InSize);
      return;
    case TTiffCodec::LZW: {
      const uint8_t* source = In;
      size_t written = 0;
      // Streams written before TIFF 6.0 begin with a clear code in the other bit order.
      if (InSize >= 2 && In[0] == 0 && (In[1] & 1)) {
        FState->OldLzw.Decode(source, In + InSize, Out, int32_t(InSize), int32_t(outSize));
        written = FState->OldLzw.Written(Out);
      } else {
        FState->Lzw.Decode(source, In + InSize, Out, int32_t(InSize), int32_t(outSize));
        written = FState->Lzw.Written(Out);
      }
      if (written < outSize) std::memset(Out + written, 0, outSize - written);
      return;
    }
    case TTiffCodec::PackBits: {
      const size_t written = PackBits(In, InSize, Out, outSize);
      std::memset(Out + written, 0, outSize - written);
      return;
    }
    case TTiffCodec::Deflate: {
      size_t actual = 0;
      const libdeflate_result r = libdeflate_zlib_decompress(FState->Deflate, In, InSize, Out, outSize, &actual);
      if (r == LIBDEFLATE_SUCCESS) {
        if (actual < outSize) std::memset(Out + actual, 0, outSize - actual);
        return;
      }
      // Damaged, cut short, or longer than the piece: its bytes up to the fault.
      const size_t written = InflatePrefix(In, InSize, Out, outSize);
      std::memset(Out + written, 0, outSize - written);
      return;
    }
    case TTiffCodec::ZSTD: {
      const size_t r = ZSTD_decompressDCtx(FState->Zstd, Out, outSize, In, InSize);
      if (!ZSTD_isError(r)) {
        if (r < outSize) std::memset(Out + r, 0, outSize - r);
        return;
      }
      ZstdPrefix(In, InSize, Out, outSize);
      return;
    }
    case TTiffCodec::JPEG: {
      std::memset(Out, 0, outSize);
      TJpegPiece piece{FJpegTables.data(),
                       FJpegTables.size(),
                       In,
                       InSize,
                       Out,
                       RowBytes,
                       Rows,
                       Width,
                       NominalRows,
                       FLayout.PlaneSamples(),
                       FLayout.YCbCr ? int(PhotoYCbCr) : FLayout.Photometric,
                       long(std::min<uint64_t>(uint64_t(outSize) * 4 + (64u << 20), 1u << 30))};
      const int code = DecodeJpegPiece(&piece);
      if (code == JpegMismatch) throw Exception("TIFF JPEG: a strip or tile does not fit the picture.");
      if (code != JpegOk) throw Exception("TIFF JPEG: libjpeg error #" + std::to_string(code) + ".");
      return;
    }
  }
}

uint64_t TTiffDecompressor::MaxPackedBytes(TTiffCodec Codec, uint64_t Bytes) {
  // JPEG of noise at the highest quality can take more than twice the samples.
  return (Codec == TTiffCodec::JPEG ? 4 : 2) * Bytes + 4096;
}

uint64_t TTiffDecompressor::MaxExpansion(TTiffCodec Codec, uint64_t Packed) {
  const uint64_t cap = uint64_t(1) << 62;
  auto times = [&](uint64_t Ratio, uint64_t Extra) { return Packed > cap / Ratio ? cap : Packed * Ratio + Extra; };
  switch (Codec) {
    case TTiffCodec::None: return Packed;
    case TTiffCodec::PackBits: return times(64, 128);  // a 2-byte packet repeats a byte 128 times
    case TTiffCodec::LZW: {
      // Every code adds at most one byte to the longest string so far, and no
      // string outgrows the 4096-entry table.
      const uint64_t codes = std::min(Packed, cap / 8) * 8 / 9 + 1;
      return codes > cap / 4096 ? cap : codes * std::min<uint64_t>(codes, 4096);
    }
    case TTiffCodec::Deflate: return times(1032, 1024);   // a 258-byte match in about 2 bits
    case TTiffCodec::ZSTD: return times(32768, 1 << 17);  // a 4-byte block repeats a byte 128 KB
    case TTiffCodec::JPEG:
      // Baseline Huffman: at least 2 bits for each 8 x 8 block, 18 blocks for the
      // 32 x 32 x 3 samples of the coarsest subsampling.
      return times(1024, 1 << 16);
  }
  return cap;
}
