// Temporary: the icon, metafile, JPEG and BMP codecs are being written.
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/jpeg.h"
#include "platform/metafile.h"
#include "platform/picture.h"

// Gives icons and metafiles their stream and assignment operations without any decoding: loading
// throws EInvalidGraphic and leaves the stream unread, saving writes the bytes of FData unchanged,
// and Assign defers to TGraphic.
CORVANE_GRAPHIC_CLASS(TIcon, TGraphic)
CORVANE_GRAPHIC_CLASS(TMetafile, TGraphic)

void TIcon::LoadFromStream(TStream&) { throw EInvalidGraphic(msg::InvalidIcon); }
void TIcon::SaveToStream(TStream& s) { s.WriteBuffer(FData.data(), int64_t(FData.size())); }
void TIcon::Assign(const TGraphic& g) { TGraphic::Assign(g); }
// Reports that no conversion took place; the target is left untouched.
bool TIcon::AssignTo(TGraphic&) const { return false; }
void TMetafile::LoadFromStream(TStream&) { throw EInvalidGraphic(msg::InvalidMetafile); }
void TMetafile::SaveToStream(TStream& s) { s.WriteBuffer(FData.data(), int64_t(FData.size())); }
void TMetafile::Assign(const TGraphic& g) { TGraphic::Assign(g); }
