#include "imaging/readers/autodesk.h"

#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/pixelrows.h"

CORVANE_GRAPHIC_CLASS(TAutodeskGraphic, TBitmap)

namespace {
constexpr const char* kOldStyleOnly = "Cannot load image. Only old style Autodesk images are supported.";
// Rows between two progress reports.
constexpr int kProgressRows = 16;
}  // namespace

// Old-style Animator CEL/PIC: a 32-byte header, 256 six-bit RGB entries, then
// Width x Height palette indices. Reads are counted: a short file keeps what the
// bitmap held where data is missing.
void TAutodeskGraphic::LoadFromStream(TStream& Stream) {
  uint8_t header[32] = {};
  Stream.Read(header, 2);
  if (header[0] != 0x19 || header[1] != 0x91) throw Exception(kOldStyleOnly);
  Stream.Read(header + 2, 30);
  int width = GetU16LE(header + 2);
  int height = GetU16LE(header + 4);

  uint8_t rgb[768] = {};
  Stream.Read(rgb, sizeof rgb);
  TLogPalette log;
  log.palNumEntries = 256;
  for (int i = 0; i < 256; ++i)
    // 6-bit VGA levels: 63 is full intensity, so 0..63 widens to 0..255. Bits above
    // the sixth are dropped, as a VGA palette register drops them.
    log.palPalEntry[i] = {Widen6(rgb[3 * i] & 63), Widen6(rgb[3 * i + 1] & 63), Widen6(rgb[3 * i + 2] & 63), 0};

  // A large picture must be in the file whole: one byte a pixel.
  CheckBitmapSize(width, height);
  const int64_t pixels = int64_t(width) * height;
  if (FileCannotHold(pixels, pixels, Stream.Remaining())) throw EInvalidGraphic(msg::InvalidBitmap);

  SetPixelFormat(TPixelFormat::pf8bit);
  if (HPALETTE p = CreatePalette(log)) SetPalette(std::move(p));
  SetSize(width, height);
  if (Empty()) return;
  Progress(TProgressStage::psStarting, 0);
  for (int r = 0; r < height; ++r) {
    if (Stream.Read(ScanLine(r), width) < width) break;
    if ((r + 1) % kProgressRows == 0 && r + 1 < height) Progress(TProgressStage::psRunning, r + 1);
  }
  Progress(TProgressStage::psRunning, height);
  Progress(TProgressStage::psEnding, height);
}
