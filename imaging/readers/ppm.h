#pragma once
#include "platform/graphics.h"

class TPPMGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPPMGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
