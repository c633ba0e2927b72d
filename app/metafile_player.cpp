#include "app/metafile_player.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "app/dib.h"
#include "app/imageview.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/metafile.h"
#include "platform/streams.h"

namespace {

// A malformed record: the drawing ends where it was found.
struct TBadRecord {};

// Bounded little-endian reads over one record.
class TRecord {
public:
  TRecord(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  size_t Size() const { return FSize; }
  const uint8_t* Data() const { return FData; }
  bool Has(size_t Offset, size_t Count) const { return Offset <= FSize && Count <= FSize - Offset; }
  void Need(size_t Offset, size_t Count) const {
    if (!Has(Offset, Count)) throw TBadRecord{};
  }
  uint8_t U8(size_t Offset) const {
    Need(Offset, 1);
    return FData[Offset];
  }
  uint16_t U16(size_t Offset) const {
    Need(Offset, 2);
    return static_cast<uint16_t>(FData[Offset] | (FData[Offset + 1] << 8));
  }
  int16_t I16(size_t Offset) const { return static_cast<int16_t>(U16(Offset)); }
  uint32_t U32(size_t Offset) const {
    Need(Offset, 4);
    return static_cast<uint32_t>(FData[Offset]) | (static_cast<uint32_t>(FData[Offset + 1]) << 8) |
           (static_cast<uint32_t>(FData[Offset + 2]) << 16) | (static_cast<uint32_t>(FData[Offset + 3]) << 24);
  }
  int32_t I32(size_t Offset) const { return static_cast<int32_t>(U32(Offset)); }
  float F32(size_t Offset) const {
    uint32_t bits = U32(Offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return std::isfinite(f) ? f : 0.0f;
  }
  QColor Color(size_t Offset) const {  // COLORREF: red in the low byte
    uint32_t c = U32(Offset);
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  }
  // Checks that Count items of ItemSize bytes fit from Offset on.
  void NeedArray(size_t Offset, uint64_t Count, size_t ItemSize) const {
    if (Offset > FSize || Count > (FSize - Offset) / ItemSize) throw TBadRecord{};
  }

private:
  const uint8_t* FData;
  size_t FSize;
};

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
  bool HasClip = false;
  QPainterPath Clip;  // in target coordinates
};

QPen MakePen(uint32_t Style, double Width, const QColor& Colour) {
  QPen pen(Colour);
  pen.setWidthF(Width <= 0 ? 0 : Width);  // 0: one device pixel, whatever the scale
  pen.setCosmetic(Width <= 0);
  switch (Style & 0x0F) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    case 5: pen.setStyle(Qt::NoPen); break;
    default: pen.setStyle(Qt::SolidLine); break;
  }
  switch (Style & 0x0F00) {
    case 0x0100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x0200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
  }
  switch (Style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
  }
  return pen;
}

QBrush MakeBrush(uint32_t Style, const QColor& Colour, uint32_t Hatch) {
  switch (Style) {
    case 1: return QBrush(Qt::NoBrush);  // BS_NULL
    case 2: {                            // BS_HATCHED
      static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                               Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      return QBrush(Colour, Hatch < 6 ? hatches[Hatch] : Qt::SolidPattern);
    }
    default: return QBrush(Colour, Qt::SolidPattern);
  }
}

// The size of a DIB's header and colour table, so the bits can be found after it.
std::optional<size_t> DibHeaderBytes(const TRecord& R, size_t Offset) {
  if (!R.Has(Offset, 4)) return std::nullopt;
  uint32_t h = R.U32(Offset);
  uint64_t entries = 0, extra = 0, entrySize = 4;
  if (h == 12) {
    if (!R.Has(Offset, 12)) return std::nullopt;
    uint16_t bpp = R.U16(Offset + 10);
    entries = bpp <= 8 ? (1u << bpp) : 0;
    entrySize = 3;
  } else if (h >= 16 && h <= 124) {
    if (!R.Has(Offset, 36)) return std::nullopt;
    uint16_t bpp = R.U16(Offset + 14);
    uint32_t compression = R.U32(Offset + 16);
    uint32_t used = R.U32(Offset + 32);
    entries = used ? used : (bpp <= 8 ? (1u << bpp) : 0);
    if (entries > 256 && bpp <= 8) entries = 256;
    if (h == 40 && (compression == 3 || compression == 6)) extra = compression == 3 ? 12 : 16;
  } else {
    return std::nullopt;
  }
  uint64_t total = h + extra + entries * entrySize;
  if (!R.Has(Offset, total)) return std::nullopt;
  return static_cast<size_t>(total);
}

// Decodes a DIB (header and colours, then bits) with our bitmap codec.
QImage DibToImage(const uint8_t* Info, size_t InfoSize, const uint8_t* Bits, size_t BitsSize) {
  if (InfoSize < 12) return QImage();
  // Compressed rows with skips can claim any size in a few bytes; a picture and its
  // drawing copy of that size would come from a count alone. Runs of plain RLE never
  // pass 128 pixels a byte, so twice that leaves every real picture.
  {
    const TRecord info(Info, InfoSize);
    const bool core = info.U32(0) == 12;
    const int64_t w = core ? info.U16(4) : (InfoSize >= 16 ? std::abs(int64_t(info.I32(4))) : 0);
    const int64_t h = core ? info.U16(6) : (InfoSize >= 16 ? std::abs(int64_t(info.I32(8))) : 0);
    const int64_t budget = std::max<int64_t>(int64_t(1) << 22, 256 * static_cast<int64_t>(BitsSize));
    if (w > 0 && h > 0 && (w > budget || w * h > budget)) return QImage();
  }
  TBitmap bitmap;
  if (!LoadDib(bitmap, Info, InfoSize, Bits, BitsSize)) return QImage();
  return BitmapToQImage(bitmap, QRect(0, 0, bitmap.Width(), bitmap.Height()));
}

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

// What both players share: the device context, its stack and the drawing calls.
class TPlayer {
public:
  TPlayer(QPainter& Painter) : FPainter(Painter), FBase(Painter.transform()) {
    FPainter.save();
    FPainter.setRenderHint(QPainter::Antialiasing, false);
  }
  ~TPlayer() {
    while (!FStack.empty()) {
      FStack.pop_back();
      FPainter.restore();
    }
    FPainter.restore();
  }

protected:
  // Logical units to the painter's coordinates, without the world transform.
  virtual QTransform PageToTarget() const = 0;

  QTransform Full() const { return S.World * PageToTarget() * FBase; }

