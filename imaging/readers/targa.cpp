#include "imaging/readers/targa.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"
#include "platform/pixelrows.h"

CORVANE_GRAPHIC_CLASS(TTargaGraphic, TBitmap)

namespace {

constexpr const char* kInvalidImage = "Targa: invalid image";
constexpr const char* kWriteFailed = "Targa: could not write image data";
constexpr const char* kDepthQuestion = "Targa image: 1 or 4 bit color depth not allowed. Convert to 256 colors?";

// Rows between two progress reports.
constexpr int64_t kProgressRows = 16;

constexpr uint8_t kTopFirst = 0x20;     // descriptor bit 5: the first stored row is the top row
constexpr uint8_t kRightToLeft = 0x10;  // descriptor bit 4: pixels of a row stored right to left

struct TTargaHeader {
  uint8_t IDLength = 0;
  uint8_t ColorMapType = 0;
  uint8_t ImageType = 0;
  uint16_t FirstEntry = 0;
  uint16_t MapLength = 0;
  uint8_t MapEntrySize = 0;
  uint16_t XOrigin = 0;
  uint16_t YOrigin = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t PixelDepth = 0;
  uint8_t Descriptor = 0;
};

TTargaHeader ParseHeader(const uint8_t* b) {
  TTargaHeader h;
  h.IDLength = b[0];
  h.ColorMapType = b[1];
  h.ImageType = b[2];
  h.FirstEntry = GetU16LE(b + 3);
  h.MapLength = GetU16LE(b + 5);
  h.MapEntrySize = b[7];
  h.XOrigin = GetU16LE(b + 8);
  h.YOrigin = GetU16LE(b + 10);
  h.Width = GetU16LE(b + 12);
  h.Height = GetU16LE(b + 14);
  h.PixelDepth = b[16];
  h.Descriptor = b[17];
  return h;
}

bool KnownImageType(uint8_t Type) {
  switch (Type) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11: return true;
    default: return false;
  }
}

// Bytes per stored pixel; 0 for a depth we do not read.
int FileBytesPerPixel(uint8_t Depth) {
  switch (Depth) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

bool IsGrey(uint8_t Type) { return Type == 3 || Type == 11; }
bool IsRunLength(uint8_t Type) { return Type >= 9; }

// Reverses the order of the Count pixels of Size bytes in Row.
void ReversePixels(uint8_t* Row, int Count, int Size) {
  if (Count < 2) return;
  switch (Size) {
    case 1: std::reverse(Row, Row + Count); break;
    case 2: {
      uint8_t* a = Row;
      uint8_t* b = Row + 2 * (Count - 1);
      for (; a < b; a += 2, b -= 2) {
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
      }
      break;
    }
    case 3: {
      uint8_t* a = Row;
      uint8_t* b = Row + 3 * (Count - 1);
      for (; a < b; a += 3, b -= 3) {
        std::swap(a[0], b[0]);
        std::swap(a[1], b[1]);
        std::swap(a[2], b[2]);
      }
      break;
    }
    default: {
      uint8_t* a = Row;
      uint8_t* b = Row + 4 * (Count - 1);
      for (; a < b; a += 4, b -= 4) {
        uint32_t t;
        std::memcpy(&t, a, 4);
        std::memcpy(a, b, 4);
        std::memcpy(b, &t, 4);
      }
    }
  }
}

// Grey plus alpha: the grey byte of each two-byte pixel.
void TakeGrey(const uint8_t* Source, uint8_t* Dest, int Count) {
  for (int i = 0; i < Count; ++i) Dest[i] = Source[2 * i];
}

}  // namespace

