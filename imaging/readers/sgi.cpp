#include "imaging/readers/sgi.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TSGIGraphic, TBitmap)

void TSGIGraphic::LoadFromStream(TStream&) { throw Exception("TSGIGraphic: not built yet"); }
