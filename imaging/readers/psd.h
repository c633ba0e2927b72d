#pragma once
#include "platform/graphics.h"

class TPSDGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPSDGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
