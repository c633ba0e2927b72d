#pragma once
// The widget that draws the picture control: the picture unscaled from the
// control's top-left corner. A small picture is converted once and kept; a large
// one only where it shows, with a margin, so the window holds little more than
// the picture itself.
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "platform/image.h"

class TBitmap;
class TMetafile;

// Pixels of Area of a bitmap as 32-bit RGB, palette resolved, whole rows at a time.
// Null when the image cannot be allocated.
QImage BitmapToQImage(const TBitmap& Bitmap, const QRect& Area);

class TImageView : public QWidget {
public:
  TImageView(QWidget* Parent, TImage& Image);

  // Follows the control's position and size and drops the converted picture.
  void PictureChanged();
  // Counts picture changes, so a paint can tell which picture it drew.
  uint64_t Generation() const { return FGeneration; }

  // Draws a metafile picture into Frame; the default draws its empty frame.
  static std::function<void(QPainter& Painter, const TMetafile& Metafile, const QRect& Frame)> MetafilePainter;
  // Called after each paint with the generation drawn.
  std::function<void(uint64_t Generation)> OnPainted;

  // Bitmaps whose converted pixels take at most this many bytes are converted
  // whole and kept; larger ones part by part.
  static int64_t WholeConversionBytes;
  // Pixels converted around what shows, on every side, so a scroll by less than
  // this draws from what is kept.
  static int PartMargin;
  // The part of the picture held converted now (empty for none).
  QRect ConvertedArea() const { return FCache.isNull() ? QRect() : FCacheArea; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  void PaintGraphic(QPainter& Painter, const QRect& Exposed);
  bool CacheWhole(const TGraphic& Graphic);
  void PaintBitmapPart(QPainter& Painter, const TBitmap& Bitmap, const QRect& Exposed);

  TImage& FImage;
  uint64_t FGeneration = 1;
  uint64_t FCacheGeneration = 0;
  uint64_t FFailedGeneration = 0;
  QImage FCache;
  QRect FCacheArea;  // where FCache's pixels sit in the picture
  bool FCacheWhole = false;
};
