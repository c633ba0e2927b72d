#pragma once
// What both players share: the device context and its stack, the path being
// recorded, the clip, and the drawing calls over QPainter in logical units.
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>
#include <cstdint>
#include <vector>

#include "app/metafile_objects.h"

namespace metafile {

enum : int {
  MM_TEXT = 1,
  MM_LOMETRIC,
  MM_HIMETRIC,
  MM_LOENGLISH,
  MM_HIENGLISH,
  MM_TWIPS,
  MM_ISOTROPIC,
  MM_ANISOTROPIC
};

struct TDCState {
  int MapMode = MM_TEXT;
  QPointF WindowOrg{0, 0}, ViewportOrg{0, 0};
  QSizeF WindowExt{1, 1}, ViewportExt{1, 1};
  QTransform World;
  QPen Pen{QBrush(Qt::black), 0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin};
  QBrush Brush{Qt::white, Qt::SolidPattern};
  TFontSpec Font;
  QColor TextColor{Qt::black};
  QColor BkColor{Qt::white};
  bool BkOpaque = true;
  uint32_t TextAlign = 0;
  Qt::FillRule FillRule = Qt::OddEvenFill;
  QPointF Current{0, 0};
  bool Clockwise = false;
  // The clip, in target coordinates: ClipRegion where HasClipRegion, within Clip
  // where HasClip. Rectangles and regions go to the region, banded as GDI keeps
  // them, as do paths cut by paths past a size: taken out of a path, each would
  // make it longer and the next one dearer.
  bool HasClip = false;
  QPainterPath Clip;
  bool HasClipRegion = false;
  QRegion ClipRegion;
};

class TPlayer {
public:
  explicit TPlayer(QPainter& Painter);
  virtual ~TPlayer();

protected:
  // Logical units to the painter's coordinates, without the world transform.
  virtual QTransform PageToTarget() const = 0;

  QTransform Full() const { return S.World * PageToTarget() * FBase; }

  void Apply(bool Stroke, bool Fill);
  // Something other than Apply changed the painter: set everything again next time.
  void Touched() {
    if (!FHoles.empty()) ApplyClip();
    FApplied = false;
  }

  // Continue: the path goes on from the current position (the "to" records)
  // instead of starting a figure of its own.
  void Draw(const QPainterPath& Path, bool Stroke, bool Fill, bool Continue = false);

  QRectF Box(double L, double T, double R, double B) const { return QRectF(QPointF(L, T), QPointF(R, B)).normalized(); }

  // Plain shapes go straight to the painter unless a path is being recorded.
  bool Direct() const;
  void Rectangle(const QRectF& R);
  void RoundRect(const QRectF& R, double W, double H);
  void Ellipse(const QRectF& R);
  double AngleOf(const QRectF& R, QPointF P) const;
  // Kind: 0 arc, 1 chord, 2 pie.
  void ArcShape(const QRectF& R, QPointF Start, QPointF End, int Kind);
  void Poly(const std::vector<QPointF>& Pts, bool Closed);
  void PolyPoly(const std::vector<std::vector<QPointF>>& Polys, bool Closed);
  // Béziers: Pts[0] is the start unless FromCurrent, then groups of three.
  void Bezier(const std::vector<QPointF>& Pts, bool FromCurrent);
  void LineTo(QPointF P);
  void MoveTo(QPointF P);
  void PolylineTo(const std::vector<QPointF>& Pts);

  void BeginPath();
  void EndPath() { FInPath = false; }
  void CloseFigure() {
    if (FInPath) FPath.closeSubpath();
  }
  void PaintPath(bool Stroke, bool Fill);
  void ClipPath();

  void IntersectClip(const QPainterPath& TargetPath);
  // The device pixels a path in target coordinates fills; false when too tall.
  bool PathRegion(const QPainterPath& TargetPath, QRegion& Pixels) const;
  void IntersectClipRegion(const QRegion& Pixels);
  // Intersects the clip with a region's rectangles, mapped to target coordinates.
  void ClipRects(const QList<QPolygonF>& Rects);
  // The pixels of R mapped by T, when T keeps it a rectangle along the axes.
  bool TargetRect(const QTransform& T, const QRectF& R, QRect& Pixels) const;
  // The pixels of R mapped by T, along the axes or not; false when too tall.
  bool TargetRegion(const QTransform& T, const QRectF& R, QRegion& Pixels) const;
  void IntersectClipRect(const QRectF& R);
  // Holes wait in FHoles and go into the clip together, before anything is
  // drawn or the clip is otherwise used.
  void ExcludeClipRect(const QRectF& R);
  void TakeHoles();
  void ResetClip();
  void ApplyClip();

  void SaveDC();
  void RestoreDC(int N);

  // Text at a logical point, upright whatever the page's orientation.
  void Text(QPointF Ref, const QString& Str, const std::vector<double>& Dx, bool UseCurrent);

  void Image(const QRectF& Dest, const QImage& Img, const QRectF& Src, uint32_t Rop);
  // Pattern and fill raster operations with no source bitmap.
  void PatBlt(const QRectF& Dest, uint32_t Rop);

  QPainter& FPainter;
  QTransform FBase;
  // The device's pixels, where clip regions are kept.
  QRect FDevice{-10000000, -10000000, 20000000, 20000000};
  TDCState S;
  std::vector<TDCState> FStack;
  bool FInPath = false;
  QPainterPath FPath;
  std::vector<TObject> FObjects;
  QList<QPolygonF> FHoles;      // in target coordinates, out of the clip
  std::vector<uint32_t> FFree;  // free slots of a WMF object table, lowest on top
  bool FApplied = false;
  QTransform FAppliedTransform;
  QPen FAppliedPen;
  QBrush FAppliedBrush;
};

}  // namespace metafile
