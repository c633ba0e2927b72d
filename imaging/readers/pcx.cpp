#include "imaging/readers/pcx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/colorconv.h"
#include "imaging/decoders.h"
#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPCXGraphic, TBitmap)

namespace {

constexpr const char* kNotPCX = "Not a PCX or SCR file.";
constexpr const char* kWrongFormat = "PCX: wrong pixel format";

constexpr int kPaletteBlock = 769;
// Stored rows are expanded and converted a block of about this many bytes at a
// time, from data read in blocks of kInputBytes.
constexpr int64_t kBlockBytes = int64_t(128) << 10;
constexpr int64_t kInputBytes = int64_t(256) << 10;  // the byte 12, then 256 entries of red, green, blue
constexpr uint8_t kPaletteMarker = 12;

struct TPCXHeader {
  uint8_t Manufacturer = 0;
  uint8_t Version = 0;
  uint8_t Encoding = 0;
  uint8_t BitsPerPixel = 0;
  uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint8_t ColorMap[48] = {};
  uint8_t Planes = 0;
  uint16_t BytesPerLine = 0;
  uint16_t PaletteInfo = 0;
};

TPCXHeader ParseHeader(const uint8_t* b) {
  TPCXHeader h;
  h.Manufacturer = b[0];
  h.Version = b[1];
  h.Encoding = b[2];
  h.BitsPerPixel = b[3];
  h.XMin = GetU16LE(b + 4);
  h.YMin = GetU16LE(b + 6);
  h.XMax = GetU16LE(b + 8);
  h.YMax = GetU16LE(b + 10);
  std::memcpy(h.ColorMap, b + 16, 48);
  h.Planes = b[65];
  h.BytesPerLine = GetU16LE(b + 66);
  h.PaletteInfo = GetU16LE(b + 68);
  return h;
}

// The four layouts read, by bits per pixel and planes.
TPixelFormat LayoutFormat(const TPCXHeader& h) {
  if (h.BitsPerPixel == 1 && h.Planes == 1) return TPixelFormat::pf1bit;
  if (h.BitsPerPixel == 1 && h.Planes == 4) return TPixelFormat::pf4bit;
  if (h.BitsPerPixel == 8 && h.Planes == 1) return TPixelFormat::pf8bit;
  if (h.BitsPerPixel == 8 && h.Planes == 3) return TPixelFormat::pf24bit;
  return TPixelFormat::pfDevice;
}

// The default 16 colours of version 3 files: the EGA colours in EGA order.
const TPaletteEntry kEGAPalette[16] = {{0, 0, 0, 0},     {0, 0, 170, 0},    {0, 170, 0, 0},    {0, 170, 170, 0},
                                       {170, 0, 0, 0},   {170, 0, 170, 0},  {170, 85, 0, 0},   {170, 170, 170, 0},
                                       {85, 85, 85, 0},  {85, 85, 255, 0},  {85, 255, 85, 0},  {85, 255, 255, 0},
                                       {255, 85, 85, 0}, {255, 85, 255, 0}, {255, 255, 85, 0}, {255, 255, 255, 0}};

// For a plane byte, its eight bits spread to the low bit of the nibbles of four
// packed output bytes, leftmost pixel in the high nibble of the first byte.
struct TPlaneSpread {
  uint32_t Table[256];
  TPlaneSpread() {
    for (int b = 0; b < 256; ++b) {
      uint32_t v = 0;
      for (int j = 0; j < 8; ++j)
        if (b & (0x80 >> j)) v |= uint32_t(1) << (8 * (j / 2) + ((j & 1) ? 0 : 4));
      Table[b] = v;
    }
  }
};

void PlanesTo4Bit(const uint8_t* Row, int64_t BytesPerLine, uint8_t* Dest, int Width) {
  static const TPlaneSpread spread;
  const uint8_t* p0 = Row;
  const uint8_t* p1 = Row + BytesPerLine;
  const uint8_t* p2 = Row + 2 * BytesPerLine;
  const uint8_t* p3 = Row + 3 * BytesPerLine;
  const int64_t outBytes = (int64_t(Width) + 1) / 2;
  const int64_t groups = (int64_t(Width) + 7) / 8;
  for (int64_t g = 0; g < groups; ++g) {
    uint32_t v =
        spread.Table[p0[g]] | (spread.Table[p1[g]] << 1) | (spread.Table[p2[g]] << 2) | (spread.Table[p3[g]] << 3);
    const int64_t n = std::min<int64_t>(4, outBytes - 4 * g);
    for (int64_t k = 0; k < n; ++k) Dest[4 * g + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

}  // namespace

void TPCXGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();

  uint8_t raw[128] = {};
  Stream.Read(raw, sizeof raw);  // a short header leaves its missing bytes zero
  const TPCXHeader h = ParseHeader(raw);
  const int64_t dataStart = Stream.Position();
  const int64_t streamSize = Stream.Size();
  int64_t dataLength = std::max<int64_t>(0, streamSize - dataStart);

  if (h.Manufacturer != 10 && h.Manufacturer != 205) throw Exception(kNotPCX);
  const TPixelFormat format = LayoutFormat(h);
  if (format == TPixelFormat::pfDevice) throw Exception(kWrongFormat);

  const int width = int(h.XMax) - int(h.XMin) + 1;
  const int height = int(h.YMax) - int(h.YMin) + 1;
  // Each plane's stored row must hold the row's pixels.
  const int64_t planeBytes = h.BitsPerPixel == 1 ? (int64_t(width) + 7) / 8 : int64_t(width);
  if (int64_t(h.BytesPerLine) < planeBytes) throw Exception(kWrongFormat);
  SetPixelFormat(format);

  // The palette block at the end of a 256-colour file is never pixel data.
  const bool hasBlockRoom = dataLength >= kPaletteBlock;
  if (format == TPixelFormat::pf8bit) dataLength = std::max<int64_t>(0, dataLength - kPaletteBlock);

  if (format != TPixelFormat::pf24bit) {
    TLogPalette log;
    if (h.Version == 3 && format != TPixelFormat::pf1bit) {
      log.palNumEntries = 16;
      std::copy(kEGAPalette, kEGAPalette + 16, log.palPalEntry);
    } else if (format == TPixelFormat::pf1bit) {
      log.palNumEntries = 2;
      log.palPalEntry[1] = TPaletteEntry{255, 255, 255, 0};
    } else if (format == TPixelFormat::pf4bit) {
      if (h.PaletteInfo == 2) {
        // Grey from black to white: i x 255 / 15.
        log.palNumEntries = 16;
        for (int i = 0; i < 16; ++i) {
          TPaletteEntry& e = log.palPalEntry[i];
          e.peRed = e.peGreen = e.peBlue = static_cast<uint8_t>(i * 17);
        }
      } else {
        SetRGBEntries(log, h.ColorMap, 16);
      }
    } else {
      uint8_t marker = 0;
      uint8_t block[768] = {};
      const int64_t saved = Stream.Position();
      if (hasBlockRoom) {
        Stream.Seek(streamSize - kPaletteBlock, TSeekOrigin::soBeginning);
        if (Stream.Read(&marker, 1) == 1 && marker == kPaletteMarker) Stream.Read(block, sizeof block);
      }
      const bool fromBlock = marker == kPaletteMarker;
      if (!fromBlock && h.PaletteInfo != 2) MessageBeep();
      if (fromBlock) {
        SetRGBEntries(log, block, 256);
      } else {
        // Greyscale, and also the fallback when the file has no colours at all.
        SetGreyRamp(log);
      }
      Stream.SetPosition(saved);
    }
    if (HPALETTE palette = CreatePalette(log)) SetPalette(std::move(palette));
  }

  // A large picture must be within reach of its data: a run gives at most 63 bytes
  // from 2, a byte below 0xC0 one.
  const int64_t lineBytes = int64_t(h.Planes) * h.BytesPerLine;
  CheckBitmapSize(width, height);
  if (FileCannotHold(int64_t(width) * height, lineBytes * height,
                     h.Encoding == 1 ? MostUnpacked(dataLength, 2, 63) : dataLength))
    throw Exception(kNotPCX);

  // Every byte of every scan line is written below.
  NewImage(width, height, format, false);
  if (Empty()) return;
  Progress(TProgressStage::psStarting, 0);

  const int64_t stride = RowBytes();
  const int64_t used = format == TPixelFormat::pf1bit   ? (int64_t(width) + 7) / 8
                       : format == TPixelFormat::pf4bit ? (int64_t(width) + 1) / 2
                       : format == TPixelFormat::pf8bit ? int64_t(width)
                                                        : 3 * int64_t(width);
  auto convert = [&](const uint8_t* row, uint8_t* line) {
    switch (format) {
      case TPixelFormat::pf1bit: std::memcpy(line, row, static_cast<size_t>(used)); break;
      case TPixelFormat::pf4bit: PlanesTo4Bit(row, h.BytesPerLine, line, width); break;
      case TPixelFormat::pf8bit: std::memcpy(line, row, static_cast<size_t>(width)); break;
      default:
        // Red, green and blue planes of the row into blue, green, red pixels.
        PlanarRgbToBgr(row, row + h.BytesPerLine, row + 2 * int64_t(h.BytesPerLine), line, 8, 3 * width);
        break;
    }
    if (stride > used) std::memset(line + used, 0, static_cast<size_t>(stride - used));
  };

  // The data is read a block at a time, and the stored rows made from it a block
  // at a time, both small enough to stay in the cache: expanded from the runs,
  // which go on from one row to the next, or as the data holds them. Rows are then
  // converted into their scan lines from the top, and told done.
  const bool packed = h.Encoding == 1;
  // Runs give at most 63 bytes from 2: the expansion never goes past 32 bytes a byte.
  if (packed && (std::min(lineBytes * height, 32 * dataLength) > INT32_MAX || dataLength > INT32_MAX))
    throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, width, height));
  const int blockRows = int(std::clamp<int64_t>(kBlockBytes / lineBytes, 1, height));
  std::vector<uint8_t> block(static_cast<size_t>(blockRows * lineBytes));
  std::vector<uint8_t> input(packed ? size_t(kInputBytes) : 0);
  int64_t unread = dataLength;
  size_t fed = 0;  // bytes of input given to the expander
  TPCXExpander runs;
  runs.Feed(nullptr, nullptr, !packed || unread == 0);
  for (int first = 0; first < height; first += blockRows) {
    const int rows = std::min(blockRows, height - first);
    const size_t want = static_cast<size_t>(rows * lineBytes);
    if (packed) {
      for (size_t got = runs.Next(block.data(), want); got < want; got += runs.Next(block.data() + got, want - got)) {
        // The bytes left of the last block (at most a run byte) come first.
        const size_t keep = runs.Unused();
        std::memmove(input.data(), input.data() + fed - keep, keep);
        const int64_t n = std::min<int64_t>(unread, int64_t(input.size() - keep));
        Stream.ReadBuffer(input.data() + keep, n);
        unread -= n;
        fed = keep + size_t(n);
        runs.Feed(input.data(), input.data() + fed, unread == 0);
      }
    } else {
      // A row the data holds only part of is completed with zeros; rows past the data are blank.
      const int64_t n = std::min<int64_t>(unread, int64_t(want));
      Stream.ReadBuffer(block.data(), n);
      unread -= n;
      std::memset(block.data() + n, 0, want - size_t(n));
    }
    for (int r = 0; r < rows; ++r) convert(block.data() + int64_t(r) * lineBytes, ScanLine(first + r));
    Progress(TProgressStage::psRunning, first + rows);
  }
  Progress(TProgressStage::psEnding, height);
}
