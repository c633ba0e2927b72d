#include "imaging/readers/tiff_layout.h"

#include <algorithm>

#include "imaging/readers/tiff_format.h"
#include "platform/exceptions.h"

using namespace tiff;

namespace {

[[noreturn]] void Unsupported() { throw Exception(kUnsupportedLayout); }

// Compressions of the format that this reader does not decode: refused like any
// other layout it cannot show. Values outside every list keep the older message.
bool KnownUndecoded(uint64_t Compression) {
  switch (Compression) {
    case 2:
    case 3:
    case 4:  // CCITT
    case 6:  // JPEG before TIFF 6.0
    case 9:
    case 10:     // JBIG
    case 32771:  // CCITT, word-aligned
    case 32809:  // ThunderScan
    case 32895:
    case 32896:
    case 32897:
    case 32898:  // IT8
    case 32908:
    case 32909:  // Pixar
    case 32947:  // Kodak DCS
    case 34661:  // JBIG
    case 34676:
    case 34677:  // SGI log luminance
    case 34712:  // JPEG 2000
    case 34887:  // LERC
    case 34892:  // lossy JPEG (DNG)
    case 34925:  // LZMA
    case 50001:  // WebP
    case 50002:  // JPEG XL
      return true;
    default: return false;
  }
}

TTiffCodec CodecOf(uint64_t Compression, bool& Unknown) {
  Unknown = false;
  switch (Compression) {
    case CompressionNone: return TTiffCodec::None;
    case CompressionLZW: return TTiffCodec::LZW;
    case CompressionPackBits: return TTiffCodec::PackBits;
    case CompressionDeflate:
    case CompressionOldDeflate: return TTiffCodec::Deflate;
    case CompressionZSTD: return TTiffCodec::ZSTD;
    case CompressionJPEG: return TTiffCodec::JPEG;
    default: Unknown = true; return TTiffCodec::None;
  }
}

// Grey and palette pictures: one colour sample.
void ChooseIndexed(TTiffLayout& l) {
  const int n = l.Bits;
  if (l.Photometric != PhotoWhiteIsZero && l.Photometric != PhotoBlackIsZero && l.Photometric != PhotoPalette)
    Unsupported();
  // A narrowed index could not address a colour map of more than 256 entries.
  if (l.Photometric == PhotoPalette && n > 8) Unsupported();
  l.Taken = 1;
  l.Format = n == 1 ? TPixelFormat::pf1bit : n == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
  l.PaletteEntries = n <= 8 ? 1 << n : 256;
  if (n == 16) l.Converter = Narrow16To8;
  else if (n != 1 && n != 4 && n != 8) l.Generic = true;
}

void ChooseColour(TTiffLayout& l, int ColourSamples, int ExtraSamples) {
  const bool wide = l.Bits == 8 || l.Bits == 16;
  if (ColourSamples == 3 && l.Photometric == PhotoRGB) {
    if (ExtraSamples >= 1) {
      l.Format = TPixelFormat::pf32bit, l.Converter = RgbaToBgra, l.Taken = 4;
    } else {
      l.Format = TPixelFormat::pf24bit, l.Converter = RgbToBgr, l.Taken = 3;
    }
  } else if (ColourSamples == 4 && l.Photometric == PhotoRGB) {
    l.Format = TPixelFormat::pf32bit, l.Converter = RgbaToBgra, l.Taken = 4;
  } else if (ColourSamples == 3 && l.Photometric == PhotoCIELab) {
    if (l.Bits != 8) Unsupported();
    l.Format = TPixelFormat::pf24bit, l.Converter = LabToBgr, l.Taken = 3;
  } else if (ColourSamples == 4 && l.Photometric == PhotoSeparated) {
    if (!wide) Unsupported();
    l.Format = TPixelFormat::pf24bit, l.Converter = CmykToBgr, l.Taken = 4;
  } else {
    Unsupported();  // YCbCr without JPEG and the other colour spaces
  }
  if (!wide) l.Generic = true, l.Converter = nullptr;
}

}  // namespace

