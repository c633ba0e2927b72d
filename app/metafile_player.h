#pragma once
// Our player of Windows metafile records (EMF and WMF, placeable or not) over
// QPainter. The picture's frame is mapped onto Target.
//
// Unknown records are skipped by their length. A malformed record (a length past
// the end, an object index outside the table, a count larger than the record)
// ends the drawing there; nothing is read outside the data and nothing is thrown.
#include <QPainter>
#include <QRectF>
#include <cstddef>
#include <cstdint>

class TMetafile;

struct TPlayResult {
  int Records = 0;        // records played
  bool Complete = false;  // reached the end record without a malformed one
};

TPlayResult PlayMetafile(QPainter& Painter, const TMetafile& Metafile, const QRectF& Target);
TPlayResult PlayEnhancedMetafile(QPainter& Painter, const uint8_t* Data, size_t Size, const QRectF& Target);
TPlayResult PlayWindowsMetafile(QPainter& Painter, const uint8_t* Data, size_t Size, const QRectF& Target);
