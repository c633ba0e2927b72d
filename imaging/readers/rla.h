#pragma once
#include "platform/graphics.h"

class TRLAGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TRLAGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
