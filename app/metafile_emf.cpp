// The EMF player: records of 32-bit fields, a header that gives the frame and
// the reference device, and an object table sized by the header.
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/metafile_dc.h"
#include "app/metafile_player.h"

namespace {

using namespace metafile;

// Plays an EMF through the drawing calls of TPlayer. Play walks the records, Record turns each
// into a change of S, an object-table edit or a drawing call, and PageToTarget supplies the
// mapping those calls use. The header record has to come first: it sizes FObjects and sets
// FPixelsPerMM and FDeviceToTarget, on which the later records depend.
class TEmfPlayer : public TPlayer {
public:
  TEmfPlayer(QPainter& Painter, const QRectF& Target) : TPlayer(Painter), FTarget(Target) {}

  // Each record starts with its type and its length in bytes, the length counting those eight
  // bytes too. Complete is set only on EMR_EOF, so a stream that stops early, for whatever reason,
  // still reports how many records were played.
  TPlayResult Play(const uint8_t* Data, size_t Size) {
    TPlayResult result;
    size_t offset = 0;
    // A TBadRecord from any depth ends playback here. What was already painted stays, and the
    // failing record is not counted, since the count goes up only after Record returns.
    try {
      while (offset + 8 <= Size) {
        TRecord head(Data + offset, Size - offset);
        const uint32_t type = head.U32(0), len = head.U32(4);
        // A length under 8 would stall the walk or move it into the middle of a header. The upper
        // bound is compared with Size - offset, which cannot wrap because the loop condition keeps
        // offset below Size.
        if (len < 8 || len > Size - offset) break;
        // The second view ends at the record's own length, so offsets found in a record are
        // measured against that record and not against the rest of the file.
        TRecord r(Data + offset, len);
        // Without a header the object table is empty and the device mapping is still the identity,
        // so nothing after it could be placed properly.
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
  // Logical units go to reference-device pixels and from there to the target. The metric modes
  // have y pointing up, hence the negative sy: at 4 pixels per millimetre, MM_LOMETRIC gives 0.4
  // and -0.4, so y = -100 lands 40 pixels down. ArcShape reads that flip from the sign of the
  // determinant.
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
        // A window extent of zero falls back to a scale of 1 instead of dividing by it. The signs
        // of the extents are kept, as they may mirror an axis.
        sx = S.WindowExt.width() != 0 ? S.ViewportExt.width() / S.WindowExt.width() : 1;
        sy = S.WindowExt.height() != 0 ? S.ViewportExt.height() / S.WindowExt.height() : 1;
        // Both axes take the smaller magnitude, each with its own sign: scales of 2 and -3 become
        // 2 and -2.
        if (S.MapMode == MM_ISOTROPIC) {
          const double m = std::min(std::fabs(sx), std::fabs(sy));
          sx = std::copysign(m, sx);
          sy = std::copysign(m, sy);
        }
        break;
      default: break;
    }
    // Qt applies the leftmost factor first: the window origin is taken off in logical units, the
    // result is scaled, and the viewport origin is added in device pixels, unscaled.
    QTransform page = QTransform::fromTranslate(-S.WindowOrg.x(), -S.WindowOrg.y()) * QTransform::fromScale(sx, sy) *
                      QTransform::fromTranslate(S.ViewportOrg.x(), S.ViewportOrg.y());
    return page * FDeviceToTarget;
  }

  QPointF PtL(const TRecord& r, size_t o) const { return QPointF(r.I32(o), r.I32(o + 4)); }
  QPointF PtS(const TRecord& r, size_t o) const { return QPointF(r.I16(o), r.I16(o + 2)); }
  QRectF RectL(const TRecord& r, size_t o) const { return Box(r.I32(o), r.I32(o + 4), r.I32(o + 8), r.I32(o + 12)); }

  // CountAt and PointsAt are byte offsets from the start of the record. Small selects pairs of
  // 16-bit coordinates, 4 bytes a point, over pairs of 32-bit ones, 8 bytes a point.
  std::vector<QPointF> Points(const TRecord& r, size_t CountAt, size_t PointsAt, bool Small) const {
    const uint32_t n = r.U32(CountAt);
    // Checked before the reserve, so that a count the record cannot hold does not decide how much
    // memory is asked for.
    r.NeedArray(PointsAt, n, Small ? 4 : 8);
    std::vector<QPointF> pts;
    pts.reserve(n);
    for (uint32_t i = 0; i < n; ++i) pts.push_back(Small ? PtS(r, PointsAt + 4 * i) : PtL(r, PointsAt + 8 * i));
    return pts;
  }

  // The count of each figure comes first, from offset 32, then the points of all figures in one
  // run. With two figures of 3 and 4 small points, the points start at 40 and the second figure at
  // 40 + 3 * 4 = 52.
  std::vector<std::vector<QPointF>> PolyPoints(const TRecord& r, bool Small) const {
    const uint32_t polys = r.U32(24), total = r.U32(28);
    r.NeedArray(32, polys, 4);
    const size_t ptsAt = 32 + 4 * static_cast<size_t>(polys);
    r.NeedArray(ptsAt, total, Small ? 4 : 8);
    std::vector<std::vector<QPointF>> out;
    uint64_t used = 0;
    for (uint32_t i = 0; i < polys; ++i) {
      const uint32_t n = r.U32(32 + 4 * i);
      // used never passes total, so the subtraction cannot wrap. Counts that add up to less than
      // total are accepted and the spare points ignored.
      if (n > total - used) throw TBadRecord{};
      std::vector<QPointF> pts;
      pts.reserve(n);
      for (uint32_t k = 0; k < n; ++k, ++used)
        pts.push_back(Small ? PtS(r, ptsAt + 4 * used) : PtL(r, ptsAt + 8 * used));
      out.push_back(std::move(pts));
    }
    return out;
  }

  // Index 0 is never a usable slot, so the valid range is 1 to FObjects.size() - 1; anything else
  // ends playback through TBadRecord.
  TObject& Slot(uint32_t Index) {
    if (Index == 0 || Index >= FObjects.size()) throw TBadRecord{};
    return FObjects[Index];
  }

  void Header(const TRecord& r) {
    // The bounds are inclusive pixel coordinates, so the right and bottom edges lie one further.
    const QRectF bounds(QPointF(r.I32(8), r.I32(12)), QPointF(r.I32(16) + 1.0, r.I32(20) + 1.0));
    const double fl = r.I32(24), ft = r.I32(28), fr = r.I32(32), fb = r.I32(36);
    const uint32_t handles = r.U16(56);
    double devX = r.I32(72), devY = r.I32(76), mmX = r.I32(80), mmY = r.I32(84);
    // With no usable device size or millimetre size, 96 pixels to 25.4 mm is assumed, which is 96
    // dpi.
    if (devX <= 0 || devY <= 0 || mmX <= 0 || mmY <= 0) devX = devY = 96, mmX = mmY = 25.4;
    FPixelsPerMM = QSizeF(devX / mmX, devY / mmY);
    // The table keeps at least the unusable slot 0, even when the header announces no handles.
    FObjects.assign(std::max<uint32_t>(handles, 1), TObject{});
    // The frame, in hundredths of a millimetre, is the picture's extent on the reference device.
    QRectF frame(QPointF(fl / 100 * FPixelsPerMM.width(), ft / 100 * FPixelsPerMM.height()),
                 QPointF(fr / 100 * FPixelsPerMM.width(), fb / 100 * FPixelsPerMM.height()));
    // An empty frame gives way to the bounds, and empty bounds to a unit square, so the divisions
    // below never meet a zero. For a usual frame, a right edge of 21000 is 210 mm, or 840 pixels
    // at 4 pixels per millimetre.
    if (frame.width() <= 0 || frame.height() <= 0) frame = bounds;
    if (frame.width() <= 0 || frame.height() <= 0) frame = QRectF(0, 0, 1, 1);
    // The frame's top left corner goes to that of the target, and each axis is stretched on its
    // own: a frame 840 pixels wide in a target 420 wide is scaled by 0.5, whatever the height
    // does.
    FDeviceToTarget = QTransform::fromTranslate(-frame.left(), -frame.top()) *
                      QTransform::fromScale(FTarget.width() / frame.width(), FTarget.height() / frame.height()) *
                      QTransform::fromTranslate(FTarget.left(), FTarget.top());
  }

  QPen ExtPen(const TRecord& r) {
    // EMR_EXTCREATEPEN: the LOGPEN_EX after four offsets.
    const uint32_t style = r.U32(28);
    const uint32_t width = r.U32(32);
    const QColor colour = r.Color(40);
    // Only a geometric pen carries a width in logical units; any other style is passed on with
    // width 0.
    const bool geometric = (style & 0x00010000) != 0;
    return MakePen(style, geometric ? width : 0, colour);
  }

  // Offsets count from the start of the record. Both ranges are checked before raw pointers are
  // handed to DibToImage; a bitmap that does not decode gives a grey brush, so the shapes filled
  // with it still show.
  QBrush DibBrush(const TRecord& r) {
    // ihBrush, iUsage, then the DIB's offsets and sizes.
    const uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
    if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) throw TBadRecord{};
    QImage img = DibToImage(r.Data() + offBmi, cbBmi, r.Data() + offBits, cbBits);
    if (img.isNull()) return QBrush(Qt::gray);
    return QBrush(img);
  }

