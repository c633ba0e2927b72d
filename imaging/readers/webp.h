#pragma once
// WebP images through libwebp: lossy, lossless, with alpha, and the first frame of
// an animation.
#include <cstddef>
#include <cstdint>

#include "platform/graphics.h"

class TWebPGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TWebPGraphic)
public:
  // A file with alpha becomes pf32bit (blue, green, red, alpha, the colours not
  // multiplied by alpha), one without pf24bit. An animation shows its first frame
  // on its canvas: the frame's pixels at the frame's place, the rest of the canvas
  // transparent black, as the library's animation decoder composes it. The whole
  // file is read into memory first. A failure raises "WebP: " and the library's
  // status, and leaves the bitmap empty.
  // FileSamples: 8 bits, unsigned.
  void LoadFromStream(TStream& Stream) override;

private:
  void DecodeInto(const uint8_t* Data, size_t Size, int X, int Y, int W, int H);
};
