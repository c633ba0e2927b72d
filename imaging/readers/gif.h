#pragma once
// GIF 87a and 89a: the first image of the file, as an 8-bit palette bitmap.
#include "platform/graphics.h"

class TGIFGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TGIFGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
