// Text records drawn with Qt's fonts: the logical font's height through the page
// transform to pixels, aligned as the text-align flags say; large text as
// outlines, so that no size a file asks for costs more than its outlines.
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/metafile_dc.h"

namespace metafile {

namespace {

// Up to this size glyphs go to Qt as text, which caches a bitmap per glyph (and
// does so at any size for some fonts and fallbacks). Larger text is filled as
// outlines taken at this size and scaled: their cost follows their points and
// the pixels they cover, never the square of a size a file chose.
constexpr double kCachedGlyphPixels = 64;
// Past this, a glyph covers any screen many times over.
constexpr double kLargestText = 1e6;

// A glyph with no outline (a colour or bitmap font's) drawn at the font's own
// size into a small image, which the painter's transform then scales.
void DrawGlyphImage(QPainter& Painter, const QRawFont& Raw, quint32 Glyph, QPointF At, const QColor& Colour) {
  QRectF box = Raw.boundingRect(Glyph);
  if (box.isEmpty()) {  // colour glyphs have none: their advance and the font's line
    const QList<QPointF> advance = Raw.advancesForGlyphIndexes(QList<quint32>{Glyph});
    if (!advance.isEmpty()) box = QRectF(0, -Raw.ascent(), advance[0].x(), Raw.ascent() + Raw.descent());
  }
  box.adjust(-1, -1, 1, 1);
  if (!(box.width() > 2 && box.height() > 2)) return;
  const double most = 4 * kCachedGlyphPixels;  // fonts are installed ones, but bounded all the same
  const QSize size(static_cast<int>(std::ceil(std::min(box.width(), most))),
                   static_cast<int>(std::ceil(std::min(box.height(), most))));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  image.fill(Qt::transparent);
  QGlyphRun run;
  run.setRawFont(Raw);
  run.setGlyphIndexes({Glyph});
  run.setPositions({-box.topLeft()});
  {
    QPainter glyph(&image);
    glyph.setPen(Colour);
    glyph.drawGlyphRun(QPointF(0, 0), run);
  }
  const bool smooth = Painter.testRenderHint(QPainter::SmoothPixmapTransform);
  Painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  Painter.drawImage(QRectF(At + box.topLeft(), QSizeF(size)), image);
  Painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// Colour fonts (bitmap strikes, layered glyphs) have no outlines, and asking Qt for
// one spoils the glyphs it keeps for that font: they are drawn as images instead.
// The tables looked for are small location and layer lists.
bool ColourFont(const QRawFont& Raw) { return !Raw.fontTable("CBLC").isEmpty() || !Raw.fontTable("COLR").isEmpty(); }

// Fills the outlines of Str's glyphs with their baseline origin at Origin, one
// glyph at a time, so that a long string never becomes one huge path.
void FillOutlines(QPainter& Painter, const QFont& Font, const QString& Str, QPointF Origin, const QColor& Colour) {
  QTextLayout layout(Str, Font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(false);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return;
  const QPointF shift = Origin - QPointF(0, line.ascent());
  // Smoothed as Qt smooths the outlines of the large text it draws itself.
  const bool aliased = !Painter.testRenderHint(QPainter::Antialiasing);
  Painter.setRenderHint(QPainter::Antialiasing, Painter.testRenderHint(QPainter::TextAntialiasing));
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    const bool colour = ColourFont(raw);
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
      const QPainterPath outline = colour ? QPainterPath() : raw.pathForGlyph(glyphs[i]);
      if (!outline.isEmpty()) Painter.fillPath(outline.translated(positions[i] + shift), Colour);
      else DrawGlyphImage(Painter, raw, glyphs[i], positions[i] + shift, Colour);
    }
  }
  if (aliased) Painter.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

void TPlayer::Text(QPointF Ref, const QString& Str, const std::vector<double>& Dx, bool UseCurrent) {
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
  px = std::min(px, kLargestText);
  // Outlined text: outlines at the cached size, scaled to px by Grow. (Unhinted
  // ones would scale exactly, but colour fonts draw nothing without hinting.)
  const bool outlined = px > kCachedGlyphPixels;
  const double grow = outlined ? px / kCachedGlyphPixels : 1;
  QFont font(S.Font.Face.isEmpty() ? QStringLiteral("Sans Serif") : S.Font.Face);
  font.setPixelSize(outlined ? static_cast<int>(kCachedGlyphPixels) : std::max(1, static_cast<int>(std::lround(px))));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(S.Font.Weight / 10 * 10, 100, 900)));
  font.setItalic(S.Font.Italic);
  font.setUnderline(S.Font.Underline);
  font.setStrikeOut(S.Font.StrikeOut);
  // Metrics and positions below are in the font's pixels; Grow takes them to the page.
  QFontMetricsF fm(font);
  double width = 0;
  std::vector<double> advances;
  if (!Dx.empty()) {
    for (size_t i = 0; i < static_cast<size_t>(Str.size()); ++i) {
      double a = (i < Dx.size() ? Dx[i] : 0) * scaleX / grow;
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
  t.rotate(-static_cast<double>(S.Font.Escapement) / 10.0);  // INT32_MIN has no negation as an int
  t.scale(grow, grow);
  Touched();
  FPainter.setTransform(t);  // origin is in device pixels already
  FPainter.setFont(font);
  if (S.BkOpaque) FPainter.fillRect(QRectF(x, y - fm.ascent(), width, fm.height()), S.BkColor);
  FPainter.setPen(S.TextColor);
  auto draw = [&](QPointF At, const QString& Part) {
    if (outlined) FillOutlines(FPainter, font, Part, At, S.TextColor);
    else FPainter.drawText(At, Part);
  };
  if (advances.empty()) {
    draw(QPointF(x, y), Str);
  } else {
    double cx = x;
    for (qsizetype i = 0; i < Str.size(); ++i) {
      draw(QPointF(cx, y), QString(Str[i]));
      cx += advances[static_cast<size_t>(i)];
    }
  }
  if (outlined && (S.Font.Underline || S.Font.StrikeOut)) {
    // Outlines carry no decoration: the lines Qt would draw under and through the text.
    const double thick = std::max(fm.lineWidth(), 1.0);
    if (S.Font.Underline) FPainter.fillRect(QRectF(x, y + fm.underlinePos(), width, thick), S.TextColor);
    if (S.Font.StrikeOut) FPainter.fillRect(QRectF(x, y - fm.strikeOutPos(), width, thick), S.TextColor);
  }
  if (UseCurrent || (S.TextAlign & 1))
    S.Current = QPointF(S.Current.x() + (scaleX > 0 ? width * grow / scaleX : 0), S.Current.y());
}

}  // namespace metafile