TTiffLayout ChooseTiffLayout(const TTiffTags& Tags) {
  TTiffLayout l;
  for (uint64_t format : Tags.SampleFormat)
    if (format == 3) Unsupported();  // floating point
  if (KnownUndecoded(Tags.Compression)) Unsupported();
  const uint64_t bits = Tags.BitsPerSample[0];
  if (Tags.SamplesPerPixel > 0xFFFF || Tags.ExtraSamples > 0xFFFF || bits > 16 || bits == 0) Unsupported();
  const int samples = int(Tags.SamplesPerPixel);
  const int extra = int(Tags.ExtraSamples);
  if (samples < 1 || extra >= samples) Unsupported();
  const int colour = samples - extra;
  l.Samples = samples;
  l.Bits = int(bits);
  l.Compression = uint32_t(Tags.Compression);
  l.Codec = CodecOf(Tags.Compression, l.UnknownCompression);
  l.Planar = Tags.Planar == 2 && samples > 1;

  l.Photometric = Tags.Photometric;
  if (l.Photometric < 0) {
    // No PhotometricInterpretation: what libtiff assumes.
    if (colour == 1) l.Photometric = PhotoBlackIsZero;
    else if (colour == 3) l.Photometric = PhotoRGB;
    else Unsupported();
  }
  if (l.Codec == TTiffCodec::JPEG) {
    // libjpeg decodes 8-bit samples, with no alpha beside the colour.
    if (l.Bits != 8 || extra != 0) Unsupported();
    if (l.Photometric == PhotoPalette || l.Photometric == PhotoCIELab) Unsupported();
    if (l.Photometric == PhotoYCbCr) {
      // Subsampled chroma planes would not line up with the luma plane.
      if (colour != 3 || l.Planar) Unsupported();
      l.Photometric = PhotoRGB;  // libjpeg converts
      l.YCbCr = true;
    }
  }
  if (colour == 1) ChooseIndexed(l);
  else ChooseColour(l, colour, extra);

  if (Tags.Predictor == 2) {
    // Horizontal differencing works on whole 8- and 16-bit samples.
    if (l.Bits != 8 && l.Bits != 16) Unsupported();
    l.Predictor = l.Codec != TTiffCodec::JPEG;
  }
  l.Signed = !Tags.SampleFormat.empty() && Tags.SampleFormat[0] == 2 && l.Bits >= 8 && l.Photometric != PhotoPalette &&
             l.Photometric != PhotoCIELab;
  // libjpeg's streams keep their own bit order.
  l.ReverseBits = Tags.FillOrder == 2 && l.Codec != TTiffCodec::JPEG;

  l.Tiled = Tags.Tiled;
  if (l.Tiled) {
    if (Tags.TileWidth == 0 || Tags.TileLength == 0 || Tags.TileWidth > 65536 || Tags.TileLength > 65536) Unsupported();
    l.TileWidth = Tags.TileWidth;
    l.TileLength = Tags.TileLength;
  }
  return l;
}

void CheckTiffPieceSizes(const TTiffLayout& Layout, uint64_t Width, uint64_t Height, uint64_t StripRows) {
  const uint64_t pieceWidth = Layout.Tiled ? std::max(Width, Layout.TileWidth) : Width;
  // The converters count samples, and the decoders bytes, in 32 bits.
  if (pieceWidth * uint64_t(Layout.Samples) > INT32_MAX ||
      (pieceWidth * uint64_t(Layout.Samples) * uint64_t(Layout.Bits) + 7) / 8 > INT32_MAX)
    Unsupported();
  if (Layout.Tiled) {
    // A tile larger than the whole picture is only allowed while it stays small.
    const uint64_t tileBytes = Layout.TileLength * TiffRowBytes(Layout, Layout.TileWidth);
    if (tileBytes > INT32_MAX || (tileBytes > (64u << 20) && tileBytes > Height * TiffRowBytes(Layout, Width)))
      Unsupported();
  } else if (Layout.Codec != TTiffCodec::None && StripRows * TiffRowBytes(Layout, Width) > INT32_MAX) {
    Unsupported();
  }
}
