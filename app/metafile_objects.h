#pragma once
// What a metafile's object table holds (pens, brushes, fonts) and how record
// fields become Qt's pens, brushes and images.
#include <QBrush>
#include <QImage>
#include <QPen>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/metafile_record.h"

namespace metafile {

struct TFontSpec {
  int Height = 0;
  int Width = 0;
  int Escapement = 0;
  int Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  QString Face;
};

struct TObject {
  enum TKind { kEmpty, kPen, kBrush, kFont, kOther } Kind = kEmpty;
  QPen Pen;
  QBrush Brush;
  TFontSpec Font;
};

// Width 0 or less: one device pixel, whatever the scale.
QPen MakePen(uint32_t Style, double Width, const QColor& Colour);
QBrush MakeBrush(uint32_t Style, const QColor& Colour, uint32_t Hatch);

// The size of a DIB's header and colour table at Offset, so the bits can be found
// after it; nothing when they do not fit in the record.
std::optional<size_t> DibHeaderBytes(const TRecord& R, size_t Offset);

// Decodes a DIB (header and colours, then bits) with our bitmap codec; a null
// image when it is refused.
QImage DibToImage(const uint8_t* Info, size_t InfoSize, const uint8_t* Bits, size_t BitsSize);

}  // namespace metafile
