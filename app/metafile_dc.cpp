#include "app/metafile_dc.h"

#include <QPaintEngine>
#include <algorithm>
#include <cmath>

namespace metafile {

namespace {

QPainter::CompositionMode RopMode(uint32_t Rop, bool& Supported) {
  Supported = true;
  switch (Rop) {
    case 0x008800C6: return QPainter::RasterOp_SourceAndDestination;  // SRCAND
    case 0x00EE0086: return QPainter::RasterOp_SourceOrDestination;   // SRCPAINT
    case 0x00660046: return QPainter::RasterOp_SourceXorDestination;  // SRCINVERT
    case 0x00330008: return QPainter::RasterOp_NotSource;             // NOTSRCCOPY
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// Past these many rows (a device that gives no size), a clip stays a path.
constexpr int64_t kMaxRegionRows = 1 << 16;
// Coordinates far off any device, where a 64th is still exact.
constexpr double kFar = 1 << 24;
// Past these many elements, a clip path cut by another is kept as pixels.
constexpr int kMaxClipPathElements = 1024;
// Holes kept for the clip before they go in.
constexpr size_t kMaxHoles = 1 << 16;

// The pixels of Device whose centres lie inside the polygons under Rule, as Qt
// fills a path without antialiasing (a pixel on a left or top edge is out, on a
// right or bottom edge in). Built a row at a time, its cost is that of the rows
// and the edges crossing them, where clipping to a path costs more with every
// path it meets. False when the polygons span more rows than is worth it.
bool PixelRegion(const QList<QPolygonF>& Polys, Qt::FillRule Rule, const QRect& Device, QRegion& Out) {
  struct TEdge {
    double X0, Y0, Y1, Dxdy;  // Y0 < Y1
    int Dir;                  // 1 downwards
    int First, Last;          // the rows it crosses
  };
  auto fix = [](double V) { return std::round(std::clamp(V, -kFar, kFar) * 64) / 64; };
  std::vector<TEdge> edges;
  int top = Device.bottom() + 1, bottom = Device.top() - 1;
  for (const QPolygonF& poly : Polys) {
    const qsizetype n = poly.size();
    for (qsizetype i = 0; i < n; ++i) {
      QPointF a = poly[i], b = poly[(i + 1) % n];
      // Nothing can be said of a figure with a point at no place.
      if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) || !std::isfinite(b.y())) {
        Out = QRegion();
        return true;
      }
      double ax = fix(a.x()), ay = fix(a.y()), bx = fix(b.x()), by = fix(b.y());
      int dir = 1;
      if (ay == by) continue;
      if (ay > by) {
        std::swap(ax, bx);
        std::swap(ay, by);
        dir = -1;
      }
      // Rows whose centre lies in (Y0, Y1].
      const int first = std::max(static_cast<int>(std::floor(ay + 0.5)), Device.top());
      const int last = std::min(static_cast<int>(std::floor(by + 0.5)) - 1, Device.bottom());
      if (first > last) continue;
      edges.push_back({ax, ay, by, (bx - ax) / (by - ay), dir, first, last});
      top = std::min(top, first);
      bottom = std::max(bottom, last);
    }
  }
  Out = QRegion();
  if (edges.empty()) return true;
  if (static_cast<int64_t>(bottom) - top >= kMaxRegionRows) return false;
  std::sort(edges.begin(), edges.end(), [](const TEdge& A, const TEdge& B) { return A.First < B.First; });
  std::vector<QRect> rects;
  std::vector<size_t> active;
  std::vector<std::pair<double, int>> xs;
  std::vector<std::pair<int, int>> spans, previous;
  size_t next = 0;
  int bandTop = top;
  auto flush = [&](int Row) {
    // The rows from bandTop to Row - 1 have the spans of previous.
    for (auto [l, r] : previous) rects.emplace_back(QPoint(l, bandTop), QPoint(r, Row - 1));
  };
  for (int y = top; y <= bottom; ++y) {
    while (next < edges.size() && edges[next].First == y) active.push_back(next++);
    const double yc = y + 0.5;
    xs.clear();
    size_t keep = 0;
    for (size_t k : active) {
      const TEdge& e = edges[k];
      if (e.Last < y) continue;
      active[keep++] = k;
      const double x = e.X0 + (yc - e.Y0) * e.Dxdy;
      xs.emplace_back(x, e.Dir);
    }
    active.resize(keep);
    std::sort(xs.begin(), xs.end());
    spans.clear();
    int winding = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      winding += xs[i].second;
      const bool inside = Rule == Qt::WindingFill ? winding != 0 : ((i + 1) & 1) != 0;
      if (!inside) continue;
      // Pixels whose centre lies in (Xa, Xb].
      const int l = std::max(static_cast<int>(std::floor(xs[i].first + 0.5)), Device.left());
      const int r = std::min(static_cast<int>(std::floor(xs[i + 1].first + 0.5)) - 1, Device.right());
      if (l > r) continue;
      if (!spans.empty() && l <= spans.back().second + 1) spans.back().second = std::max(spans.back().second, r);
      else spans.emplace_back(l, r);
    }
    if (spans != previous) {
      flush(y);
      previous.swap(spans);
      bandTop = y;
    }
  }
  flush(bottom + 1);
  if (!rects.empty()) Out.setRects(rects.data(), static_cast<int>(rects.size()));
  return true;
}

}  // namespace

