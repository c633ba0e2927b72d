// Plays a metafile by its kind.
#include "app/metafile_player.h"

#include "platform/metafile.h"

// Picks the player by the metafile's kind; empty data gives no records and Complete false, without
// touching the painter.
TPlayResult PlayMetafile(QPainter& Painter, const TMetafile& Metafile, const QRectF& Target) {
  const auto& data = Metafile.Data();
  if (data.empty()) return {};
  return Metafile.Enhanced() ? PlayEnhancedMetafile(Painter, data.data(), data.size(), Target)
                             : PlayWindowsMetafile(Painter, data.data(), data.size(), Target);
}