void TTargaGraphic::LoadFromStream(TStream& Stream) {
  uint8_t raw[18] = {};
  if (Stream.Read(raw, sizeof raw) != int64_t(sizeof raw)) throw Exception(kInvalidImage);
  const TTargaHeader h = ParseHeader(raw);
  const int fileBpp = FileBytesPerPixel(h.PixelDepth);
  if (!KnownImageType(h.ImageType) || fileBpp == 0) throw Exception(kInvalidImage);

  std::string id(h.IDLength, '\0');
  if (h.IDLength > 0) id.resize(static_cast<size_t>(std::max<int64_t>(0, Stream.Read(id.data(), h.IDLength))));

  // Colour map. Pixel index i shows map entry i - FirstEntry; indices outside the
  // map, and entries a short file does not hold, are black.
  const bool grey = IsGrey(h.ImageType);
  const bool greyAlpha = grey && fileBpp == 2;
  HPALETTE palette;
  if (h.ColorMapType == 1 || grey) {
    TLogPalette log;
    const int entrySize = h.MapEntrySize == 24 ? 3 : h.MapEntrySize == 32 ? 4 : 2;
    std::vector<uint8_t> map;
    if (h.ColorMapType == 1) {
      // Read to its end even when grey, so the pixel data that follows stays aligned.
      map.assign(size_t(h.MapLength) * entrySize, 0);
      if (!map.empty()) Stream.Read(map.data(), int64_t(map.size()));
    }
    if (grey) {
      SetGreyRamp(log);
    } else if (h.MapLength > 0) {
      log.palNumEntries = uint16_t(std::min(int(h.FirstEntry) + int(h.MapLength), 256));
      for (int i = 0; i < log.palNumEntries; ++i) {
        TPaletteEntry& e = log.palPalEntry[i];
        e = {0, 0, 0, 0};
        if (i < h.FirstEntry) continue;
        const uint8_t* p = map.data() + size_t(i - h.FirstEntry) * entrySize;
        if (entrySize >= 3) {
          e.peBlue = p[0];
          e.peGreen = p[1];
          e.peRed = p[2];
        } else {
          // 5 bits a channel (the top bit is not colour), widened by repeating
          // their high bits, so 31 reads 255.
          const unsigned w = GetU16LE(p);
          e.peBlue = Widen5(w & 0x1F);
          e.peGreen = Widen5((w >> 5) & 0x1F);
          e.peRed = Widen5((w >> 10) & 0x1F);
        }
      }
    }
    palette = CreatePalette(log);
  }

  TPixelFormat format = fileBpp == 1 || greyAlpha ? TPixelFormat::pf8bit
                        : fileBpp == 2            ? TPixelFormat::pf15bit
                        : fileBpp == 3            ? TPixelFormat::pf24bit
                                                  : TPixelFormat::pf32bit;
  const int width = h.Width;
  const int height = h.Height;
  const int64_t rowBytes = int64_t(width) * fileBpp;  // one stored row
  const int64_t imageBytes = rowBytes * height;
  const bool hasPixels = h.ImageType != 0 && width > 0 && height > 0;
  CheckBitmapSize(width, height);
  // Uncompressed data must all be there before anything is allocated for it, and a
  // large run-length picture must be within reach of its packets (at most 128
  // pixels from 1 + size bytes).
  if (hasPixels && !IsRunLength(h.ImageType) && Stream.Remaining() < imageBytes) throw Exception(kInvalidImage);
  const int64_t pixels = int64_t(width) * height;
  if (hasPixels && IsRunLength(h.ImageType) &&
      FileCannotHold(pixels, pixels, MostUnpacked(Stream.Remaining(), 1 + fileBpp, 128)))
    throw Exception(kInvalidImage);

  ImageID = id;
  SetPalette(std::move(palette));
  NewImage(width, height, format, !hasPixels);
  if (!hasPixels) return;
  Progress(TProgressStage::psStarting, 0);

  const bool topFirst = (h.Descriptor & kTopFirst) != 0;
  const bool reverse = (h.Descriptor & kRightToLeft) != 0;
  const int64_t stride = RowBytes();
  uint8_t* bits = ScanLine(0);
  auto target = [&](int64_t stored) { return static_cast<int>(topFirst ? stored : height - 1 - stored); };
  auto finishRow = [&](uint8_t* line) {
    const int64_t used = greyAlpha ? width : rowBytes;
    if (reverse) ReversePixels(line, width, greyAlpha ? 1 : fileBpp);
    if (stride > used) std::memset(line + used, 0, static_cast<size_t>(stride - used));
  };

  if (!IsRunLength(h.ImageType)) {
    std::vector<uint8_t> greyRow(greyAlpha ? size_t(rowBytes) : 0);
    for (int64_t i = 0; i < height; ++i) {
      uint8_t* line = bits + stride * target(i);
      uint8_t* into = greyAlpha ? greyRow.data() : line;
      if (Stream.Read(into, rowBytes) != rowBytes) {
        // The stream held less than it said: leave defined pixels behind.
        std::memset(bits, 0, static_cast<size_t>(stride * height));
        throw Exception(kInvalidImage);
      }
      if (greyAlpha) TakeGrey(greyRow.data(), line, width);
      finishRow(line);
      // Rows stored from the top are done as they are read; the others only all together.
      if (topFirst && ((i + 1) % kProgressRows == 0 || i + 1 == height))
        Progress(TProgressStage::psRunning, int(i + 1));
    }
    if (!topFirst) Progress(TProgressStage::psRunning, height);
    Progress(TProgressStage::psEnding, height);
    return;
  }

  // Run-length data: one pass over the whole image, so that a packet crossing the
  // end of a row carries on into the next one. No pixel takes more than 1 + size
  // packed bytes, which bounds what is worth reading.
  if (imageBytes > int64_t(UINT32_MAX)) throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, width, height));
  const int64_t start = Stream.Position();
  const int64_t wanted = std::min(Stream.Remaining(), int64_t(width) * height * (1 + fileBpp));
  std::unique_ptr<uint8_t[]> packed = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(wanted));
  const int64_t got = wanted > 0 ? std::max<int64_t>(0, Stream.Read(packed.get(), wanted)) : 0;
  const uint8_t* src = packed.get();
  int32_t consumed;
  if (greyAlpha) {
    // A packet of 1 + size bytes yields at most 128 pixels: what the data cannot
    // reach needs no room, and its rows stay 0.
    const int64_t reachable = (got + fileBpp) / (1 + fileBpp) * 128 * fileBpp;
    const int64_t expandedBytes = std::min(imageBytes, reachable);
    std::vector<uint8_t> expanded(static_cast<size_t>(expandedBytes), 0);
    consumed = DecodeTargaRLE(src, src + got, expanded.data(), uint32_t(expandedBytes), h.PixelDepth);
    for (int64_t i = 0; i < height; ++i) {
      uint8_t* line = bits + stride * target(i);
      const int64_t from = rowBytes * i;
      if (from + rowBytes <= expandedBytes) {
        TakeGrey(expanded.data() + from, line, width);
      } else {
        std::memset(line, 0, static_cast<size_t>(stride));
        if (from < expandedBytes) TakeGrey(expanded.data() + from, line, int((expandedBytes - from) / fileBpp));
      }
      finishRow(line);
    }
  } else {
    // Expand into the bitmap's own memory as one block of stored rows, then move
    // the rows to their places: spread out to the scan line stride (last row
    // first, so nothing is overwritten before it moves), then flip if needed.
    std::memset(bits, 0, static_cast<size_t>(stride * height));
    consumed = DecodeTargaRLE(src, src + got, bits, uint32_t(imageBytes), h.PixelDepth);
    if (stride != rowBytes)
      for (int64_t i = height - 1; i > 0; --i)
        std::memmove(bits + stride * i, bits + rowBytes * i, static_cast<size_t>(rowBytes));
    if (!topFirst) {
      std::vector<uint8_t> swap(static_cast<size_t>(rowBytes));
      for (int64_t a = 0, b = height - 1; a < b; ++a, --b) {
        std::memcpy(swap.data(), bits + stride * a, static_cast<size_t>(rowBytes));
        std::memcpy(bits + stride * a, bits + stride * b, static_cast<size_t>(rowBytes));
        std::memcpy(bits + stride * b, swap.data(), static_cast<size_t>(rowBytes));
      }
    }
    for (int64_t i = 0; i < height; ++i) finishRow(bits + stride * i);
  }
  // Leave the stream right after the last packet used.
  Stream.SetPosition(start + std::clamp<int64_t>(consumed, 0, got));
  // The packets run through the whole picture: its rows are done all together.
  Progress(TProgressStage::psRunning, height);
  Progress(TProgressStage::psEnding, height);
}

