/*
 * Rebuilds a bitmap file in memory from a bare DIB and lets TBitmap load it through a stream. The
 * sizes are checked before anything is copied, and a codec exception becomes a false result.
 */
#include "app/dib.h"

#include <vector>

#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/streams.h"

namespace {
// Writes V low byte first, as bitmap files store it: 54 becomes 36 00 00 00 in hexadecimal.
void Put32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
}  // namespace

bool LoadDib(TBitmap& Bitmap, const uint8_t* Info, size_t InfoSize, const uint8_t* Bits, size_t BitsSize) {
  if (InfoSize < 12) return false;
  const uint64_t total = 14 + static_cast<uint64_t>(InfoSize) + BitsSize;
  if (total > 0x7FFFFFFF) return false;
  // A file header in front makes it a bitmap file the codec reads as any other.
  std::vector<uint8_t> file(14);
  file[0] = 'B';
  file[1] = 'M';
  Put32(&file[2], static_cast<uint32_t>(total));
  // Offset of the pixels from the start of the file. Info must therefore include the colour table:
  // a 40-byte header without colours gives 54.
  Put32(&file[10], static_cast<uint32_t>(14 + InfoSize));
  file.insert(file.end(), Info, Info + InfoSize);
  file.insert(file.end(), Bits, Bits + BitsSize);
  try {
    TReadOnlyMemoryStream stream(file.data(), static_cast<int64_t>(file.size()));
    Bitmap.LoadFromStream(stream);
  } catch (const Exception&) { return false; }
  return true;
}
