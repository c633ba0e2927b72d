/*
 * Turns the first entry of an icon file into a QImage with transparency. FirstIconImage checks the
 * directory and locates the entry, then gives PNG data to Qt and anything else to DibEntry. That
 * one has LoadDib decode the colours and adds the alpha itself. Data that fails a check gives a
 * null image.
 */
#include "app/icon_image.h"

#include <cstdint>
#include <vector>

#include "app/dib.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/icon.h"
#include "platform/streams.h"

namespace {

// An icon's DIB holds the colour rows, then a 1-bit mask, under a header whose
// height counts both.
QImage DibEntry(const uint8_t* Dib, size_t Size) {
  if (Size < 40 || GetU32LE(Dib) < 40 || GetU32LE(Dib) > Size) return QImage();
  const uint32_t headerSize = GetU32LE(Dib);
  const int32_t width = static_cast<int32_t>(GetU32LE(Dib + 4));
  const int32_t doubled = static_cast<int32_t>(GetU32LE(Dib + 8));
  const uint16_t bpp = GetU16LE(Dib + 14);
  const uint32_t compression = GetU32LE(Dib + 16);
  const uint32_t used = GetU32LE(Dib + 32);
  if (width <= 0 || width > 1024 || doubled <= 0 || doubled > 2048 || compression != 0) return QImage();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return QImage();
  const int32_t height = doubled / 2;
  if (height == 0) return QImage();
  // A count of 0 means the full palette: 16 colours at 4 bits. A larger count is cut, so 300 at 8
  // bits gives 256.
  const uint64_t colours = bpp <= 8 ? (used ? std::min<uint64_t>(used, 1u << bpp) : (1u << bpp)) : 0;
  const uint64_t xorAt = headerSize + 4 * colours;
  // Rows are padded to 4 bytes: 20 pixels at 24 bits are 480 bits, thus 60 bytes, and their mask
  // row takes 4.
  const uint64_t xorStride = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  const uint64_t andStride = ((static_cast<uint64_t>(width) + 31) / 32) * 4;
  const uint64_t andAt = xorAt + xorStride * height;
  if (andAt > Size) return QImage();
  const bool hasMask = andAt + andStride * height <= Size;

  // Our bitmap codec decodes the colour rows under a header of the real height.
  std::vector<uint8_t> header(Dib, Dib + xorAt);
  PutU32LE(&header[8], static_cast<uint32_t>(height));
  // Only the copy is changed. The stored image size may count the mask as well, so it is set to 0,
  // which is valid for uncompressed rows.
  PutU32LE(&header[20], 0);
  TBitmap bitmap;
  if (!LoadDib(bitmap, header.data(), header.size(), Dib + xorAt, andAt - xorAt)) return QImage();
  if (bitmap.Width() != width || bitmap.Height() != height) return QImage();

  // If every fourth byte is 0, using them as alpha would hide the whole icon, so the mask decides
  // instead.
  bool alpha = false;
  if (bpp == 32)
    for (int32_t y = 0; y < height && !alpha; ++y)
      for (int32_t x = 0; x < width && !alpha; ++x) alpha = Dib[xorAt + y * xorStride + 4 * x + 3] != 0;

  QImage image(width, height, QImage::Format_ARGB32);
  std::vector<uint8_t> r(width), g(width), b(width);
  for (int32_t y = 0; y < height; ++y) {
    bitmap.Canvas().ReadRowRGB(y, 0, width, r.data(), g.data(), b.data());
    const uint64_t stored = static_cast<uint64_t>(height - 1 - y);  // rows are bottom-up
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      int a = 255;
      // A set mask bit means transparent, the high bit being the leftmost pixel: x = 10 tests 0x20
      // in byte 1.
      if (alpha) a = Dib[xorAt + stored * xorStride + 4 * x + 3];
      else if (hasMask && (Dib[andAt + stored * andStride + x / 8] & (0x80 >> (x % 8)))) a = 0;
      line[x] = qRgba(r[x], g[x], b[x], a);
    }
  }
  return image;
}

}  // namespace

QImage FirstIconImage(const uint8_t* Data, size_t Size) {
  // 22 bytes are the 6-byte header and one 16-byte directory entry.
  if (!Data || Size < 22 || GetU16LE(Data) != 0 || GetU16LE(Data + 4) == 0) return QImage();
  const uint32_t bytes = GetU32LE(Data + 6 + 8), offset = GetU32LE(Data + 6 + 12);
  // Subtracting avoids a 32-bit wrap: offset 0xFFFFFFF0 plus 0x20 bytes would come out as 0x10.
  if (offset > Size || bytes > Size - offset) return QImage();
  const uint8_t* entry = Data + offset;
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes >= 8 && std::equal(png, png + 8, entry))
    return QImage::fromData(entry, static_cast<int>(bytes), "PNG").convertToFormat(QImage::Format_ARGB32);
  return DibEntry(entry, bytes);
}

QImage FirstIconImage(const TIcon& Icon) { return FirstIconImage(Icon.Data().data(), Icon.Data().size()); }
