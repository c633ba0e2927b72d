/*
 * Loads old-style Animator pictures as 8-bit palette bitmaps, throwing on another signature.
 */
#pragma once
#include "platform/graphics.h"

class TAutodeskGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TAutodeskGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