  void Apply(bool Stroke, bool Fill) {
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
  // Something other than Apply changed the painter: set everything again next time.
  void Touched() { FApplied = false; }

  // Continue: the path goes on from the current position (the "to" records)
  // instead of starting a figure of its own.
  void Draw(const QPainterPath& Path, bool Stroke, bool Fill, bool Continue = false) {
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

  QRectF Box(double L, double T, double R, double B) const { return QRectF(QPointF(L, T), QPointF(R, B)).normalized(); }

  // Plain shapes go straight to the painter unless a path is being recorded.
  bool Direct() const {
    const Qt::BrushStyle b = S.Brush.style();
    return !FInPath && (b == Qt::NoBrush || b == Qt::SolidPattern || b == Qt::TexturePattern || !S.BkOpaque);
  }
  void Rectangle(const QRectF& R) {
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
  void RoundRect(const QRectF& R, double W, double H) {
    QPainterPath p;
    p.addRoundedRect(R, std::fabs(W) / 2, std::fabs(H) / 2);
    Draw(p, true, true);
  }
  void Ellipse(const QRectF& R) {
    if (Direct()) {
      Apply(true, true);
      FPainter.drawEllipse(R);
      return;
    }
    QPainterPath p;
    p.addEllipse(R);
    Draw(p, true, true);
  }
  double AngleOf(const QRectF& R, QPointF P) const {
    const double rx = R.width() / 2, ry = R.height() / 2;
    if (rx <= 0 || ry <= 0) return 0;
    const QPointF c = R.center();
    return std::atan2(-(P.y() - c.y()) / ry, (P.x() - c.x()) / rx) * 180.0 / M_PI;
  }
  // Kind: 0 arc, 1 chord, 2 pie.
  void ArcShape(const QRectF& R, QPointF Start, QPointF End, int Kind) {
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
  void Poly(const std::vector<QPointF>& Pts, bool Closed) {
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
  void PolyPoly(const std::vector<std::vector<QPointF>>& Polys, bool Closed) {
    QPainterPath p;
    p.setFillRule(S.FillRule);
    for (const auto& pts : Polys) {
      if (pts.empty()) continue;
      p.addPolygon(QPolygonF(QList<QPointF>(pts.begin(), pts.end())));
      if (Closed) p.closeSubpath();
    }
    Draw(p, true, Closed);
  }
  // Béziers: Pts[0] is the start unless FromCurrent, then groups of three.
  void Bezier(const std::vector<QPointF>& Pts, bool FromCurrent) {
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
  void LineTo(QPointF P) {
    const QPointF from = S.Current;
    S.Current = P;
    if (FInPath) {
      FPath.lineTo(P);
      return;
    }
    Apply(true, false);
    FPainter.drawLine(from, P);
  }
  void MoveTo(QPointF P) {
    S.Current = P;
    if (FInPath) FPath.moveTo(P);
  }
  void PolylineTo(const std::vector<QPointF>& Pts) {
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

  void BeginPath() {
    FInPath = true;
    FPath = QPainterPath();
    FPath.moveTo(S.Current);
  }
  void EndPath() { FInPath = false; }
  void CloseFigure() {
    if (FInPath) FPath.closeSubpath();
  }
  void PaintPath(bool Stroke, bool Fill) {
    FInPath = false;
    QPainterPath p = FPath;
    p.setFillRule(S.FillRule);
    Draw(p, Stroke, Fill);
    FPath = QPainterPath();
  }
  void ClipPath() {
    FInPath = false;
    IntersectClip(Full().map(FPath));
    FPath = QPainterPath();
  }

  void IntersectClip(const QPainterPath& TargetPath) {
    S.Clip = S.HasClip ? S.Clip.intersected(TargetPath) : TargetPath;
    S.HasClip = true;
    ApplyClip();
  }
  void IntersectClipRect(const QRectF& R) {
    QPainterPath p;
    p.addRect(R);
    IntersectClip(Full().map(p));
  }
  void ExcludeClipRect(const QRectF& R) {
    QPainterPath p;
    p.addRect(R);
    QPainterPath mapped = Full().map(p);
    if (!S.HasClip) {
      QPainterPath all;
      all.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
      S.Clip = all;
    }
    S.Clip = S.Clip.subtracted(mapped);
    S.HasClip = true;
    ApplyClip();
  }
  void ResetClip() {
    S.HasClip = false;
    S.Clip = QPainterPath();
    ApplyClip();
  }
  void ApplyClip() {
    Touched();
    FPainter.setTransform(QTransform());
    if (S.HasClip) FPainter.setClipPath(S.Clip);
    else FPainter.setClipping(false);
  }

  void SaveDC() {
    FStack.push_back(S);
    if (FStack.size() > 4096) throw TBadRecord{};
  }
  void RestoreDC(int N) {
    size_t target;
    if (N < 0) {
      if (static_cast<size_t>(-static_cast<int64_t>(N)) > FStack.size()) return;
      target = FStack.size() - static_cast<size_t>(-static_cast<int64_t>(N));
    } else {
      if (N == 0 || static_cast<size_t>(N) > FStack.size()) return;
      target = static_cast<size_t>(N) - 1;
    }
    S = FStack[target];
    FStack.resize(target);
    ApplyClip();
  }

  // Text at a logical point, upright whatever the page's orientation.
  void Text(QPointF Ref, const QString& Str, const std::vector<double>& Dx, bool UseCurrent) {
    if (Str.isEmpty()) return;
    if (UseCurrent || (S.TextAlign & 1)) Ref = S.Current;
    const QTransform full = Full();
    const QPointF origin = full.map(Ref);
    const QLineF unitY(full.map(QPointF(0, 0)), full.map(QPointF(0, 1)));
    const QLineF unitX(full.map(QPointF(0, 0)), full.map(QPointF(1, 0)));
    const double scaleY = unitY.length(), scaleX = unitX.length();
    double px = S.Font.Height == 0 ? 12.0 : std::fabs(S.Font.Height) * scaleY;
    if (S.Font.Height > 0) px *= 0.85;  // a cell height holds the internal leading
    if (!std::isfinite(px) || px < 0.5) return;
    px = std::min(px, 20000.0);
    QFont font(S.Font.Face.isEmpty() ? QStringLiteral("Sans Serif") : S.Font.Face);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(S.Font.Weight / 10 * 10, 100, 900)));
    font.setItalic(S.Font.Italic);
    font.setUnderline(S.Font.Underline);
    font.setStrikeOut(S.Font.StrikeOut);
    QFontMetricsF fm(font);
    double width = 0;
    std::vector<double> advances;
    if (!Dx.empty()) {
      for (size_t i = 0; i < static_cast<size_t>(Str.size()); ++i) {
        double a = (i < Dx.size() ? Dx[i] : 0) * scaleX;
        advances.push_back(a);
        width += a;
      }
    } else {
      width = fm.horizontalAdvance(Str);
    }
    double x = 0, y = 0;
    switch (S.TextAlign & 6) {
      case 2: x = -width; break;
      case 6: x = -width / 2; break;
      default: break;
    }
    switch (S.TextAlign & 24) {
      case 8: y = -fm.descent(); break;
      case 24: y = 0; break;
      default: y = fm.ascent(); break;
    }
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.rotate(-S.Font.Escapement / 10.0);
    Touched();
    FPainter.setTransform(t * FBase);
    FPainter.setFont(font);
    if (S.BkOpaque) FPainter.fillRect(QRectF(x, y - fm.ascent(), width, fm.height()), S.BkColor);
    FPainter.setPen(S.TextColor);
    if (advances.empty()) {
      FPainter.drawText(QPointF(x, y), Str);
    } else {
      double cx = x;
      for (qsizetype i = 0; i < Str.size(); ++i) {
        FPainter.drawText(QPointF(cx, y), QString(Str[i]));
        cx += advances[static_cast<size_t>(i)];
      }
    }
    if (UseCurrent || (S.TextAlign & 1))
      S.Current = QPointF(S.Current.x() + (scaleX > 0 ? width / scaleX : 0), S.Current.y());
  }

  void Image(const QRectF& Dest, const QImage& Img, const QRectF& Src, uint32_t Rop) {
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

  // Pattern and fill raster operations with no source bitmap.
  void PatBlt(const QRectF& Dest, uint32_t Rop) {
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

  QPainter& FPainter;
  QTransform FBase;
  TDCState S;
  std::vector<TDCState> FStack;
  bool FInPath = false;
  QPainterPath FPath;
  std::vector<TObject> FObjects;
  std::vector<uint32_t> FFree;  // free slots of a WMF object table, lowest on top
  bool FApplied = false;
  QTransform FAppliedTransform;
  QPen FAppliedPen;
  QBrush FAppliedBrush;
};

// ---------------------------------------------------------------- EMF

class TEmfPlayer : public TPlayer {
public:
  TEmfPlayer(QPainter& Painter, const QRectF& Target) : TPlayer(Painter), FTarget(Target) {}

  TPlayResult Play(const uint8_t* Data, size_t Size) {
    TPlayResult result;
    size_t offset = 0;
    try {
      while (offset + 8 <= Size) {
        TRecord head(Data + offset, Size - offset);
        const uint32_t type = head.U32(0), len = head.U32(4);
        if (len < 8 || len > Size - offset) break;
        TRecord r(Data + offset, len);
        if (result.Records == 0 && type != 1) break;
        if (type == 14) {  // EMR_EOF
          ++result.Records;
          result.Complete = true;
          break;
        }
        Record(type, r);
        ++result.Records;
        offset += len;
      }
    } catch (const TBadRecord&) {}
    return result;
  }

private:
  QTransform PageToTarget() const override {
    double sx = 1, sy = 1;
    const double ppmmX = FPixelsPerMM.width(), ppmmY = FPixelsPerMM.height();
    switch (S.MapMode) {
      case MM_LOMETRIC:
        sx = 0.1 * ppmmX;
        sy = -0.1 * ppmmY;
        break;
      case MM_HIMETRIC:
        sx = 0.01 * ppmmX;
        sy = -0.01 * ppmmY;
        break;
      case MM_LOENGLISH:
        sx = 0.254 * ppmmX;
        sy = -0.254 * ppmmY;
        break;
      case MM_HIENGLISH:
        sx = 0.0254 * ppmmX;
        sy = -0.0254 * ppmmY;
        break;
      case MM_TWIPS:
        sx = 25.4 / 1440 * ppmmX;
        sy = -25.4 / 1440 * ppmmY;
        break;
      case MM_ISOTROPIC:
      case MM_ANISOTROPIC:
        sx = S.WindowExt.width() != 0 ? S.ViewportExt.width() / S.WindowExt.width() : 1;
        sy = S.WindowExt.height() != 0 ? S.ViewportExt.height() / S.WindowExt.height() : 1;
        if (S.MapMode == MM_ISOTROPIC) {
          const double m = std::min(std::fabs(sx), std::fabs(sy));
          sx = std::copysign(m, sx);
          sy = std::copysign(m, sy);
        }
        break;
      default: break;
    }
    QTransform page = QTransform::fromTranslate(-S.WindowOrg.x(), -S.WindowOrg.y()) * QTransform::fromScale(sx, sy) *
                      QTransform::fromTranslate(S.ViewportOrg.x(), S.ViewportOrg.y());
    return page * FDeviceToTarget;
  }

  QPointF PtL(const TRecord& r, size_t o) const { return QPointF(r.I32(o), r.I32(o + 4)); }
  QPointF PtS(const TRecord& r, size_t o) const { return QPointF(r.I16(o), r.I16(o + 2)); }
  QRectF RectL(const TRecord& r, size_t o) const { return Box(r.I32(o), r.I32(o + 4), r.I32(o + 8), r.I32(o + 12)); }

  std::vector<QPointF> Points(const TRecord& r, size_t CountAt, size_t PointsAt, bool Small) const {
    const uint32_t n = r.U32(CountAt);
    r.NeedArray(PointsAt, n, Small ? 4 : 8);
    std::vector<QPointF> pts;
    pts.reserve(n);
    for (uint32_t i = 0; i < n; ++i) pts.push_back(Small ? PtS(r, PointsAt + 4 * i) : PtL(r, PointsAt + 8 * i));
    return pts;
  }

  std::vector<std::vector<QPointF>> PolyPoints(const TRecord& r, bool Small) const {
    const uint32_t polys = r.U32(24), total = r.U32(28);
    r.NeedArray(32, polys, 4);
    const size_t ptsAt = 32 + 4 * static_cast<size_t>(polys);
    r.NeedArray(ptsAt, total, Small ? 4 : 8);
    std::vector<std::vector<QPointF>> out;
    uint64_t used = 0;
    for (uint32_t i = 0; i < polys; ++i) {
      const uint32_t n = r.U32(32 + 4 * i);
      if (n > total - used) throw TBadRecord{};
      std::vector<QPointF> pts;
      pts.reserve(n);
      for (uint32_t k = 0; k < n; ++k, ++used)
        pts.push_back(Small ? PtS(r, ptsAt + 4 * used) : PtL(r, ptsAt + 8 * used));
      out.push_back(std::move(pts));
    }
    return out;
  }

  TObject& Slot(uint32_t Index) {
    if (Index == 0 || Index >= FObjects.size()) throw TBadRecord{};
    return FObjects[Index];
  }

  void Header(const TRecord& r) {
    const QRectF bounds(QPointF(r.I32(8), r.I32(12)), QPointF(r.I32(16) + 1.0, r.I32(20) + 1.0));
    const double fl = r.I32(24), ft = r.I32(28), fr = r.I32(32), fb = r.I32(36);
    const uint32_t handles = r.U16(56);
    double devX = r.I32(72), devY = r.I32(76), mmX = r.I32(80), mmY = r.I32(84);
    if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0) devX = devY = 96, mmX = mmY = 25.4;
    FPixelsPerMM = QSizeF(devX / mmX, devY / mmY);
    FObjects.assign(std::max<uint32_t>(handles, 1), TObject{});
    // The frame, in hundredths of a millimetre, is the picture's extent on the reference device.
    QRectF frame(QPointF(fl / 100 * FPixelsPerMM.width(), ft / 100 * FPixelsPerMM.height()),
                 QPointF(fr / 100 * FPixelsPerMM.width(), fb / 100 * FPixelsPerMM.height()));
    if (frame.width() <= 0 || frame.height() <= 0) frame = bounds;
    if (frame.width() <= 0 || frame.height() <= 0) frame = QRectF(0, 0, 1, 1);
    FDeviceToTarget = QTransform::fromTranslate(-frame.left(), -frame.top()) *
                      QTransform::fromScale(FTarget.width() / frame.width(), FTarget.height() / frame.height()) *
                      QTransform::fromTranslate(FTarget.left(), FTarget.top());
  }

  QPen ExtPen(const TRecord& r) {
    // EMR_EXTCREATEPEN: the LOGPEN_EX after four offsets.
    const uint32_t style = r.U32(28);
    const uint32_t width = r.U32(32);
    const QColor colour = r.Color(40);
    const bool geometric = (style & 0x00010000) != 0;
    return MakePen(style, geometric ? width : 0, colour);
  }

  QBrush DibBrush(const TRecord& r) {
    // ihBrush, iUsage, then the DIB's offsets and sizes.
    const uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
    if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) throw TBadRecord{};
    QImage img = DibToImage(r.Data() + offBmi, cbBmi, r.Data() + offBits, cbBits);
    if (img.isNull()) return QBrush(Qt::gray);
    return QBrush(img);
  }

  void SelectObject(uint32_t Index) {
    if (Index & 0x80000000u) {
      switch (Index & 0x7FFFFFFF) {
        case 0: S.Brush = QBrush(Qt::white); break;
        case 1: S.Brush = QBrush(QColor(192, 192, 192)); break;
        case 2: S.Brush = QBrush(QColor(128, 128, 128)); break;
        case 3: S.Brush = QBrush(QColor(64, 64, 64)); break;
        case 4: S.Brush = QBrush(Qt::black); break;
        case 5: S.Brush = QBrush(Qt::NoBrush); break;
        case 6: S.Pen = MakePen(0, 0, Qt::white); break;
        case 7: S.Pen = MakePen(0, 0, Qt::black); break;
        case 8: S.Pen = QPen(Qt::NoPen); break;
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 16:
        case 17: S.Font = TFontSpec{}; break;
        default: break;
      }
      return;
    }
    const TObject& o = Slot(Index);
    switch (o.Kind) {
      case TObject::kPen: S.Pen = o.Pen; break;
      case TObject::kBrush: S.Brush = o.Brush; break;
      case TObject::kFont: S.Font = o.Font; break;
      default: break;
    }
  }

  QString Utf16(const TRecord& r, size_t Offset, uint32_t Chars) {
    r.NeedArray(Offset, Chars, 2);
    QString s;
    s.reserve(static_cast<qsizetype>(Chars));
    for (uint32_t i = 0; i < Chars; ++i) s.append(QChar(r.U16(Offset + 2 * i)));
    return s;
  }

  void TextOut(const TRecord& r, bool Wide) {
    // rclBounds, iGraphicsMode, exScale, eyScale, then EMRTEXT at 36.
    const QPointF ref = PtL(r, 36);
    const uint32_t chars = r.U32(44), offString = r.U32(48), options = r.U32(52), offDx = r.U32(72);
    if (chars > 65536) throw TBadRecord{};
    QString str;
    if (Wide) {
      str = Utf16(r, offString, chars);
    } else {
      r.NeedArray(offString, chars, 1);
      str = QString::fromLatin1(reinterpret_cast<const char*>(r.Data() + offString), static_cast<qsizetype>(chars));
    }
    if (options & 0x2) {  // ETO_OPAQUE: the rectangle takes the background colour
      Touched();
      FPainter.setTransform(Full());
      FPainter.fillRect(RectL(r, 56), S.BkColor);
    }
    std::vector<double> dx;
    if (offDx != 0 && r.Has(offDx, 4ull * chars)) {
      const bool pairs = (options & 0x2000) != 0;  // ETO_PDY: x and y per character
      if (!pairs || r.Has(offDx, 8ull * chars))
        for (uint32_t i = 0; i < chars; ++i) dx.push_back(r.I32(offDx + (pairs ? 8 : 4) * i));
    }
    Text(ref, str, dx, false);
  }

  void Blit(const TRecord& r, uint32_t Type) {
    if (Type == 76 || Type == 77) {  // EMR_BITBLT, EMR_STRETCHBLT
      const double x = r.I32(24), y = r.I32(28), cx = r.I32(32), cy = r.I32(36);
      const uint32_t rop = r.U32(40);
      const double xs = r.I32(44), ys = r.I32(48);
      const uint32_t offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
      const QRectF dest = QRectF(x, y, cx, cy).normalized();
      if (cbBmi == 0) {
        PatBlt(dest, rop);
        return;
      }
      if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) throw TBadRecord{};
      QImage img = DibToImage(r.Data() + offBmi, cbBmi, r.Data() + offBits, cbBits);
      double cxs = cx, cys = cy;
      if (Type == 77) cxs = r.I32(100), cys = r.I32(104);
      Image(dest, img, QRectF(xs, ys, cxs, cys), rop);
      return;
    }
    if (Type == 81) {  // EMR_STRETCHDIBITS
      const double x = r.I32(24), y = r.I32(28), xs = r.I32(32), ys = r.I32(36), cxs = r.I32(40), cys = r.I32(44);
      const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
      const uint32_t rop = r.U32(68);
      const double cx = r.I32(72), cy = r.I32(76);
      if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) throw TBadRecord{};
      QImage img = DibToImage(r.Data() + offBmi, cbBmi, r.Data() + offBits, cbBits);
      if (img.isNull()) return;
      // The source rectangle counts rows from the bottom of the DIB.
      const double top = img.height() - (ys + cys);
      Image(QRectF(x, y, cx, cy).normalized(), img, QRectF(xs, top, cxs, cys), rop);
      return;
    }
    if (Type == 80) {  // EMR_SETDIBITSTODEVICE
      const double x = r.I32(24), y = r.I32(28), xs = r.I32(32), ys = r.I32(36), cxs = r.I32(40), cys = r.I32(44);
      const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60);
      if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) throw TBadRecord{};
      QImage img = DibToImage(r.Data() + offBmi, cbBmi, r.Data() + offBits, cbBits);
      if (img.isNull()) return;
      const double top = img.height() - (ys + cys);
      Image(QRectF(x, y, cxs, cys), img, QRectF(xs, top, cxs, cys), 0x00CC0020);
    }
  }

  void Record(uint32_t Type, const TRecord& r) {
    switch (Type) {
      case 1: Header(r); break;
      case 2: Bezier(Points(r, 24, 28, false), false); break;       // POLYBEZIER
      case 3: Poly(Points(r, 24, 28, false), true); break;          // POLYGON
      case 4: Poly(Points(r, 24, 28, false), false); break;         // POLYLINE
      case 5: Bezier(Points(r, 24, 28, false), true); break;        // POLYBEZIERTO
      case 6: PolylineTo(Points(r, 24, 28, false)); break;          // POLYLINETO
      case 7: PolyPoly(PolyPoints(r, false), false); break;         // POLYPOLYLINE
      case 8: PolyPoly(PolyPoints(r, false), true); break;          // POLYPOLYGON
      case 9: S.WindowExt = QSizeF(r.I32(8), r.I32(12)); break;     // SETWINDOWEXTEX
      case 10: S.WindowOrg = PtL(r, 8); break;                      // SETWINDOWORGEX
      case 11: S.ViewportExt = QSizeF(r.I32(8), r.I32(12)); break;  // SETVIEWPORTEXTEX
      case 12: S.ViewportOrg = PtL(r, 8); break;                    // SETVIEWPORTORGEX
      case 15: {                                                    // SETPIXELV
        Touched();
        FPainter.setTransform(Full());
        FPainter.fillRect(QRectF(PtL(r, 8), QSizeF(1, 1)), r.Color(16));
        break;
      }
      case 17: S.MapMode = static_cast<int>(r.U32(8)); break;  // SETMAPMODE
      case 18: S.BkOpaque = r.U32(8) == 2; break;              // SETBKMODE
      case 19: S.FillRule = r.U32(8) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
      case 22: S.TextAlign = r.U32(8); break;          // SETTEXTALIGN
      case 24: S.TextColor = r.Color(8); break;        // SETTEXTCOLOR
      case 25: S.BkColor = r.Color(8); break;          // SETBKCOLOR
      case 27: MoveTo(PtL(r, 8)); break;               // MOVETOEX
      case 29: ExcludeClipRect(RectL(r, 8)); break;    // EXCLUDECLIPRECT
      case 30: IntersectClipRect(RectL(r, 8)); break;  // INTERSECTCLIPRECT
      case 31:                                         // SCALEVIEWPORTEXTEX
      case 32: {                                       // SCALEWINDOWEXTEX
        const int xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
        if (xd == 0 || yd == 0) break;
        QSizeF& ext = Type == 31 ? S.ViewportExt : S.WindowExt;
        ext = QSizeF(ext.width() * xn / xd, ext.height() * yn / yd);
        break;
      }
      case 33: SaveDC(); break;
      case 34: RestoreDC(r.I32(8)); break;
      case 35:  // SETWORLDTRANSFORM
        S.World = QTransform(r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28));
        break;
      case 36: {  // MODIFYWORLDTRANSFORM
        const QTransform x(r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28));
        switch (r.U32(32)) {
          case 1: S.World = QTransform(); break;
          case 2: S.World = x * S.World; break;
          case 3: S.World = S.World * x; break;
          case 4: S.World = x; break;
          default: break;
        }
        break;
      }
      case 37: SelectObject(r.U32(8)); break;
      case 38: {  // CREATEPEN
        TObject& o = Slot(r.U32(8));
        o.Kind = TObject::kPen;
        o.Pen = MakePen(r.U32(12), r.I32(16), r.Color(24));
        break;
      }
      case 39: {  // CREATEBRUSHINDIRECT
        TObject& o = Slot(r.U32(8));
        o.Kind = TObject::kBrush;
        o.Brush = MakeBrush(r.U32(12), r.Color(16), r.U32(20));
        break;
      }
      case 40: Slot(r.U32(8)) = TObject{}; break;  // DELETEOBJECT
      case 42: Ellipse(RectL(r, 8)); break;
      case 43: Rectangle(RectL(r, 8)); break;
      case 44: RoundRect(RectL(r, 8), r.I32(24), r.I32(28)); break;
      case 45: ArcShape(RectL(r, 8), PtL(r, 24), PtL(r, 32), 0); break;
      case 46: ArcShape(RectL(r, 8), PtL(r, 24), PtL(r, 32), 1); break;
      case 47: ArcShape(RectL(r, 8), PtL(r, 24), PtL(r, 32), 2); break;
      case 49:   // CREATEPALETTE
      case 99:   // CREATECOLORSPACE
      case 122:  // CREATECOLORSPACEW
        Slot(r.U32(8)).Kind = TObject::kOther;
        break;
      case 54: LineTo(PtL(r, 8)); break;
      case 55: {  // ARCTO
        const QRectF box = RectL(r, 8);
        const QPointF start = PtL(r, 24), end = PtL(r, 32);
        LineTo(start);
        ArcShape(box, start, end, 0);
        S.Current = end;
        break;
      }
      case 57: S.Clockwise = r.U32(8) == 2; break;  // SETARCDIRECTION
      case 59: BeginPath(); break;
      case 60: EndPath(); break;
      case 61: CloseFigure(); break;
      case 62: PaintPath(false, true); break;  // FILLPATH
      case 63: PaintPath(true, true); break;   // STROKEANDFILLPATH
      case 64: PaintPath(true, false); break;  // STROKEPATH
      case 67: ClipPath(); break;              // SELECTCLIPPATH
      case 68:
        FInPath = false;
        FPath = QPainterPath();
        break;    // ABORTPATH
      case 75: {  // EXTSELECTCLIPRGN
        const uint32_t cb = r.U32(8), mode = r.U32(12);
        if (mode == 5 && cb == 0) ResetClip();  // RGN_COPY with no region
        else if (cb >= 32 && r.Has(16, cb)) {
          const uint32_t count = r.U32(16 + 8);
          r.NeedArray(16 + 32, count, 16);
          QPainterPath region;
          for (uint32_t i = 0; i < count; ++i) {
            const size_t o = 16 + 32 + 16 * i;
            region.addRect(Box(r.I32(o), r.I32(o + 4), r.I32(o + 8), r.I32(o + 12)));
          }
          // Region coordinates are device units.
          QPainterPath mapped = (FDeviceToTarget * FBase).map(region);
          if (mode == 5) {
            S.HasClip = false;
            IntersectClip(mapped);
          } else if (mode == 1) {
            IntersectClip(mapped);
          }
        }
        break;
      }
      case 76:
      case 77:
      case 80:
      case 81: Blit(r, Type); break;
      case 82: {  // EXTCREATEFONTINDIRECTW
        TObject& o = Slot(r.U32(8));
        o.Kind = TObject::kFont;
        o.Font.Height = r.I32(12);
        o.Font.Width = r.I32(16);
        o.Font.Escapement = r.I32(20);
        o.Font.Weight = r.I32(28);
        o.Font.Italic = r.U8(32) != 0;
        o.Font.Underline = r.U8(33) != 0;
        o.Font.StrikeOut = r.U8(34) != 0;
        QString face;
        for (int i = 0; i < 32 && r.Has(40 + 2 * i, 2); ++i) {
          const uint16_t c = r.U16(40 + 2 * i);
          if (c == 0) break;
          face.append(QChar(c));
        }
        o.Font.Face = face;
        break;
      }
      case 83: TextOut(r, false); break;
      case 84: TextOut(r, true); break;
      case 85: Bezier(Points(r, 24, 28, true), false); break;
      case 86: Poly(Points(r, 24, 28, true), true); break;
      case 87: Poly(Points(r, 24, 28, true), false); break;
      case 88: Bezier(Points(r, 24, 28, true), true); break;
      case 89: PolylineTo(Points(r, 24, 28, true)); break;
      case 90: PolyPoly(PolyPoints(r, true), false); break;
      case 91: PolyPoly(PolyPoints(r, true), true); break;
      case 93:    // CREATEMONOBRUSH
      case 94: {  // CREATEDIBPATTERNBRUSHPT
        TObject& o = Slot(r.U32(8));
        o.Kind = TObject::kBrush;
        o.Brush = DibBrush(r);
        break;
      }
      case 95: {  // EXTCREATEPEN
        TObject& o = Slot(r.U32(8));
        o.Kind = TObject::kPen;
        o.Pen = ExtPen(r);
        break;
      }
      default: break;  // skipped by its length
    }
  }

