#pragma once
#include "platform/graphics.h"

class TGIFGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TGIFGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
