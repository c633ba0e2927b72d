#include "imaging/readers/ppm.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPPMGraphic, TBitmap)

void TPPMGraphic::LoadFromStream(TStream&) { throw Exception("TPPMGraphic: not built yet"); }
