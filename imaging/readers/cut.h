#pragma once
#include "platform/graphics.h"

class TCUTGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TCUTGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
