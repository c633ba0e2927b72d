#include "imaging/readers/pcx.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPCXGraphic, TBitmap)

void TPCXGraphic::LoadFromStream(TStream&) { throw Exception("TPCXGraphic: not built yet"); }