  QRectF FTarget;
  QSizeF FPixelsPerMM{96 / 25.4, 96 / 25.4};
  QTransform FDeviceToTarget;
};

// ---------------------------------------------------------------- WMF

class TWmfPlayer : public TPlayer {
public:
  TWmfPlayer(QPainter& Painter, const QRectF& Target) : TPlayer(Painter), FTarget(Target) {}

  TPlayResult Play(const uint8_t* Data, size_t Size, int Width, int Height) {
    TPlayResult result;
    try {
      TRecord file(Data, Size);
      size_t offset = 0;
      S.WindowOrg = QPointF(0, 0);
      S.WindowExt = QSizeF(std::max(Width, 1), std::max(Height, 1));
      if (file.U32(0) == 0x9AC6CDD7u) {  // placeable: the bounding box is the picture
        const double l = file.I16(6), t = file.I16(8), rr = file.I16(10), b = file.I16(12);
        if (rr != l && b != t) {
          S.WindowOrg = QPointF(std::min(l, rr), std::min(t, b));
          S.WindowExt = QSizeF(std::fabs(rr - l), std::fabs(b - t));
        }
        offset = 22;
      }
      const uint16_t headerWords = file.U16(offset + 2);
      const uint16_t objects = file.U16(offset + 10);
      FObjects.assign(objects, TObject{});
      FFree.resize(objects);  // ascending: already a heap of the lowest first
      for (uint32_t i = 0; i < objects; ++i) FFree[i] = i;
      offset += static_cast<size_t>(std::max<uint16_t>(headerWords, 9)) * 2;
      while (offset + 6 <= Size) {
        TRecord head(Data + offset, Size - offset);
        const uint64_t bytes = 2ull * head.U32(0);
        const uint16_t function = head.U16(4);
        if (bytes < 6 || bytes > Size - offset) break;
        if (function == 0) {  // META_EOF
          ++result.Records;
          result.Complete = true;
          break;
        }
        Record(function, TRecord(Data + offset, static_cast<size_t>(bytes)));
        ++result.Records;
        offset += static_cast<size_t>(bytes);
      }
    } catch (const TBadRecord&) {}
    return result;
  }

private:
  // The window maps onto the target: the player is the viewport.
  QTransform PageToTarget() const override {
    const double sx = S.WindowExt.width() != 0 ? FTarget.width() / S.WindowExt.width() : 1;
    const double sy = S.WindowExt.height() != 0 ? FTarget.height() / S.WindowExt.height() : 1;
    return QTransform::fromTranslate(-S.WindowOrg.x(), -S.WindowOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(FTarget.left(), FTarget.top());
  }

  // Parameter N (16-bit words after the function).
  static int16_t P(const TRecord& r, size_t N) { return r.I16(6 + 2 * N); }
  static uint16_t PU(const TRecord& r, size_t N) { return r.U16(6 + 2 * N); }
  static QColor PColor(const TRecord& r, size_t N) { return r.Color(6 + 2 * N); }

  // Rectangles are stored bottom, right, top, left from parameter N on.
  QRectF PRect(const TRecord& r, size_t N) const { return Box(P(r, N + 3), P(r, N + 2), P(r, N + 1), P(r, N)); }

  // A new object takes the lowest free slot. The free slots are kept in a heap: a
  // search through a table of 65535 slots at every object would let a file of small
  // records keep the player busy for minutes.
  void AddObject(TObject Object) {
    if (FFree.empty()) throw TBadRecord{};  // more objects than the header's table holds
    std::pop_heap(FFree.begin(), FFree.end(), std::greater<uint32_t>());
    FObjects[FFree.back()] = std::move(Object);
    FFree.pop_back();
  }
  void DeleteObject(uint32_t Index) {
    if (Index >= FObjects.size()) throw TBadRecord{};
    if (FObjects[Index].Kind == TObject::kEmpty) return;
    FObjects[Index] = TObject{};
    FFree.push_back(Index);
    std::push_heap(FFree.begin(), FFree.end(), std::greater<uint32_t>());
  }

  std::vector<QPointF> Points(const TRecord& r, size_t CountAt) const {
    const uint16_t n = PU(r, CountAt);
    r.NeedArray(6 + 2 * (CountAt + 1), n, 4);
    std::vector<QPointF> pts;
    pts.reserve(n);
    for (uint16_t i = 0; i < n; ++i) pts.emplace_back(P(r, CountAt + 1 + 2 * i), P(r, CountAt + 2 + 2 * i));
    return pts;
  }

  QString Latin(const TRecord& r, size_t Offset, uint32_t Count) const {
    r.NeedArray(Offset, Count, 1);
    return QString::fromLatin1(reinterpret_cast<const char*>(r.Data() + Offset), static_cast<qsizetype>(Count));
  }

  QImage Dib(const TRecord& r, size_t Offset) const {
    const auto header = DibHeaderBytes(r, Offset);
    if (!header) return QImage();
    return DibToImage(r.Data() + Offset, *header, r.Data() + Offset + *header, r.Size() - Offset - *header);
  }

  void Record(uint16_t Function, const TRecord& r) {
    switch (Function) {
      case 0x0201: S.BkColor = PColor(r, 0); break;
      case 0x0102: S.BkOpaque = PU(r, 0) == 2; break;
      case 0x0103: S.MapMode = PU(r, 0); break;
      case 0x0106: S.FillRule = PU(r, 0) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
      case 0x0209: S.TextColor = PColor(r, 0); break;
      case 0x012E: S.TextAlign = PU(r, 0); break;
      case 0x020B: S.WindowOrg = QPointF(P(r, 1), P(r, 0)); break;
      case 0x020C: S.WindowExt = QSizeF(P(r, 1), P(r, 0)); break;
      case 0x020F: S.WindowOrg += QPointF(P(r, 1), P(r, 0)); break;
      case 0x0410: {  // SCALEWINDOWEXT: yDenom, yNum, xDenom, xNum
        const int yd = P(r, 0), yn = P(r, 1), xd = P(r, 2), xn = P(r, 3);
        if (xd != 0 && yd != 0) S.WindowExt = QSizeF(S.WindowExt.width() * xn / xd, S.WindowExt.height() * yn / yd);
        break;
      }
      case 0x0213: LineTo(QPointF(P(r, 1), P(r, 0))); break;
      case 0x0214: MoveTo(QPointF(P(r, 1), P(r, 0))); break;
      case 0x0415: ExcludeClipRect(PRect(r, 0)); break;
      case 0x0416: IntersectClipRect(PRect(r, 0)); break;
      case 0x0817: ArcShape(PRect(r, 4), QPointF(P(r, 3), P(r, 2)), QPointF(P(r, 1), P(r, 0)), 0); break;
      case 0x0830: ArcShape(PRect(r, 4), QPointF(P(r, 3), P(r, 2)), QPointF(P(r, 1), P(r, 0)), 1); break;
      case 0x081A: ArcShape(PRect(r, 4), QPointF(P(r, 3), P(r, 2)), QPointF(P(r, 1), P(r, 0)), 2); break;
      case 0x0418: Ellipse(PRect(r, 0)); break;
      case 0x041B: Rectangle(PRect(r, 0)); break;
      case 0x061C: RoundRect(PRect(r, 2), P(r, 1), P(r, 0)); break;
      case 0x001E: SaveDC(); break;
      case 0x0127: RestoreDC(P(r, 0)); break;
      case 0x041F: {  // SETPIXEL: colour, y, x
        Touched();
        FPainter.setTransform(Full());
        FPainter.fillRect(QRectF(P(r, 3), P(r, 2), 1, 1), PColor(r, 0));
        break;
      }
      case 0x0521: {  // TEXTOUT: count, string padded to a word, y, x
        const uint16_t n = PU(r, 0);
        const size_t padded = (static_cast<size_t>(n) + 1) & ~size_t{1};
        const QString s = Latin(r, 8, n);
        const size_t after = 1 + padded / 2;
        Text(QPointF(P(r, after + 1), P(r, after)), s, {}, false);
        break;
      }
      case 0x0A32: {  // EXTTEXTOUT: y, x, count, options, [rect], string, [dx]
        const QPointF ref(P(r, 1), P(r, 0));
        const uint16_t n = PU(r, 2), options = PU(r, 3);
        size_t at = 6 + 8;
        if (options & 0x6) {
          if (options & 0x2) {
            Touched();
            FPainter.setTransform(Full());
            FPainter.fillRect(Box(P(r, 4), P(r, 5), P(r, 6), P(r, 7)), S.BkColor);
          }
          at += 8;
        }
        const QString s = Latin(r, at, n);
        std::vector<double> dx;
        const size_t dxAt = at + ((static_cast<size_t>(n) + 1) & ~size_t{1});
        if (r.Has(dxAt, 2ull * n))
          for (uint16_t i = 0; i < n; ++i) dx.push_back(r.I16(dxAt + 2 * i));
        Text(ref, s, dx, false);
        break;
      }
      case 0x0324: Poly(Points(r, 0), true); break;
      case 0x0325: Poly(Points(r, 0), false); break;
      case 0x0538: {  // POLYPOLYGON: count, counts[], points
        const uint16_t polys = PU(r, 0);
        r.NeedArray(8, polys, 2);
        size_t at = 8 + 2 * static_cast<size_t>(polys);
        std::vector<std::vector<QPointF>> all;
        for (uint16_t i = 0; i < polys; ++i) {
          const uint16_t n = r.U16(8 + 2 * i);
          r.NeedArray(at, n, 4);
          std::vector<QPointF> pts;
          for (uint16_t k = 0; k < n; ++k, at += 4) pts.emplace_back(r.I16(at), r.I16(at + 2));
          all.push_back(std::move(pts));
        }
        PolyPoly(all, true);
        break;
      }
      case 0x012D: {  // SELECTOBJECT
        const uint16_t index = PU(r, 0);
        if (index >= FObjects.size()) throw TBadRecord{};
        const TObject& o = FObjects[index];
        if (o.Kind == TObject::kPen) S.Pen = o.Pen;
        else if (o.Kind == TObject::kBrush) S.Brush = o.Brush;
        else if (o.Kind == TObject::kFont) S.Font = o.Font;
        break;
      }
      case 0x01F0: {  // DELETEOBJECT
        DeleteObject(PU(r, 0));
        break;
      }
      case 0x02FA: {  // CREATEPENINDIRECT: style, width (x, y), colour
        TObject o;
        o.Kind = TObject::kPen;
        o.Pen = MakePen(PU(r, 0), P(r, 1), PColor(r, 3));
        AddObject(o);
        break;
      }
      case 0x02FC: {  // CREATEBRUSHINDIRECT: style, colour, hatch
        TObject o;
        o.Kind = TObject::kBrush;
        o.Brush = MakeBrush(PU(r, 0), PColor(r, 1), PU(r, 3));
        AddObject(o);
        break;
      }
      case 0x02FB: {  // CREATEFONTINDIRECT
        TObject o;
        o.Kind = TObject::kFont;
        o.Font.Height = P(r, 0);
        o.Font.Width = P(r, 1);
        o.Font.Escapement = P(r, 2);
        o.Font.Weight = P(r, 4);
        o.Font.Italic = r.U8(16) != 0;
        o.Font.Underline = r.U8(17) != 0;
        o.Font.StrikeOut = r.U8(18) != 0;
        QString face;
        for (size_t i = 24; i < 24 + 32 && r.Has(i, 1) && r.U8(i) != 0; ++i) face.append(QChar(r.U8(i)));
        o.Font.Face = face;
        AddObject(o);
        break;
      }
      case 0x0142: {  // DIBCREATEPATTERNBRUSH: style, usage, DIB
        TObject o;
        o.Kind = TObject::kBrush;
        QImage img = Dib(r, 10);
        o.Brush = img.isNull() ? QBrush(Qt::gray) : QBrush(img);
        AddObject(o);
        break;
      }
      case 0x00F7:    // CREATEPALETTE
      case 0x01F9:    // CREATEPATTERNBRUSH
      case 0x06FF: {  // CREATEREGION
        TObject o;
        o.Kind = TObject::kOther;
        AddObject(o);
        break;
      }
      case 0x061D: {  // PATBLT: rop, height, width, y, x
        const uint32_t rop = static_cast<uint32_t>(PU(r, 0)) | (static_cast<uint32_t>(PU(r, 1)) << 16);
        PatBlt(QRectF(P(r, 5), P(r, 4), P(r, 3), P(r, 2)).normalized(), rop);
        break;
      }
      case 0x0940:    // DIBBITBLT
      case 0x0B41: {  // DIBSTRETCHBLT
        const bool stretch = Function == 0x0B41;
        const uint32_t rop = static_cast<uint32_t>(PU(r, 0)) | (static_cast<uint32_t>(PU(r, 1)) << 16);
        const size_t plain = stretch ? 10 : 8;  // parameter words before the DIB
        const bool withBitmap = r.Size() > 6 + 2 * (plain + 1);
        if (!withBitmap) {
          const size_t d = stretch ? 7 : 5;
          PatBlt(QRectF(P(r, d + 2), P(r, d + 1), P(r, d - 1), P(r, d)).normalized(), rop);
          break;
        }
        double sh, sw, ys, xs, dh, dw, yd, xd;
        if (stretch) {
          sh = P(r, 2), sw = P(r, 3), ys = P(r, 4), xs = P(r, 5), dh = P(r, 6), dw = P(r, 7), yd = P(r, 8),
          xd = P(r, 9);
        } else {
          ys = P(r, 2), xs = P(r, 3), dh = P(r, 4), dw = P(r, 5), yd = P(r, 6), xd = P(r, 7);
          sh = dh, sw = dw;
        }
        QImage img = Dib(r, 6 + 2 * plain);
        Image(QRectF(xd, yd, dw, dh).normalized(), img, QRectF(xs, ys, sw, sh), rop);
        break;
      }
      case 0x0F43: {  // STRETCHDIB: rop, usage, srcH, srcW, ySrc, xSrc, destH, destW, yDest, xDest, DIB
        const uint32_t rop = static_cast<uint32_t>(PU(r, 0)) | (static_cast<uint32_t>(PU(r, 1)) << 16);
        const double sh = P(r, 3), sw = P(r, 4), ys = P(r, 5), xs = P(r, 6);
        const double dh = P(r, 7), dw = P(r, 8), yd = P(r, 9), xd = P(r, 10);
        QImage img = Dib(r, 6 + 2 * 11);
        if (img.isNull()) break;
        const double top = img.height() - (ys + sh);
        Image(QRectF(xd, yd, dw, dh).normalized(), img, QRectF(xs, top, sw, sh), rop);
        break;
      }
      case 0x0D33: {  // SETDIBTODEV: usage, scans, start, ySrc, xSrc, h, w, yDest, xDest, DIB
        const double ys = P(r, 3), xs = P(r, 4), h = P(r, 5), w = P(r, 6), yd = P(r, 7), xd = P(r, 8);
        QImage img = Dib(r, 6 + 2 * 9);
        if (img.isNull()) break;
        Image(QRectF(xd, yd, w, h), img, QRectF(xs, img.height() - (ys + h), w, h), 0x00CC0020);
        break;
      }
      default: break;  // skipped by its length
    }
  }

  QRectF FTarget;
};

}  // namespace

TPlayResult PlayEnhancedMetafile(QPainter& Painter, const uint8_t* Data, size_t Size, const QRectF& Target) {
  if (!Data || Size < 88) return {};
  TEmfPlayer player(Painter, Target);
  return player.Play(Data, Size);
}

TPlayResult PlayWindowsMetafile(QPainter& Painter, const uint8_t* Data, size_t Size, const QRectF& Target) {
  if (!Data || Size < 18) return {};
  TWmfPlayer player(Painter, Target);
  return player.Play(Data, Size, static_cast<int>(Target.width()), static_cast<int>(Target.height()));
}

TPlayResult PlayMetafile(QPainter& Painter, const TMetafile& Metafile, const QRectF& Target) {
  const auto& data = Metafile.Data();
  if (data.empty()) return {};
  return Metafile.Enhanced() ? PlayEnhancedMetafile(Painter, data.data(), data.size(), Target)
                             : PlayWindowsMetafile(Painter, data.data(), data.size(), Target);
}
