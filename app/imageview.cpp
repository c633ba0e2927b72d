/*
 * Paints the picture control from a converted copy held in FCache, with FCacheArea telling which
 * part of the picture it covers. PictureChanged starts a new generation and empties the copy. On a
 * paint, PaintGraphic plays a metafile directly, draws from the whole conversion CacheWhole made,
 * or leaves a large bitmap to PaintBitmapPart. An exception stops painting for that generation and
 * is reported later from the event loop.
 */
#include "app/imageview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <vector>

#include "app/forms.h"
#include "app/icon_image.h"
#include "app/metafile_player.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/metafile.h"

QImage BitmapToQImage(const TBitmap& Bitmap, const QRect& Area) {
  QRect area = Area & QRect(0, 0, Bitmap.Width(), Bitmap.Height());
  if (area.isEmpty()) return QImage();
  QImage image(area.size(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  const int x0 = area.x(), w = area.width();
  const int bpp = Bitmap.BitsPerPixel();
  std::vector<uint8_t> r, g, b;
  if (bpp != 24 && bpp != 32) r.resize(size_t(w)), g.resize(size_t(w)), b.resize(size_t(w));
  for (int y = area.top(); y <= area.bottom(); ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y - area.top()));
    if (bpp == 24 || bpp == 32) {
      const int step = bpp / 8;
      // These depths are read straight from the row, stored blue, green, red: at 24 bits, x0 = 100
      // starts 300 bytes in.
      const uint8_t* p = Bitmap.ScanLine(y) + int64_t(step) * x0;
      for (int i = 0; i < w; ++i, p += step) out[i] = qRgb(p[2], p[1], p[0]);
    } else {
      Bitmap.Canvas().ReadRowRGB(y, x0, w, r.data(), g.data(), b.data());
      for (int i = 0; i < w; ++i) out[i] = qRgb(r[size_t(i)], g[size_t(i)], b[size_t(i)]);
    }
  }
  return image;
}

// Static, so a replacement serves every view; a null one draws nothing.
std::function<void(QPainter&, const TMetafile&, const QRect&)> TImageView::MetafilePainter =
    [](QPainter& Painter, const TMetafile& Metafile, const QRect& Frame) {
      PlayMetafile(Painter, Metafile, QRectF(Frame));
    };

