#pragma once
// The decompressors of TIFF strips and tiles: LZW (both bit orders), PackBits,
// Deflate through libdeflate, ZSTD through libzstd, JPEG through libjpeg.
//
// Every call fills a destination of exactly the size the piece should decode to.
// Data that decodes to less leaves the rest zero; data that would give more is cut
// at the destination's end. A damaged or cut Deflate or ZSTD stream keeps what it
// decodes to before the fault, zeros after; a JPEG stream that ends early or whose
// entropy data is corrupt keeps the rows decoded before the fault. Only an invalid
// LZW code and a JPEG stream libjpeg cannot read fail the piece.
//
// One object per thread: the decoders keep their tables between calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/readers/tiff_layout.h"

class TTiffDecompressor {
public:
  TTiffDecompressor(const TTiffLayout& Layout, const std::vector<uint8_t>& JpegTables);
  ~TTiffDecompressor();
  TTiffDecompressor(const TTiffDecompressor&) = delete;
  TTiffDecompressor& operator=(const TTiffDecompressor&) = delete;

  // In: the piece's stored bytes (already in FillOrder 1). Out: Rows rows of
  // RowBytes bytes. Width and NominalRows (the rows a full piece holds) bound what
  // a JPEG stream may declare.
  void Decode(const uint8_t* In, size_t InSize, uint8_t* Out, size_t RowBytes, uint64_t Rows, uint64_t Width,
              uint64_t NominalRows);

  // The most packed bytes a piece that decodes to Bytes is read with: no sound
  // encoder needs more, and the bound keeps a file from making every piece read
  // the whole file.
  static uint64_t MaxPackedBytes(TTiffCodec Codec, uint64_t Bytes);
  // The most bytes Packed bytes can decode to: the codec's largest expansion.
  static uint64_t MaxExpansion(TTiffCodec Codec, uint64_t Packed);

private:
  struct TState;
  const TTiffLayout& FLayout;
  const std::vector<uint8_t>& FJpegTables;
  std::unique_ptr<TState> FState;
};
