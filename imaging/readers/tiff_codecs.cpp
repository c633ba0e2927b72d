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
#include <zstd.h>
// jerror.h needs the types of jpeglib.h.
#include <jerror.h>

#include "imaging/decoders.h"
#include "imaging/readers/tiff_format.h"
#include "platform/exceptions.h"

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
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      err->DataLost = 1;
      err->Code = cinfo->err->msg_code;
      longjmp(err->Jump, 1);
    default: break;
  }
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

// A plain, bit-by-bit inflater for the zlib streams libdeflate refused (damaged,
// cut short, or longer than their piece): libdeflate leaves its output undefined
// then, whereas this one writes the stream's bytes in order up to the first fault,
// the end of the input or the end of the output, and says how many. Each step
// consumes input or fills output, so it always ends.
class TPrefixInflater {
public:
  TPrefixInflater(const uint8_t* In, size_t InSize, uint8_t* Out, size_t OutSize)
      : FIn(In), FInSize(InSize), FOut(Out), FOutSize(OutSize) {}

  size_t Run() {
    if (FInSize < 2) return 0;
    // The zlib header: method 8, window up to 32 KB, no preset dictionary.
    const unsigned cmf = FIn[0], flg = FIn[1];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return 0;
    FPos = 2;
    for (;;) {
      uint32_t last, type;
      if (!Bits(1, last) || !Bits(2, type)) break;
      bool ok = false;
      if (type == 0) ok = Stored();
      else if (type == 1) ok = Codes(FixedTables().Lengths, FixedTables().Distances);
      else if (type == 2) ok = Dynamic();
      if (!ok || last || FWritten == FOutSize) break;
    }
    return FWritten;
  }

private:
  // A canonical Huffman code: how many codes of each length, and the symbols in
  // code order.
  struct THuffman {
    uint16_t Count[16] = {};
    uint16_t Symbol[320] = {};
    // False when the lengths oversubscribe the code space.
    bool Build(const uint8_t* Lengths, int N) {
      std::memset(Count, 0, sizeof Count);
      for (int i = 0; i < N; ++i) ++Count[Lengths[i]];
      Count[0] = 0;
      int left = 1;
      for (int len = 1; len < 16; ++len) {
        left = left * 2 - Count[len];
        if (left < 0) return false;
      }
      uint16_t offsets[16] = {};
      for (int len = 1; len < 15; ++len) offsets[len + 1] = uint16_t(offsets[len] + Count[len]);
      for (int i = 0; i < N; ++i)
        if (Lengths[i]) Symbol[offsets[Lengths[i]]++] = uint16_t(i);
      return true;
    }
  };
  struct TFixed {
    THuffman Lengths, Distances;
    TFixed() {
      uint8_t l[288];
      for (int i = 0; i < 288; ++i) l[i] = uint8_t(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
      Lengths.Build(l, 288);
      uint8_t d[30];
      std::memset(d, 5, sizeof d);
      Distances.Build(d, 30);
    }
  };
  static const TFixed& FixedTables() {
    static const TFixed fixed;
    return fixed;
  }

  bool Bits(int N, uint32_t& V) {
    while (FCount < N) {
      if (FPos >= FInSize) return false;
      FBuffer |= uint32_t(FIn[FPos++]) << FCount;
      FCount += 8;
    }
    V = FBuffer & ((1u << N) - 1);
    FBuffer >>= N;
    FCount -= N;
    return true;
  }
  // Codes are read one bit at a time, most significant first; false at the end of
  // the input or on a code the table does not hold.
  bool Decode(const THuffman& H, int& Symbol) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      uint32_t bit;
      if (!Bits(1, bit)) return false;
      code |= int(bit);
      const int count = H.Count[len];
      if (code - first < count) {
        Symbol = H.Symbol[index + code - first];
        return true;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return false;
  }
  bool Put(uint8_t B) {
    FOut[FWritten++] = B;
    return FWritten < FOutSize;
  }
  bool Stored() {
    FBuffer = 0, FCount = 0;  // to the next byte
    if (FInSize - FPos < 4) return false;
    const unsigned len = FIn[FPos] | (FIn[FPos + 1] << 8), nlen = FIn[FPos + 2] | (FIn[FPos + 3] << 8);
    FPos += 4;
    if (len != (~nlen & 0xFFFF)) return false;
    const size_t n = std::min({size_t(len), FInSize - FPos, FOutSize - FWritten});
    std::memcpy(FOut + FWritten, FIn + FPos, n);
    FWritten += n;
    FPos += n;
    return n == len && FWritten < FOutSize;
  }
  bool Dynamic() {
    uint32_t hlit, hdist, hclen;
    if (!Bits(5, hlit) || !Bits(5, hdist) || !Bits(4, hclen)) return false;
    hlit += 257, hdist += 1, hclen += 4;
    if (hlit > 286 || hdist > 30) return false;
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t lengths[320] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
      uint32_t v;
      if (!Bits(3, v)) return false;
      lengths[order[i]] = uint8_t(v);
    }
    THuffman lencode;
    if (!lencode.Build(lengths, 19)) return false;
    std::memset(lengths, 0, sizeof lengths);
    for (uint32_t i = 0; i < hlit + hdist;) {
      int sym;
      if (!Decode(lencode, sym)) return false;
      if (sym < 16) {
        lengths[i++] = uint8_t(sym);
        continue;
      }
      uint32_t repeat, value = 0;
      if (sym == 16) {
        if (i == 0 || !Bits(2, repeat)) return false;
        value = lengths[i - 1], repeat += 3;
      } else if (sym == 17) {
        if (!Bits(3, repeat)) return false;
        repeat += 3;
      } else {
        if (!Bits(7, repeat)) return false;
        repeat += 11;
      }
      if (i + repeat > hlit + hdist) return false;
      while (repeat--) lengths[i++] = uint8_t(value);
    }
    THuffman litlen, dist;
    if (!litlen.Build(lengths, int(hlit)) || !dist.Build(lengths + hlit, int(hdist))) return false;
    return Codes(litlen, dist);
  }
  bool Codes(const THuffman& LitLen, const THuffman& Dist) {
    static const uint16_t lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const uint16_t distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                          33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const uint8_t distExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                          6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int sym;
      if (!Decode(LitLen, sym)) return false;
      if (sym < 256) {
        if (!Put(uint8_t(sym))) return false;
        continue;
      }
      if (sym == 256) return true;
      sym -= 257;
      if (sym >= 29) return false;
      uint32_t extra, dsym;
      if (!Bits(lenExtra[sym], extra)) return false;
      const size_t len = lenBase[sym] + extra;
      int d;
      if (!Decode(Dist, d) || d >= 30 || !Bits(distExtra[d], dsym)) return false;
      const size_t distance = distBase[d] + dsym;
      if (distance > FWritten) return false;
      for (size_t k = 0; k < len; ++k)
        if (!Put(FOut[FWritten - distance])) return false;
    }
  }

  const uint8_t* FIn;
  size_t FInSize;
  uint8_t* FOut;
  size_t FOutSize;
  size_t FPos = 0;
  size_t FWritten = 0;
  uint32_t FBuffer = 0;
  int FCount = 0;
};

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
      const size_t written = TPrefixInflater(In, InSize, Out, outSize).Run();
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
