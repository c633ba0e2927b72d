#pragma once
#include "platform/graphics.h"

class TPCDGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPCDGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