  // With the high bit set, the rest of the index names a stock object, which needs no slot.
  // Otherwise the object is copied from the table into S, so deleting or replacing the slot later
  // leaves the current selection as it is.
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
    // An empty slot, or one of kind kOther, is a valid index but changes nothing.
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
      // Touched goes before setTransform: it may apply waiting holes, and ApplyClip leaves the
      // painter with an identity transform.
      Touched();
      FPainter.setTransform(Full());
      FPainter.fillRect(RectL(r, 56), S.BkColor);
    }
    std::vector<double> dx;
    // The advances are taken all or not at all: if the array does not fit in the record, dx stays
    // empty. With pairs, only the x of each is read, so character 3 is at offDx + 24.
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
      // No bitmap header means no source: the operation works with the brush or a plain colour
      // alone.
      if (cbBmi == 0) {
        PatBlt(dest, rop);
        return;
      }
      if (!r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits)) throw TBadRecord{};
      QImage img = DibToImage(r.Data() + offBmi, cbBmi, r.Data() + offBits, cbBits);
      // EMR_BITBLT has no source size and copies at the size of the destination; EMR_STRETCHBLT
      // appends its own after the common fields.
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
      // Image would skip a null picture by itself, but the height is needed first. With 100 rows,
      // ys = 10 and cys = 20, the source starts at row 70 from the top.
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

  // Fields start at 8, after type and length. In the poly records a bounding rectangle fills 8 to
  // 23, which puts the count at 24 and the points at 28; records 85 to 91 have the same layout
  // with 16-bit points.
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
      // A mode PageToTarget does not know is stored as it is and maps at a scale of 1.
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
        // A zero divisor leaves both axes unscaled, not just its own. The product is formed in
        // floating point, so 100 * 3 / 2 gives 150 with nothing truncated on the way.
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
        // Mode 2 applies the new matrix before the current one, mode 3 after it. With a world that
        // doubles and a matrix that moves by 10, x = 1 becomes 22 under mode 2 and 12 under mode
        // 3.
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
        // Kind is set before the remaining fields are read. Should one of those reads throw,
        // playback ends, so a half-written slot is never selected.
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
      // Only stops the recording: FPath is kept for the fill, stroke or clip record that follows,
      // where ABORTPATH throws it away.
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
        // The region data starts at 16 with a 32-byte header holding the rectangle count at its
        // offset 8; the rectangles follow from 48, 16 bytes each.
        const uint32_t cb = r.U32(8), mode = r.U32(12);
        if (mode == 5 && cb == 0) ResetClip();  // RGN_COPY with no region
        else if (cb >= 32 && r.Has(16, cb)) {
          const uint32_t count = r.U32(16 + 8);
          r.NeedArray(16 + 32, count, 16);
          if (mode != 5 && mode != 1) break;  // RGN_COPY and RGN_AND
          // Region coordinates are device units.
          const QTransform toTarget = FDeviceToTarget * FBase;
          QList<QPolygonF> rects;
          rects.reserve(count);
          for (uint32_t i = 0; i < count; ++i) {
            const size_t o = 16 + 32 + 16 * i;
            rects.push_back(toTarget.map(QPolygonF(Box(r.I32(o), r.I32(o + 4), r.I32(o + 8), r.I32(o + 12)))));
          }
          // A copy replaces the clip, so the old one is dropped first and ClipRects has nothing to
          // intersect with. Holes still waiting must go too, or they would be cut out of the new
          // region. A copy with a count of 0 leaves an empty clip region, not an unclipped
          // painter.
          if (mode == 5) {
            FHoles.clear();
            S.HasClip = S.HasClipRegion = false;
          }
          ClipRects(rects);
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
        // The face name ends at a zero, after 32 characters or at the end of the record, whichever
        // comes first, so a shortened record still gives a font.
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
  // Pixels per millimetre of the reference device, used by the metric map modes and to turn the
  // frame into pixels.
  QSizeF FPixelsPerMM{96 / 25.4, 96 / 25.4};
  // Reference-device pixels to the target rectangle. Clip regions use it without the page and
  // world transforms.
  QTransform FDeviceToTarget;
};

}  // namespace

TPlayResult PlayEnhancedMetafile(QPainter& Painter, const uint8_t* Data, size_t Size, const QRectF& Target) {
  // Header reads fixed fields up to offset 84 + 4 = 88, so shorter data cannot hold one. The
  // player restores the painter's state when it is destroyed on return.
  if (!Data || Size < 88) return {};
  TEmfPlayer player(Painter, Target);
  return player.Play(Data, Size);
}
