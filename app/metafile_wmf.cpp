// The WMF player: records of 16-bit words, placeable or plain, objects taking
// the lowest free slot of the header's table.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/metafile_dc.h"
#include "app/metafile_player.h"

namespace {

using namespace metafile;

// Replays WMF records through the drawing calls and the state S inherited from TPlayer. Play sets
// the window from the placeable box or the caller's size, sizes the object table from the header,
// then walks the records by length and hands them to Record. Record turns their parameters into
// changes of S, objects in the table or drawing, with PageToTarget giving the scale from window to
// target. FObjects and FFree must agree: a slot is in the FFree heap exactly while its Kind is
// kEmpty. A TBadRecord thrown below Play ends there, keeping what was already drawn.
class TWmfPlayer : public TPlayer {
public:
  TWmfPlayer(QPainter& Painter, const QRectF& Target) : TPlayer(Painter), FTarget(Target) {}

  // Width and Height serve only until a usable placeable box or a window extent record replaces
  // them.
  TPlayResult Play(const uint8_t* Data, size_t Size, int Width, int Height) {
    TPlayResult result;
    try {
      TRecord file(Data, Size);
      size_t offset = 0;
      S.WindowOrg = QPointF(0, 0);
      S.WindowExt = QSizeF(std::max(Width, 1), std::max(Height, 1));
      if (file.U32(0) == 0x9AC6CDD7u) {  // placeable: the bounding box is the picture
        const double l = file.I16(6), t = file.I16(8), rr = file.I16(10), b = file.I16(12);
        // A box without width or height is ignored and the fallback window stays. Swapped edges
        // are put in order: left 100 and right -100 give origin -100 and extent 200.
        if (rr != l && b != t) {
          S.WindowOrg = QPointF(std::min(l, rr), std::min(t, b));
          S.WindowExt = QSizeF(std::fabs(rr - l), std::fabs(b - t));
        }
        // The plain header follows the 22 bytes of the placeable one, even when its box was
        // ignored.
        offset = 22;
      }
      // A file that ends before these fields throws here, so the result has no records.
      const uint16_t headerWords = file.U16(offset + 2);
      const uint16_t objects = file.U16(offset + 10);
      FObjects.assign(objects, TObject{});
      FFree.resize(objects);  // ascending: already a heap of the lowest first
      for (uint32_t i = 0; i < objects; ++i) FFree[i] = i;
      // The plain header is 9 words, so a smaller stated size must not place the first record
      // inside it: 0 still advances 18 bytes. A larger size is followed as given.
      offset += static_cast<size_t>(std::max<uint16_t>(headerWords, 9)) * 2;
      // Six bytes are the least a record can have: a 32-bit length in words and the function.
      // Running out of data without an end record leaves Complete false.
      while (offset + 6 <= Size) {
        TRecord head(Data + offset, Size - offset);
        // Doubled in 64 bits, since 0x80000001 words would wrap to 2 bytes in 32. A length under 6
        // has to stop the loop, because 0 would never advance it.
        const uint64_t bytes = 2ull * head.U32(0);
        const uint16_t function = head.U16(4);
        if (bytes < 6 || bytes > Size - offset) break;
        if (function == 0) {  // META_EOF
          ++result.Records;
          result.Complete = true;
          break;
        }
        // The view is cut to this record's length, so a parameter read cannot stray into the next
        // one. A record that throws is not counted.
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
    // Extents keep their sign, so a negative one mirrors its axis; a zero one gives scale 1
    // instead of a division by zero. Qt applies the left factor first: with origin 100, extent 200
    // and a target 400 wide at 10, x = 150 becomes 50, then 100, then 110.
    const double sx = S.WindowExt.width() != 0 ? FTarget.width() / S.WindowExt.width() : 1;
    const double sy = S.WindowExt.height() != 0 ? FTarget.height() / S.WindowExt.height() : 1;
    return QTransform::fromTranslate(-S.WindowOrg.x(), -S.WindowOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(FTarget.left(), FTarget.top());
  }

  // Parameter N (16-bit words after the function).
  static int16_t P(const TRecord& r, size_t N) { return r.I16(6 + 2 * N); }
  static uint16_t PU(const TRecord& r, size_t N) { return r.U16(6 + 2 * N); }
  // A colour fills two words, N and N + 1, so the next parameter is N + 2.
  static QColor PColor(const TRecord& r, size_t N) { return r.Color(6 + 2 * N); }

  // Rectangles are stored bottom, right, top, left from parameter N on.
  QRectF PRect(const TRecord& r, size_t N) const { return Box(P(r, N + 3), P(r, N + 2), P(r, N + 1), P(r, N)); }

  // A new object takes the lowest free slot. The free slots are kept in a heap: a
  // search through a table of 65535 slots at every object would let a file of small
  // records keep the player busy for minutes.
  void AddObject(TObject Object) {
    if (FFree.empty()) throw TBadRecord{};  // more objects than the header's table holds
    // With greater as the order, pop_heap moves the smallest index to the back, where it is read
    // before being removed. Later records name objects by these indexes, so another choice of slot
    // would make them select the wrong object.
    std::pop_heap(FFree.begin(), FFree.end(), std::greater<uint32_t>());
    FObjects[FFree.back()] = std::move(Object);
    FFree.pop_back();
  }
  void DeleteObject(uint32_t Index) {
    if (Index >= FObjects.size()) throw TBadRecord{};
    // Pushing an empty slot again would put its index in the heap twice, and two later objects
    // would share it.
    if (FObjects[Index].Kind == TObject::kEmpty) return;
    FObjects[Index] = TObject{};
    FFree.push_back(Index);
    std::push_heap(FFree.begin(), FFree.end(), std::greater<uint32_t>());
  }

  std::vector<QPointF> Points(const TRecord& r, size_t CountAt) const {
    const uint16_t n = PU(r, CountAt);
    // Checked before the reserve, so a count alone cannot cause an allocation the record has no
    // data for.
    r.NeedArray(6 + 2 * (CountAt + 1), n, 4);
    std::vector<QPointF> pts;
    pts.reserve(n);
    // Points in arrays are stored x first, unlike the single points in Record, which are y first.
    for (uint16_t i = 0; i < n; ++i) pts.emplace_back(P(r, CountAt + 1 + 2 * i), P(r, CountAt + 2 + 2 * i));
    return pts;
  }

  QString Latin(const TRecord& r, size_t Offset, uint32_t Count) const {
    r.NeedArray(Offset, Count, 1);
    return QString::fromLatin1(reinterpret_cast<const char*>(r.Data() + Offset), static_cast<qsizetype>(Count));
  }

  QImage Dib(const TRecord& r, size_t Offset) const {
    // The bits are taken to start right after the header and colour table and run to the record's
    // end. A returned size is known to fit from Offset on, so the subtraction below cannot wrap.
    const auto header = DibHeaderBytes(r, Offset);
    if (!header) return QImage();
    return DibToImage(r.Data() + Offset, *header, r.Data() + Offset + *header, r.Size() - Offset - *header);
  }

  // Parameters are mostly stored last argument first, hence x from word 1 and y from word 0.
  // Reading past the record throws and so ends the whole drawing.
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
        // A zero denominator on either axis leaves both extents as they were. Otherwise a width of
        // 200 with xn 1 and xd 2 becomes 100.
        if (xd != 0 && yd != 0) S.WindowExt = QSizeF(S.WindowExt.width() * xn / xd, S.WindowExt.height() * yn / yd);
        break;
      }
      case 0x0213: LineTo(QPointF(P(r, 1), P(r, 0))); break;
      case 0x0214: MoveTo(QPointF(P(r, 1), P(r, 0))); break;
      case 0x0415: ExcludeClipRect(PRect(r, 0)); break;
      case 0x0416: IntersectClipRect(PRect(r, 0)); break;
      // The words hold the end point, the start point, then the rectangle from word 4. The last
      // argument tells arc (0), chord (1) and pie (2) apart.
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
        // Text leaves its own transform on the painter, so the page's is set again before filling.
        // The pixel is one logical unit square and scales with the picture.
        FPainter.setTransform(Full());
        FPainter.fillRect(QRectF(P(r, 3), P(r, 2), 1, 1), PColor(r, 0));
        break;
      }
      case 0x0521: {  // TEXTOUT: count, string padded to a word, y, x
        const uint16_t n = PU(r, 0);
        const size_t padded = (static_cast<size_t>(n) + 1) & ~size_t{1};
        const QString s = Latin(r, 8, n);
        // The word index just past the string: 5 characters are padded to 6 bytes, so y is word 4
        // and x word 5.
        const size_t after = 1 + padded / 2;
        Text(QPointF(P(r, after + 1), P(r, after)), s, {}, false);
        break;
      }
      case 0x0A32: {  // EXTTEXTOUT: y, x, count, options, [rect], string, [dx]
        const QPointF ref(P(r, 1), P(r, 0));
        const uint16_t n = PU(r, 2), options = PU(r, 3);
        size_t at = 6 + 8;
        // Either bit means that a rectangle of 8 bytes comes before the string, moving its start
        // from byte 14 to 22.
        if (options & 0x6) {
          if (options & 0x2) {
            Touched();
            FPainter.setTransform(Full());
            // This rectangle is stored left, top, right, bottom, so PRect's reversed order does
            // not fit it.
            FPainter.fillRect(Box(P(r, 4), P(r, 5), P(r, 6), P(r, 7)), S.BkColor);
          }
          at += 8;
        }
        const QString s = Latin(r, at, n);
        std::vector<double> dx;
        const size_t dxAt = at + ((static_cast<size_t>(n) + 1) & ~size_t{1});
        // A missing or short spacing array is not an error: dx stays empty and Text uses the
        // font's own advances. For 3 characters at byte 14 the array starts at byte 18 and needs 6
        // bytes.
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
          // Each count is checked against what is left from at, which runs on across polygons:
          // with two polygons, points start at byte 12, and after 3 points the second begins at
          // 24. Drawing waits for the loop, so a bad count draws none of them.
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
        // Selecting an empty slot or a kOther object changes nothing.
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
        // Only the x part of the width is used; 0 or less becomes MakePen's one-pixel pen.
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
        // The name ends at a zero byte, after 32 bytes or at the record's end, so a record cut
        // short within the name is accepted.
        for (size_t i = 24; i < 24 + 32 && r.Has(i, 1) && r.U8(i) != 0; ++i) face.append(QChar(r.U8(i)));
        o.Font.Face = face;
        AddObject(o);
        break;
      }
      case 0x0142: {  // DIBCREATEPATTERNBRUSH: style, usage, DIB
        TObject o;
        o.Kind = TObject::kBrush;
        QImage img = Dib(r, 10);
        // An unreadable DIB still yields a brush, in grey, so that the slot is taken and later
        // objects keep their indexes.
        o.Brush = img.isNull() ? QBrush(Qt::gray) : QBrush(img);
        AddObject(o);
        break;
      }
      case 0x00F7:    // CREATEPALETTE
      case 0x01F9:    // CREATEPATTERNBRUSH
      case 0x06FF: {  // CREATEREGION
        // These kinds are not drawn with, but must occupy a slot for the same numbering.
        TObject o;
        o.Kind = TObject::kOther;
        AddObject(o);
        break;
      }
      case 0x061D: {  // PATBLT: rop, height, width, y, x
        // The low word comes first: 0x0020 then 0x00CC make 0x00CC0020.
        const uint32_t rop = static_cast<uint32_t>(PU(r, 0)) | (static_cast<uint32_t>(PU(r, 1)) << 16);
        // A negative size extends backwards: x 100 with width -40 covers 60 to 100.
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
          // A plain blit does not scale, so the source takes the destination's size.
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
        // The source y counts up from the bottom row while QImage counts down from the top: height
        // 100, ys 10 and sh 30 give top 60.
        const double top = img.height() - (ys + sh);
        Image(QRectF(xd, yd, dw, dh).normalized(), img, QRectF(xs, top, sw, sh), rop);
        break;
      }
      case 0x0D33: {  // SETDIBTODEV: usage, scans, start, ySrc, xSrc, h, w, yDest, xDest, DIB
        const double ys = P(r, 3), xs = P(r, 4), h = P(r, 5), w = P(r, 6), yd = P(r, 7), xd = P(r, 8);
        QImage img = Dib(r, 6 + 2 * 9);
        if (img.isNull()) break;
        // This record carries no raster operation, so a plain source copy is passed; one size
        // serves both rectangles.
        Image(QRectF(xd, yd, w, h), img, QRectF(xs, img.height() - (ys + h), w, h), 0x00CC0020);
        break;
      }
      default: break;  // skipped by its length
    }
  }

  QRectF FTarget;
};

}  // namespace

TPlayResult PlayWindowsMetafile(QPainter& Painter, const uint8_t* Data, size_t Size, const QRectF& Target) {
  // 18 bytes is the plain header alone; anything shorter holds no records.
  if (!Data || Size < 18) return {};
  TWmfPlayer player(Painter, Target);
  // The target's size stands for the extent of a file without one; any size a
  // double holds must become an int without overflow.
  auto extent = [](double V) { return std::isfinite(V) ? static_cast<int>(std::clamp(V, 1.0, 1e9)) : 1; };
  return player.Play(Data, Size, extent(Target.width()), extent(Target.height()));
}