TPlayer::TPlayer(QPainter& Painter) : FPainter(Painter), FBase(Painter.transform()) {
  const QPaintDevice* device = Painter.device();
  if (device && device->width() > 0 && device->height() > 0) FDevice = QRect(0, 0, device->width(), device->height());
  FPainter.save();
  FPainter.setRenderHint(QPainter::Antialiasing, false);
}

// The saved device contexts are ours alone: the painter was saved once.
TPlayer::~TPlayer() { FPainter.restore(); }

void TPlayer::Apply(bool Stroke, bool Fill) {
  if (!FHoles.empty()) ApplyClip();
  const QTransform full = Full();
  if (!FApplied || full != FAppliedTransform) {
    FPainter.setTransform(full);
    FAppliedTransform = full;
  }
  const QPen pen = Stroke ? S.Pen : QPen(Qt::NoPen);
  QBrush brush = Fill ? S.Brush : QBrush(Qt::NoBrush);
  if (brush.style() != Qt::NoBrush && brush.style() != Qt::SolidPattern) {
    // Hatches and patterns stay in device pixels, as on a screen.
    bool invertible = false;
    QTransform inv = full.inverted(&invertible);
    if (invertible) brush.setTransform(QTransform(inv.m11(), inv.m12(), inv.m21(), inv.m22(), 0, 0));
  }
  if (!FApplied || pen != FAppliedPen) {
    FPainter.setPen(pen);
    FAppliedPen = pen;
  }
  if (!FApplied || brush != FAppliedBrush) {
    FPainter.setBrush(brush);
    FAppliedBrush = brush;
  }
  FApplied = true;
}

void TPlayer::Draw(const QPainterPath& Path, bool Stroke, bool Fill, bool Continue) {
  if (FInPath) {
    if (Continue) FPath.connectPath(Path);
    else FPath.addPath(Path);
    return;
  }
  if (Fill && S.Brush.style() != Qt::NoBrush && S.Brush.style() != Qt::SolidPattern &&
      S.Brush.style() != Qt::TexturePattern && S.BkOpaque) {
    // A hatched brush paints its background first when the mode is opaque.
    Touched();
    FPainter.setTransform(Full());
    FPainter.setPen(Qt::NoPen);
    FPainter.setBrush(S.BkColor);
    FPainter.drawPath(Path);
  }
  Apply(Stroke, Fill);
  FPainter.drawPath(Path);
}

bool TPlayer::Direct() const {
  const Qt::BrushStyle b = S.Brush.style();
  return !FInPath && (b == Qt::NoBrush || b == Qt::SolidPattern || b == Qt::TexturePattern || !S.BkOpaque);
}

void TPlayer::Rectangle(const QRectF& R) {
  if (Direct()) {
    Apply(true, true);
    FPainter.drawRect(R);
    return;
  }
  QPainterPath p;
  p.addRect(R);
  p.setFillRule(S.FillRule);
  Draw(p, true, true);
}

void TPlayer::RoundRect(const QRectF& R, double W, double H) {
  QPainterPath p;
  p.addRoundedRect(R, std::fabs(W) / 2, std::fabs(H) / 2);
  Draw(p, true, true);
}

