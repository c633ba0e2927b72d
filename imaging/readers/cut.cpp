#include "imaging/readers/cut.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TCUTGraphic, TBitmap)

void TCUTGraphic::LoadFromStream(TStream&) { throw Exception("TCUTGraphic: not built yet"); }
