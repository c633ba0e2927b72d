#pragma once
// ZSoft PCX files and Word 5.x screen captures: monochrome, 16 colours in four
// planes, 256 colours and 24-bit colour in three planes, raw or run-length encoded.
#include "platform/graphics.h"

class TPCXGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPCXGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
};