void TPlayer::Ellipse(const QRectF& R) {
  if (Direct()) {
    Apply(true, true);
    FPainter.drawEllipse(R);
    return;
  }
  QPainterPath p;
  p.addEllipse(R);
  Draw(p, true, true);
}

double TPlayer::AngleOf(const QRectF& R, QPointF P) const {
  const double rx = R.width() / 2, ry = R.height() / 2;
  if (rx <= 0 || ry <= 0) return 0;
  const QPointF c = R.center();
  return std::atan2(-(P.y() - c.y()) / ry, (P.x() - c.x()) / rx) * 180.0 / M_PI;
}

void TPlayer::ArcShape(const QRectF& R, QPointF Start, QPointF End, int Kind) {
  if (R.isEmpty()) return;
  double a0 = AngleOf(R, Start), a1 = AngleOf(R, End);
  double sweep = a1 - a0;
  bool clockwise = S.Clockwise;
  // Windows draws counter-clockwise in logical space; a flipped page reverses it on screen.
  if (PageToTarget().determinant() < 0) clockwise = !clockwise;
  if (!clockwise) {
    while (sweep <= 0) sweep += 360;
  } else {
    while (sweep >= 0) sweep -= 360;
  }
  QPainterPath p;
  if (Kind == 2) {
    p.moveTo(R.center());
    p.arcTo(R, a0, sweep);
    p.closeSubpath();
  } else {
    p.arcMoveTo(R, a0);
    p.arcTo(R, a0, sweep);
    if (Kind == 1) p.closeSubpath();
  }
  Draw(p, true, Kind != 0);
}

void TPlayer::Poly(const std::vector<QPointF>& Pts, bool Closed) {
  if (Pts.empty()) return;
  if (Direct()) {
    Apply(true, Closed);
    if (Closed) FPainter.drawPolygon(Pts.data(), static_cast<int>(Pts.size()), S.FillRule);
    else FPainter.drawPolyline(Pts.data(), static_cast<int>(Pts.size()));
    return;
  }
  QPainterPath p;
  p.setFillRule(S.FillRule);
  p.addPolygon(QPolygonF(QList<QPointF>(Pts.begin(), Pts.end())));
  if (Closed) p.closeSubpath();
  Draw(p, true, Closed);
}

void TPlayer::PolyPoly(const std::vector<std::vector<QPointF>>& Polys, bool Closed) {
  QPainterPath p;
  p.setFillRule(S.FillRule);
  for (const auto& pts : Polys) {
    if (pts.empty()) continue;
    p.addPolygon(QPolygonF(QList<QPointF>(pts.begin(), pts.end())));
    if (Closed) p.closeSubpath();
  }
  Draw(p, true, Closed);
}

void TPlayer::Bezier(const std::vector<QPointF>& Pts, bool FromCurrent) {
  QPainterPath p;
  size_t i = 0;
  if (FromCurrent) {
    p.moveTo(S.Current);
  } else {
    if (Pts.empty()) return;
    p.moveTo(Pts[0]);
    i = 1;
  }
  for (; i + 2 < Pts.size(); i += 3) p.cubicTo(Pts[i], Pts[i + 1], Pts[i + 2]);
  if (FromCurrent && !Pts.empty()) S.Current = p.currentPosition();
  Draw(p, true, false, FromCurrent);
}

void TPlayer::LineTo(QPointF P) {
  const QPointF from = S.Current;
  S.Current = P;
  if (FInPath) {
    FPath.lineTo(P);
    return;
  }
  Apply(true, false);
  FPainter.drawLine(from, P);
}

void TPlayer::MoveTo(QPointF P) {
  S.Current = P;
  if (FInPath) FPath.moveTo(P);
}

void TPlayer::PolylineTo(const std::vector<QPointF>& Pts) {
  QPainterPath p;
  p.moveTo(S.Current);
  for (const auto& pt : Pts) p.lineTo(pt);
  if (!Pts.empty()) S.Current = Pts.back();
  if (FInPath) {
    for (const auto& pt : Pts) FPath.lineTo(pt);
    return;
  }
  Draw(p, true, false);
}

void TPlayer::BeginPath() {
  FInPath = true;
  FPath = QPainterPath();
  FPath.moveTo(S.Current);
}

