#include "imaging/readers/pcd.h"

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPCDGraphic, TBitmap)

void TPCDGraphic::LoadFromStream(TStream&) { throw Exception("TPCDGraphic: not built yet"); }
