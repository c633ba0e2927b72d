#include "app/metafile_objects.h"

#include <algorithm>
#include <cstdlib>

#include "app/dib.h"
#include "app/imageview.h"
#include "platform/graphics.h"

namespace metafile {

QPen MakePen(uint32_t Style, double Width, const QColor& Colour) {
  QPen pen(Colour);
  // 0: one device pixel, whatever the scale. Qt refuses 32768 and more, keeping its
  // width of 1, with a warning each time: a file can ask for millions of them.
  if (!(Width >= 32768)) pen.setWidthF(Width <= 0 ? 0 : Width);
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

}  // namespace metafile