void TPlayer::PaintPath(bool Stroke, bool Fill) {
  FInPath = false;
  QPainterPath p = FPath;
  p.setFillRule(S.FillRule);
  Draw(p, Stroke, Fill);
  FPath = QPainterPath();
}

void TPlayer::ClipPath() {
  FInPath = false;
  IntersectClip(Full().map(FPath));
  FPath = QPainterPath();
}

void TPlayer::IntersectClip(const QPainterPath& TargetPath) {
  TakeHoles();
  // Paths cut by paths grow with every cut, and so does the cost of the next:
  // past a size, what they leave is kept as pixels.
  if (S.HasClip && S.Clip.elementCount() + TargetPath.elementCount() > kMaxClipPathElements) {
    QRegion pixels, clip;
    if (PathRegion(TargetPath, pixels) && PathRegion(S.Clip, clip)) {
      S.HasClip = false;
      S.Clip = QPainterPath();
      IntersectClipRegion(pixels.intersected(clip));
      return;
    }
  }
  S.Clip = S.HasClip ? S.Clip.intersected(TargetPath) : TargetPath;
  S.HasClip = true;
  ApplyClip();
}

bool TPlayer::PathRegion(const QPainterPath& TargetPath, QRegion& Pixels) const {
  return PixelRegion(TargetPath.toSubpathPolygons(), TargetPath.fillRule(), FDevice, Pixels);
}

void TPlayer::ClipRects(const QList<QPolygonF>& Rects) {
  QRegion pixels;
  if (PixelRegion(Rects, Qt::WindingFill, FDevice, pixels)) {
    IntersectClipRegion(pixels);
    return;
  }
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const QPolygonF& r : Rects) {
    path.addPolygon(r);
    path.closeSubpath();
  }
  IntersectClip(path);
}

void TPlayer::IntersectClipRegion(const QRegion& Pixels) {
  TakeHoles();
  S.ClipRegion = S.HasClipRegion ? S.ClipRegion.intersected(Pixels) : Pixels;
  S.HasClipRegion = true;
  ApplyClip();
}

bool TPlayer::TargetRegion(const QTransform& T, const QRectF& R, QRegion& Pixels) const {
  QRect rect;
  if (TargetRect(T, R, rect)) {
    Pixels = QRegion(rect);
    return true;
  }
  return PixelRegion({T.map(QPolygonF(R))}, Qt::OddEvenFill, FDevice, Pixels);
}

bool TPlayer::TargetRect(const QTransform& T, const QRectF& R, QRect& Pixels) const {
  if (T.type() > QTransform::TxScale) return false;
  const QRectF r = T.mapRect(R);
  if (!std::isfinite(r.left()) || !std::isfinite(r.right()) || !std::isfinite(r.top()) || !std::isfinite(r.bottom()))
    return false;
  // A pixel is inside when its centre is, as Qt fills the rectangle at its
  // precision of a 64th; only what lies on the device can show.
  auto edge = [](double V) {
    return static_cast<int>(std::floor(std::round(std::clamp(V, -kFar, kFar) * 64) / 64 + 0.5));
  };
  Pixels = QRect(QPoint(edge(r.left()), edge(r.top())), QPoint(edge(r.right()) - 1, edge(r.bottom()) - 1)) & FDevice;
  return true;
}

void TPlayer::IntersectClipRect(const QRectF& R) {
  QRegion pixels;
  if (TargetRegion(Full(), R, pixels)) {
    IntersectClipRegion(pixels);
    return;
  }
  QPainterPath p;
  p.addRect(R);
  IntersectClip(Full().map(p));
}

