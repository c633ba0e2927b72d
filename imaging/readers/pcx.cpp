#include "imaging/readers/pcx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPCXGraphic, TBitmap)

namespace {

constexpr const char* kNotPCX = "Not a PCX or SCR file.";
constexpr const char* kWrongFormat = "PCX: wrong pixel format";

constexpr int kPaletteBlock = 769;  // the byte 12, then 256 entries of red, green, blue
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

void PlanesTo24Bit(const uint8_t* Row, int64_t BytesPerLine, uint8_t* Dest, int Width) {
  const uint8_t* r = Row;
  const uint8_t* g = Row + BytesPerLine;
  const uint8_t* b = Row + 2 * BytesPerLine;
  for (int i = 0; i < Width; ++i, Dest += 3) {
    Dest[0] = b[i];
    Dest[1] = g[i];
    Dest[2] = r[i];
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

  std::unique_ptr<uint8_t[]> data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(dataLength));
  Stream.ReadBuffer(data.get(), dataLength);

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
      default: PlanesTo24Bit(row, h.BytesPerLine, line, width); break;
    }
    if (stride > used) std::memset(line + used, 0, static_cast<size_t>(stride - used));
  };

  // Rows come from the decoded block, or from the data as read. A run never
  // yields more than 63 bytes from 2 packed bytes, so rows beyond what the data
  // can reach are blank and need no memory.
  int64_t available = dataLength;
  if (h.Encoding == 1) {
    const int64_t reachable = 32 * dataLength;
    const int64_t unpacked = std::min(lineBytes * height, reachable);
    if (unpacked > INT32_MAX || dataLength > INT32_MAX)
      throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, width, height));
    // Zeroed first: data that ends early leaves the rest of the rows 0.
    TPCXRLE decoder;
    const uint8_t* source = data.get();
    if (lineBytes <= stride && unpacked == lineBytes * height) {
      // The stored rows fit in the bitmap's own memory: expand them there as one
      // block, then convert them in place from the last row up, so no row is
      // overwritten before its turn (row r's stored bytes end by r x stride).
      uint8_t* bits = ScanLine(0);
      std::memset(bits, 0, static_cast<size_t>(unpacked));
      decoder.Decode(source, source + dataLength, bits, int32_t(dataLength), int32_t(unpacked));
      data.reset();
      std::unique_ptr<uint8_t[]> row = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(lineBytes));
      for (int64_t r = height - 1; r >= 0; --r) {
        std::memcpy(row.get(), bits + r * lineBytes, static_cast<size_t>(lineBytes));
        convert(row.get(), bits + r * stride);
      }
      return;
    }
    std::unique_ptr<uint8_t[]> decoded(new uint8_t[static_cast<size_t>(unpacked)]());
    decoder.Decode(source, source + dataLength, decoded.get(), int32_t(dataLength), int32_t(unpacked));
    data = std::move(decoded);
    available = unpacked;
  }

  // A row the data holds only part of is completed with zeros; rows past the data are blank.
  std::vector<uint8_t> partial, blank;
  for (int r = 0; r < height; ++r) {
    const int64_t offset = int64_t(r) * lineBytes;
    const uint8_t* row;
    if (offset + lineBytes <= available) {
      row = data.get() + offset;
    } else if (offset < available) {
      partial.assign(static_cast<size_t>(lineBytes), 0);
      std::memcpy(partial.data(), data.get() + offset, static_cast<size_t>(available - offset));
      row = partial.data();
    } else {
      if (blank.empty()) blank.assign(static_cast<size_t>(lineBytes), 0);
      row = blank.data();
    }
    convert(row, ScanLine(r));
  }
}
