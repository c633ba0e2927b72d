#pragma once
#include "platform/graphics.h"

class TTargaGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TTargaGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
