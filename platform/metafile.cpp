// Windows metafiles: placeable WMF (with the 22-byte header that gives a bounding box),
// plain WMF, and EMF. The header is checked and the record chain walked (every record
// inside the file, the chain ending with the end record or the data), nothing is drawn.
// Size in pixels at 96 per inch: from the placeable bounding box, from the EMF frame
// (in 0.01 mm), or for a plain WMF from its first window extent (logical units taken as
// pixels, as in the default mapping mode); else 0 x 0.
#include "platform/metafile.h"

#include <climits>
#include <cstdlib>

#include "platform/byteorder.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TMetafile, TGraphic)

namespace {

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::InvalidMetafile); }

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kEmrHeader = 1, kEmrEof = 14;
constexpr uint16_t kMetaEof = 0x0000, kMetaSetWindowExt = 0x020C;

// Pixels at 96 per inch of a length in units of which PerInch make an inch.
int ToPixels(int64_t Length, int64_t PerInch) {
  int64_t length = std::llabs(Length);
  if (length > INT32_MAX) Invalid();
  int32_t v = MulDiv(static_cast<int32_t>(length), 96, static_cast<int32_t>(PerInch));
  if (v < 0) Invalid();
  return v;
}

struct TSize {
  int Width = 0, Height = 0;
};

// The WMF header at At and its records; returns the first window extent found.
TSize CheckWmf(const std::vector<uint8_t>& d, size_t At) {
  if (d.size() < At + 18) Invalid();
  const uint8_t* h = d.data() + At;
  uint16_t type = GetU16LE(h), headerWords = GetU16LE(h + 2), version = GetU16LE(h + 4);
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) Invalid();
  TSize extent;
  bool haveExtent = false;
  size_t pos = At + 18;
  while (pos < d.size()) {
    if (d.size() - pos < 6) Invalid();
    uint64_t bytes = uint64_t(GetU32LE(&d[pos])) * 2;
    uint16_t function = GetU16LE(&d[pos + 4]);
    if (bytes < 6 || bytes > d.size() - pos) Invalid();
    if (function == kMetaEof) break;
    if (function == kMetaSetWindowExt && !haveExtent && bytes >= 10) {
      extent.Height = std::abs(int(GetS16LE(&d[pos + 6])));
      extent.Width = std::abs(int(GetS16LE(&d[pos + 8])));
      haveExtent = true;
    }
    pos += size_t(bytes);
  }
  return extent;
}

TSize CheckEmf(const std::vector<uint8_t>& d) {
  if (d.size() < 88) Invalid();
  const uint8_t* h = d.data();
  uint32_t headerBytes = GetU32LE(h + 4), fileBytes = GetU32LE(h + 48);
  if (GetU32LE(h) != kEmrHeader || GetU32LE(h + 40) != kEmfSignature || headerBytes < 88 || headerBytes % 4 ||
      headerBytes > d.size() || fileBytes < headerBytes || fileBytes > d.size())
    Invalid();
  size_t pos = 0;
  bool ended = false;
  while (pos + 8 <= fileBytes) {
    uint32_t type = GetU32LE(&d[pos]), bytes = GetU32LE(&d[pos + 4]);
    if (bytes < 8 || bytes % 4 || bytes > fileBytes - pos) Invalid();
    pos += bytes;
    if (type == kEmrEof) {
      ended = true;
      break;
    }
  }
  if (!ended) Invalid();
  int64_t left = GetS32LE(h + 24), top = GetS32LE(h + 28), right = GetS32LE(h + 32), bottom = GetS32LE(h + 36);
  return TSize{ToPixels(right - left, 2540), ToPixels(bottom - top, 2540)};
}

}  // namespace

void TMetafile::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> data = ReadRemaining(Stream);
  TSize size;
  bool enhanced = false;
  if (data.size() >= 4 && GetU32LE(data.data()) == kPlaceableKey) {
    if (data.size() < 22) Invalid();
    const uint8_t* p = data.data();
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i) sum ^= GetU16LE(p + 2 * i);
    uint16_t perInch = GetU16LE(p + 14);
    if (sum != GetU16LE(p + 20) || perInch == 0) Invalid();
    CheckWmf(data, 22);
    size = TSize{ToPixels(int64_t(GetS16LE(p + 10)) - GetS16LE(p + 6), perInch),
                 ToPixels(int64_t(GetS16LE(p + 12)) - GetS16LE(p + 8), perInch)};
  } else if (data.size() >= 4 && GetU32LE(data.data()) == kEmrHeader) {
    size = CheckEmf(data);
    enhanced = true;
  } else {
    size = CheckWmf(data, 0);
  }
  FData = std::move(data);
  FWidth = size.Width;
  FHeight = size.Height;
  FEnhanced = enhanced;
  Changed();
}

void TMetafile::SaveToStream(TStream& Stream) { Stream.WriteBuffer(FData.data(), int64_t(FData.size())); }

void TMetafile::Assign(const TGraphic& Source) {
  if (const auto* src = dynamic_cast<const TMetafile*>(&Source)) {
    if (src == this) return;
    FData = src->FData;
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    FEnhanced = src->FEnhanced;
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}
