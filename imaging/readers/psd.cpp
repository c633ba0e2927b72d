#include "imaging/readers/psd.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPSDGraphic, TBitmap)

void TPSDGraphic::LoadFromStream(TStream&) { throw Exception("TPSDGraphic: not built yet"); }