void TTargaGraphic::SaveToStream(TStream& Stream) {
  // The header holds 16-bit sizes; a larger picture would come back as another
  // one. Refused before the depth question, so the picture is not converted for nothing.
  if (!Empty() && (Width() > 0xFFFF || Height() > 0xFFFF))
    throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, Width(), Height()));
  int pixelSize;
  switch (PixelFormat()) {
    case TPixelFormat::pf1bit:
    case TPixelFormat::pf4bit: {
      if (MessageDlg(kDepthQuestion, TMsgDlgType::mtWarning, mbOK | mbCancel) != mrOk) return;
      // Without a palette the indices stand for the default colours; give them a
      // palette first so the conversion keeps what the picture shows.
      if (!Palette()) {
        if (PixelFormat() == TPixelFormat::pf4bit) {
          SetPalette(CreateSystemPalette16());
        } else {
          TLogPalette log;
          log.palNumEntries = 2;
          log.palPalEntry[1] = TPaletteEntry{255, 255, 255, 0};
          SetPalette(CreatePalette(log));
        }
      }
      SetPixelFormat(TPixelFormat::pf8bit);
      pixelSize = 1;
      break;
    }
    case TPixelFormat::pf8bit: pixelSize = 1; break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: pixelSize = 2; break;
    case TPixelFormat::pf24bit: pixelSize = 3; break;
    case TPixelFormat::pf32bit: pixelSize = 4; break;
    default: pixelSize = Canvas().DeviceBitsPerPixel() / 8; break;
  }
  if (Empty()) return;

  const bool mapped = pixelSize == 1;
  std::vector<uint8_t> head;
  head.reserve(18 + ImageID.size() + 768);
  auto put16 = [&](unsigned v) {
    head.push_back(static_cast<uint8_t>(v));
    head.push_back(static_cast<uint8_t>(v >> 8));
  };
  const size_t idLength = std::min<size_t>(ImageID.size(), 255);
  head.push_back(static_cast<uint8_t>(idLength));
  head.push_back(mapped ? 1 : 0);
  head.push_back(mapped ? 9 : 10);
  put16(0);
  put16(256);
  head.push_back(24);
  put16(0);
  put16(0);
  put16(static_cast<unsigned>(Width()));
  put16(static_cast<unsigned>(Height()));
  head.push_back(static_cast<uint8_t>(8 * pixelSize));
  head.push_back(kTopFirst);
  head.insert(head.end(), ImageID.begin(), ImageID.begin() + static_cast<std::ptrdiff_t>(idLength));
  if (mapped) {
    const TPalette* pal = Palette();
    for (int i = 0; i < 256; ++i) {
      TPaletteEntry e;
      if (pal && i < pal->Count()) e = pal->Entry(i);
      else if (!pal) e.peRed = e.peGreen = e.peBlue = static_cast<uint8_t>(i);  // what such a bitmap shows
      head.push_back(e.peBlue);
      head.push_back(e.peGreen);
      head.push_back(e.peRed);
    }
  }
  if (Stream.Write(head.data(), int64_t(head.size())) != int64_t(head.size())) throw Exception(kWriteFailed);

  const int width = Width();
  std::vector<uint8_t> buffer(size_t(2) * size_t(width) * size_t(pixelSize));
  // Two-byte Targa pixels are 5-5-5: a 5-6-5 picture is repacked row by row.
  const bool repack = PixelFormat() == TPixelFormat::pf16bit;
  std::vector<uint8_t> row(repack ? size_t(2) * size_t(width) : 0);
  for (int y = 0; y < Height(); ++y) {
    const uint8_t* line = ScanLine(y);
    if (repack) {
      for (int x = 0; x < width; ++x) {
        const unsigned v = GetU16LE(line + 2 * x);
        const unsigned w = ((v >> 1) & 0x7FE0) | (v & 0x1F);
        row[2 * x] = static_cast<uint8_t>(w);
        row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
      }
      line = row.data();
    }
    const int32_t k = EncodeTargaRLE(line, buffer.data(), width, pixelSize);
    if (k < 0 || size_t(k) > buffer.size() || Stream.Write(buffer.data(), k) != k) throw Exception(kWriteFailed);
  }
}
