#include "imaging/readers/tiff.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TTIFFGraphic, TBitmap)

void TTIFFGraphic::LoadFromStream(TStream&) { throw Exception("TTIFFGraphic: not built yet"); }
