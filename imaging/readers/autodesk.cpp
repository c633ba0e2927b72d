#include "imaging/readers/autodesk.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TAutodeskGraphic, TBitmap)

void TAutodeskGraphic::LoadFromStream(TStream&) { throw Exception("TAutodeskGraphic: not built yet"); }
