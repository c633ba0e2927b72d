#pragma once
#include "platform/graphics.h"

class TPCXGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPCXGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
