#include "imaging/readers/gif.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TGIFGraphic, TBitmap)

void TGIFGraphic::LoadFromStream(TStream&) { throw Exception("TGIFGraphic: not built yet"); }
