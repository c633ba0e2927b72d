#include "imaging/readers/targa.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TTargaGraphic, TBitmap)

void TTargaGraphic::LoadFromStream(TStream&) { throw Exception("TTargaGraphic: not built yet"); }
