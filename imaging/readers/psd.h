#pragma once
// Photoshop files: the flattened composite image, raw or PackBits rows.
#include <cstdint>

#include "platform/graphics.h"

class TPSDGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPSDGraphic)
public:
  void LoadFromStream(TStream& Stream) override;

  // Colour mode data of an indexed file: 256 reds, 256 greens, 256 blues.
  uint8_t IndexedPalette[768] = {};

private:
  void BuildPalette(uint8_t BitsPerSample, int ColourMode);
};
