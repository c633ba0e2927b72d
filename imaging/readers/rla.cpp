#include "imaging/readers/rla.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TRLAGraphic, TBitmap)

void TRLAGraphic::LoadFromStream(TStream&) { throw Exception("TRLAGraphic: not built yet"); }