TImageView::TImageView(QWidget* Parent, TImage& Image) : QWidget(Parent), FImage(Image) {
  setObjectName(QStringLiteral("Image1"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  PictureChanged();
}

// At 4 bytes a pixel this is exactly 2048 x 2048; one more row and the bitmap is drawn by parts.
int64_t TImageView::WholeConversionBytes = int64_t(16) << 20;
int TImageView::PartMargin = 256;

void TImageView::PictureChanged() {
  // The constructor comes through here too, so the first picture is generation 2 and cannot match
  // the initial 0 of the cached and failed generations.
  ++FGeneration;
  FCache = QImage();
  FCacheArea = QRect();
  FCacheWhole = false;
  setGeometry(FImage.Left, FImage.Top, FImage.Width, FImage.Height);
  update();
}

// Converts the current picture once when it is small enough; false when it has
// to be drawn part by part.
bool TImageView::CacheWhole(const TGraphic& Graphic) {
  // Each generation is tried once, even if it fails. FCacheWhole is returned rather than a test of
  // FCache, which may by now hold a part made by PaintBitmapPart.
  if (FCacheGeneration == FGeneration) return FCacheWhole;
  FCacheGeneration = FGeneration;
  FCache = QImage();
  FCacheArea = QRect();
  FCacheWhole = false;
  if (auto* bitmap = dynamic_cast<const TBitmap*>(&Graphic)) {
    const QRect frame(0, 0, bitmap->Width(), bitmap->Height());
    if (int64_t(frame.width()) * frame.height() * 4 <= WholeConversionBytes) FCache = BitmapToQImage(*bitmap, frame);
  } else if (auto* icon = dynamic_cast<const TIcon*>(&Graphic)) {
    const auto& data = icon->Data();
    // Three attempts in order: our decoder, Qt's ICO reader, then the icon assigned to a bitmap,
    // which comes out opaque.
    FCache = FirstIconImage(*icon);
    if (FCache.isNull() &&
        !FCache.loadFromData(data.data(), static_cast<int>(std::min<size_t>(data.size(), INT32_MAX)), "ICO")) {
      TBitmap decoded;
      if (icon->AssignTo(decoded) && !decoded.Empty())
        FCache = BitmapToQImage(decoded, QRect(0, 0, decoded.Width(), decoded.Height()));
    }
  }
  FCacheWhole = !FCache.isNull();
  if (FCacheWhole) FCacheArea = FCache.rect();
  return FCacheWhole;
}

// Draws Exposed from the converted part, converting first what shows now and a
// margin around it when the part kept does not cover Exposed.
void TImageView::PaintBitmapPart(QPainter& Painter, const TBitmap& Bitmap, const QRect& Exposed) {
  const QRect frame(0, 0, Bitmap.Width(), Bitmap.Height());
  const QRect wanted = Exposed & frame;
  if (wanted.isEmpty()) return;
  if (FCache.isNull() || !FCacheArea.contains(wanted)) {
    const int m = PartMargin;
    // The whole visible region is included, so a narrow exposed strip does not cause one
    // conversion per strip. With 1000 to 1399 showing across, columns 744 to 1655 are converted,
    // as far as the picture reaches.
    QRect area = (wanted | visibleRegion().boundingRect()).adjusted(-m, -m, m, m) & frame;
    FCache = QImage();  // the old part goes before the new one is made
    FCache = BitmapToQImage(Bitmap, area);
    FCacheArea = area;
    if (FCache.isNull()) {
      // No room for the margin: only what is exposed, this once.
      FCacheArea = QRect();
      QImage piece = BitmapToQImage(Bitmap, wanted);
      if (!piece.isNull()) Painter.drawImage(wanted.topLeft(), piece);
      return;
    }
  }
  // The source is relative to the kept part: picture column 1000 is column 256 of a part that
  // starts at 744.
  Painter.drawImage(wanted.topLeft(), FCache, wanted.translated(-FCacheArea.topLeft()));
}

void TImageView::PaintGraphic(QPainter& Painter, const QRect& Exposed) {
  TGraphic* graphic = FImage.Picture().Graphic();
  if (!graphic || graphic->Empty()) return;
  QRect frame(0, 0, graphic->Width(), graphic->Height());
  if (auto* metafile = dynamic_cast<TMetafile*>(graphic)) {
    if (MetafilePainter) MetafilePainter(Painter, *metafile, frame);
    return;
  }
  if (CacheWhole(*graphic)) {
    QRect source = Exposed & FCache.rect();
    if (!source.isEmpty()) Painter.drawImage(source.topLeft(), FCache, source);
    return;
  }
  // Also reached by a small bitmap whose whole conversion failed. An icon that could not be
  // decoded draws nothing.
  if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) PaintBitmapPart(Painter, *bitmap, Exposed);
}

void TImageView::paintEvent(QPaintEvent* Event) {
  const uint64_t generation = FGeneration;
  if (FFailedGeneration != generation) {
    try {
      QPainter painter(this);
      PaintGraphic(painter, Event->rect());
    } catch (const std::exception& e) {
      // Once per picture: a box shown from inside a paint would be painted over
      // and raised again at every repaint.
      FFailedGeneration = generation;
      QPointer<TImageView> self(this);
      // The text is copied because the exception is gone by the time the timer fires.
      std::string text = dynamic_cast<const std::bad_alloc*>(&e) ? "Mémoire insuffisante" : e.what();
      // With the view as context, the call is dropped if the view is destroyed first.
      QTimer::singleShot(0, this, [text] { Guarded([&] { throw Exception(text); }); });
    }
  }
  // Called even when the paint failed or was skipped, so it does not prove that the picture was
  // drawn.
  if (OnPainted) OnPainted(generation);
}
