#pragma once
// One metafile record as the players read it: every load checked against the
// record's length, little-endian through the byte-order helpers.
#include <QColor>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/byteorder.h"

namespace metafile {

// A malformed record: the drawing ends where it was found.
struct TBadRecord {};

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
    return GetU16LE(FData + Offset);
  }
  int16_t I16(size_t Offset) const {
    Need(Offset, 2);
    return GetS16LE(FData + Offset);
  }
  uint32_t U32(size_t Offset) const {
    Need(Offset, 4);
    return GetU32LE(FData + Offset);
  }
  int32_t I32(size_t Offset) const {
    Need(Offset, 4);
    return GetS32LE(FData + Offset);
  }
  float F32(size_t Offset) const {
    const uint32_t bits = U32(Offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return std::isfinite(f) ? f : 0.0f;
  }
  QColor Color(size_t Offset) const {  // COLORREF: red in the low byte
    const uint32_t c = U32(Offset);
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

}  // namespace metafile
