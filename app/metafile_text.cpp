// Text records drawn with Qt's fonts: the logical font's height through the page
// transform to pixels, aligned as the text-align flags say.
#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "app/metafile_dc.h"

namespace metafile {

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

}  // namespace metafile
