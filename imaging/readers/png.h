#pragma once
// Portable Network Graphics through libspng: every colour type and bit depth,
// plain or Adam7-interlaced.
#include "platform/graphics.h"

class TPNGGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPNGGraphic)
public:
  // The pixel format follows the file: palette files become palette bitmaps with
  // the file's palette (1 bit pf1bit; 2 and 4 bits pf4bit, the 2-bit indices
  // widened; 8 bits pf8bit), grey and grey with alpha pf8bit under 256 greys (1, 2
  // and 4 bits scaled by 255, 85 and 17), RGB pf24bit, RGBA pf32bit with its alpha
  // kept. 16-bit samples keep their high byte. tRNS, gamma and the colour chunks
  // are ignored: the stored samples are shown. A failure raises "PNG: " and the
  // library's reason, and leaves the bitmap empty.
  // FileSamples: the header's bit depth (of the indices, for a palette file),
  // unsigned.
  void LoadFromStream(TStream& Stream) override;
};
