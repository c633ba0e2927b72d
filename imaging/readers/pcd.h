#pragma once
// Kodak Photo-CD image packs: one of the three uncompressed base resolutions,
// luma plus 2 x 2 subsampled chroma, converted to a 24-bit bitmap.
#include <cstdint>

#include "platform/graphics.h"

class TPCDGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPCDGraphic)
public:
  TPCDGraphic();
  // Decodes the image pack that begins at the stream's position; every offset is
  // taken from there. Saving is the bitmap's own (a Windows bitmap).
  void LoadFromStream(TStream& Stream) override;

  int64_t StartPosition = 0;
  // 0: 192 x 128, 1: 384 x 256, 2: 768 x 512.
  uint8_t ResolutionLevel = 2;
};
