#pragma once
#include "platform/graphics.h"

class TTIFFGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TTIFFGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
