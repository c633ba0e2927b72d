#pragma once
// JPEG 2000 through OpenJPEG: .jp2 files and raw codestreams, told apart by their
// first bytes, decoded tile by tile into the bitmap.
#include "platform/graphics.h"

class TJPEG2000Graphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TJPEG2000Graphic)
public:
  // One or two components become pf8bit under 256 greys (the second, an alpha,
  // not shown); three or more pf24bit from the first three. Components of 1 to 16
  // bits: above 8 bits the high byte (v >> (bits - 8)), below 8 bits v x 255 /
  // (2^bits - 1); signed components are first offset by half their range. The
  // shown components must not be subsampled (YCC 4:2:0 codestreams are refused),
  // a .jp2 palette is refused, and channel definitions and colour boxes are
  // ignored: the stored components are shown. Memory is the bitmap and one tile.
  // A failure raises "JPEG 2000: " and the reason (OpenJPEG's own message for what
  // the library finds) and leaves the bitmap empty.
  // FileSamples: the first component's precision and sign.
  void LoadFromStream(TStream& Stream) override;
};
