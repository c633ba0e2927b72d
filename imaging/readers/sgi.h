#pragma once
#include "platform/graphics.h"

class TSGIGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TSGIGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