void TPlayer::ExcludeClipRect(const QRectF& R) {
  const QTransform full = Full();
  QRect pixels;
  if (TargetRect(full, R, pixels)) {
    if (!pixels.isEmpty()) FHoles.push_back(QPolygonF(QRectF(pixels)));
  } else {
    const QPolygonF mapped = full.map(QPolygonF(R));
    const QRectF box = mapped.boundingRect();
    if (!std::isfinite(box.left()) || !std::isfinite(box.right()) || !std::isfinite(box.top()) ||
        !std::isfinite(box.bottom()))
      return;  // a hole at no place
    if (std::min<double>(box.bottom(), FDevice.bottom() + 1) - std::max<double>(box.top(), FDevice.top()) >=
        kMaxRegionRows) {
      TakeHoles();
      QPainterPath p;
      p.addPolygon(mapped);
      p.closeSubpath();
      if (!S.HasClip) {
        QPainterPath all;
        all.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
        S.Clip = all;
      }
      S.Clip = S.Clip.subtracted(p);
      S.HasClip = true;
      ApplyClip();
      return;
    }
    // Holes are joined by their winding: each must turn the same way, whatever
    // way the world mirrors it, or two that overlap would cancel.
    double area = 0;
    for (qsizetype i = 0, n = mapped.size(); i < n; ++i) {
      const QPointF& a = mapped[i];
      const QPointF& b = mapped[(i + 1) % n];
      area += a.x() * b.y() - b.x() * a.y();
    }
    FHoles.push_back(area < 0 ? QPolygonF(QList<QPointF>(mapped.rbegin(), mapped.rend())) : mapped);
  }
  // Taken out one by one, every hole would cost as much as the region it leaves.
  if (static_cast<size_t>(FHoles.size()) >= kMaxHoles) TakeHoles();
}

void TPlayer::TakeHoles() {
  if (FHoles.empty()) return;
  // The clip is the region within the path: what leaves the one leaves both.
  if (!S.HasClipRegion) S.ClipRegion = QRegion(FDevice);
  S.HasClipRegion = true;
  QRegion holes;
  if (PixelRegion(FHoles, Qt::WindingFill, FDevice, holes)) {
    S.ClipRegion = S.ClipRegion.subtracted(holes);
  } else {
    for (const QPolygonF& h : FHoles)
      if (PixelRegion({h}, Qt::OddEvenFill, FDevice, holes)) S.ClipRegion = S.ClipRegion.subtracted(holes);
  }
  FHoles.clear();
}

void TPlayer::ResetClip() {
  FHoles.clear();
  S.HasClip = S.HasClipRegion = false;
  S.Clip = QPainterPath();
  S.ClipRegion = QRegion();
  ApplyClip();
}

void TPlayer::ApplyClip() {
  TakeHoles();
  Touched();
  FPainter.setTransform(QTransform());
  if (S.HasClipRegion) FPainter.setClipRegion(S.ClipRegion);
  if (S.HasClip) FPainter.setClipPath(S.Clip, S.HasClipRegion ? Qt::IntersectClip : Qt::ReplaceClip);
  if (!S.HasClip && !S.HasClipRegion) FPainter.setClipping(false);
}

void TPlayer::SaveDC() {
  TakeHoles();
  FStack.push_back(S);
  if (FStack.size() > 4096) throw TBadRecord{};
}

void TPlayer::RestoreDC(int N) {
  size_t target;
  if (N < 0) {
    if (static_cast<size_t>(-static_cast<int64_t>(N)) > FStack.size()) return;
    target = FStack.size() - static_cast<size_t>(-static_cast<int64_t>(N));
  } else {
    if (N == 0 || static_cast<size_t>(N) > FStack.size()) return;
    target = static_cast<size_t>(N) - 1;
  }
  FHoles.clear();
  S = FStack[target];
  FStack.resize(target);
  ApplyClip();
}

void TPlayer::Image(const QRectF& Dest, const QImage& Img, const QRectF& Src, uint32_t Rop) {
  if (Img.isNull() || Dest.isEmpty()) return;
  Touched();
  FPainter.setTransform(Full());
  bool supported;
  QPainter::CompositionMode mode = RopMode(Rop, supported);
  const bool rops = FPainter.paintEngine() && FPainter.paintEngine()->hasFeature(QPaintEngine::RasterOpModes);
  if (mode != QPainter::CompositionMode_SourceOver && rops) FPainter.setCompositionMode(mode);
  FPainter.drawImage(Dest, Img, Src);
  FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TPlayer::PatBlt(const QRectF& Dest, uint32_t Rop) {
  Touched();
  FPainter.setTransform(Full());
  switch (Rop) {
    case 0x00000042: FPainter.fillRect(Dest, Qt::black); break;  // BLACKNESS
    case 0x00FF0062: FPainter.fillRect(Dest, Qt::white); break;  // WHITENESS
    case 0x00AA0029: break;                                      // the destination as it is
    default:
      if (S.Brush.style() != Qt::NoBrush) FPainter.fillRect(Dest, S.Brush);
      break;
  }
}

}  // namespace metafile
