#pragma once
// How the TIFF reader decodes a directory: a pure function over the record that
// lists the combinations it reads and refuses every other one ("TIFF: unsupported
// image layout.") before anything is allocated.
#include <cstdint>

#include "imaging/colorconv.h"
#include "imaging/readers/tiff_directory.h"
#include "platform/graphics.h"

enum class TTiffCodec { None, LZW, PackBits, Deflate, ZSTD, JPEG };

struct TTiffLayout {
  // The stored pixel.
  int Samples = 1;      // samples per pixel
  int Bits = 1;         // bits per sample (the first value of BitsPerSample)
  int Photometric = 1;  // as stored, or guessed when absent; YCbCr decoded by JPEG reads as RGB
  bool YCbCr = false;   // JPEG streams of Y, Cb, Cr, which libjpeg turns into RGB
  int Taken = 1;        // the leading samples the picture uses
  bool Planar = false;  // one plane per sample (PlanarConfiguration 2 with several samples)
  bool Signed = false;  // SampleFormat 2 on 8 to 16 bits: offset by half the range
  bool Predictor = false;
  bool ReverseBits = false;  // FillOrder 2: bytes filled from the least significant bit

  // The bitmap.
  TPixelFormat Format = TPixelFormat::pf24bit;
  int PaletteEntries = 0;             // grey or colour-map entries; 0: no palette
  TRowConverter Converter = nullptr;  // 8- and 16-bit samples; null: copied
  bool Generic = false;               // samples unpacked one by one (sizes other than 1, 4, 8, 16)

  // The data.
  uint32_t Compression = 1;
  TTiffCodec Codec = TTiffCodec::None;
  bool UnknownCompression = false;  // refused once the size is set, as it always was
  bool Tiled = false;
  uint64_t TileWidth = 0, TileLength = 0;

  int Planes() const { return Planar ? Samples : 1; }
  // Planes a load decodes: the planes of the samples it uses.
  int DecodedPlanes() const { return Planar ? Taken : 1; }
  int PlaneSamples() const { return Planar ? 1 : Samples; }
};

TTiffLayout ChooseTiffLayout(const TTiffTags& Tags);

// Size-dependent limits: rows of samples counted in 32 bits, pieces that the
// decoders take in one call, tiles no larger than the picture unless small.
// StripRows: the most rows of any strip. Raises "TIFF: unsupported image layout.".
void CheckTiffPieceSizes(const TTiffLayout& Layout, uint64_t Width, uint64_t Height, uint64_t StripRows);

// Bytes of one stored row of Pixels pixels in one plane.
inline uint64_t TiffRowBytes(const TTiffLayout& Layout, uint64_t Pixels) {
  return (Pixels * uint64_t(Layout.PlaneSamples()) * uint64_t(Layout.Bits) + 7) / 8;
}
