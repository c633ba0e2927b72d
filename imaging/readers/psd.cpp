#include "imaging/readers/psd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/colorconv.h"
#include "imaging/decoders.h"
#include "imaging/readers/reader_helpers.h"
#include "imaging/readers/rowbands.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPSDGraphic, TBitmap)

namespace {
constexpr const char* kNotPSD = "Not a valid psd file.";
constexpr const char* kUnsupported = "PSD: unsupported colour mode or depth.";
constexpr const char* kUnsupportedCompression = "PSD: unsupported compression.";

enum : int { kBitmap = 0, kGrey = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kDuotone = 8, kLab = 9 };

struct TPSDHeader {
  uint16_t Version = 0;  // 2: the large-document variant, with wider lengths and counts
  uint16_t Channels = 0;
  uint32_t Rows = 0;
  uint32_t Columns = 0;
  uint16_t Depth = 0;
  uint16_t Mode = 0;
};

// Channels each mode needs; 0 for the modes not decoded.
int ChannelsNeeded(int Mode) {
  switch (Mode) {
    case kBitmap:
    case kGrey:
    case kIndexed:
    case kDuotone: return 1;
    case kRGB:
    case kLab: return 3;
    case kCMYK: return 4;
    default: return 0;
  }
}

// The combinations decoded: bitmap mode at 1 bit, every other mode of the table
// at 8 or 16 bits.
void ValidateHeader(const TPSDHeader& H) {
  int needed = ChannelsNeeded(H.Mode);
  bool depthOk = H.Mode == kBitmap ? H.Depth == 1 : (H.Depth == 8 || H.Depth == 16);
  if (needed == 0 || !depthOk) throw Exception(kUnsupported);
  if (H.Channels < needed) throw Exception(kNotPSD);
  if (H.Columns > uint32_t(INT32_MAX) || H.Rows > uint32_t(INT32_MAX))
    throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, (long long)H.Columns, (long long)H.Rows));
  CheckBitmapSize(H.Columns, H.Rows);
}

void Skip(TStream& S, uint64_t Count) {
  if (Count > uint64_t(S.Remaining())) throw EReadError();
  S.Seek(int64_t(Count), TSeekOrigin::soCurrent);
}

uint64_t ReadLength(TStream& S, bool Wide) {
  uint8_t b[8];
  if (!Wide) {
    S.ReadBuffer(b, 4);
    return GetU32BE(b);
  }
  S.ReadBuffer(b, 8);
  return (uint64_t(GetU32BE(b)) << 32) | GetU32BE(b + 4);
}

// Reads Count bytes that the stream must hold; nothing is allocated for more.
std::vector<uint8_t> ReadBlock(TStream& S, uint64_t Count) {
  if (Count > uint64_t(S.Remaining())) throw EReadError();
  std::vector<uint8_t> data(static_cast<size_t>(Count));
  S.ReadBuffer(data.data(), int64_t(Count));
  return data;
}

// Converters take 32-bit sample counts: long rows go in pieces.
constexpr int64_t kPiece = int64_t(1) << 20;
}  // namespace

void TPSDGraphic::BuildPalette(uint8_t BitsPerSample, int ColourMode) {
  TLogPalette log;
  log.palNumEntries = BitsPerSample == 1 ? 2 : BitsPerSample == 4 ? 16 : 256;
  for (int i = 0; i < log.palNumEntries; ++i) {
    TPaletteEntry& e = log.palPalEntry[i];
    if (BitsPerSample == 1) {
      uint8_t v = i == 0 ? 255 : 0;
      e = {v, v, v, 0};
    } else if (ColourMode == kGrey || ColourMode == kDuotone) {
      e = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    } else {
      e = {IndexedPalette[i], IndexedPalette[256 + i], IndexedPalette[512 + i], 0};
    }
  }
  if (HPALETTE p = CreatePalette(log)) SetPalette(std::move(p));
}

void TPSDGraphic::LoadFromStream(TStream& Stream) {
  uint8_t raw[26];
  Stream.ReadBuffer(raw, sizeof raw);
  if (std::memcmp(raw, "8BPS", 4) != 0) throw Exception(kNotPSD);
  TPSDHeader H;
  H.Version = GetU16BE(raw + 4);
  H.Channels = GetU16BE(raw + 12);
  H.Rows = GetU32BE(raw + 14);
  H.Columns = GetU32BE(raw + 18);
  H.Depth = GetU16BE(raw + 22);
  H.Mode = GetU16BE(raw + 24);
  ValidateHeader(H);
  const bool wide = H.Version == 2;
  const int mode = H.Mode;
  const bool palettePath = ChannelsNeeded(mode) == 1;

  uint64_t modeDataLength = ReadLength(Stream, false);
  if (mode == kIndexed) {
    // Only the first 768 bytes are a palette.
    std::memset(IndexedPalette, 0, sizeof IndexedPalette);
    uint64_t n = std::min<uint64_t>(modeDataLength, sizeof IndexedPalette);
    Stream.ReadBuffer(IndexedPalette, int64_t(n));
    Skip(Stream, modeDataLength - n);
  } else {
    Skip(Stream, modeDataLength);
  }

  Skip(Stream, ReadLength(Stream, false));  // image resources
  Skip(Stream, ReadLength(Stream, wide));   // layer and mask information

  uint8_t c[2];
  Stream.ReadBuffer(c, 2);
  const uint16_t compression = GetU16BE(c);
  if (compression > 1) throw Exception(kUnsupportedCompression);
  const bool packed = compression == 1;

  // Where each packed row starts: the sums of the byte counts of all rows of
  // channel 0, then channel 1, ...; entry i + 1 less entry i is row i's count.
  std::vector<uint64_t> starts;
  const int usedPlanes = ChannelsNeeded(mode);
  uint64_t unusedPacked = 0;  // packed bytes of the planes after the ones decoded
  if (packed) {
    const uint64_t all = uint64_t(H.Channels) * H.Rows;
    std::vector<uint8_t> table = ReadBlock(Stream, all * (wide ? 4 : 2));
    // Only the planes decoded are kept.
    const uint64_t n = uint64_t(usedPlanes) * H.Rows;
    starts.resize(size_t(n) + 1);
    for (size_t i = 0; i < all; ++i) {
      uint32_t v = wide ? GetU32BE(table.data() + 4 * i) : GetU16BE(table.data() + 2 * i);
      if (i < n) starts[i + 1] = starts[i] + v;
      else unusedPacked += v;
    }
  }

  const int width = int(H.Columns), height = int(H.Rows);
  const int B = H.Depth == 16 ? 2 : 1;
  const int64_t rowLen = mode == kBitmap ? (int64_t(width) + 7) / 8 : int64_t(width) * B;
  if (rowLen > INT32_MAX) throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, width, height));
  const int64_t planeSize = rowLen * height;

  // What the pixels need is read, or known to be in the file, before the bitmap
  // is allocated. Packed data of the planes used is read at once.
  // In the planar path the further planes (alpha, spot colours) must be in the
  // file too, though they are not decoded: a file cut short there is refused.
  TLargeBuffer data;
  if (packed) {
    data = ReadLargeBlock(Stream, starts.back());
    // A large picture must be within reach of its runs: at most 128 bytes from 2.
    if (FileCannotHold(int64_t(width) * height, planeSize * usedPlanes, MostUnpacked(int64_t(data.size()), 2, 128)))
      throw Exception(kNotPSD);
    if (!palettePath && unusedPacked > uint64_t(Stream.Remaining())) throw EReadError();
  } else if (uint64_t(planeSize) * (palettePath ? usedPlanes : H.Channels) > uint64_t(Stream.Remaining())) {
    throw EReadError();
  }
  const uint8_t* dataEnd = data.data() + data.size();
  // Packed row I of the planes decoded: its first byte, and its count as the
  // decoder takes it (a count of 2^31 or more is no data).
  auto packedRow = [&](size_t I) { return data.data() + starts[I]; };
  auto packedCount = [&](size_t I) { return int32_t(uint32_t(starts[I + 1] - starts[I])); };

  if (palettePath) BuildPalette(uint8_t(H.Depth), mode);
  // Each band below writes every byte of its rows.
  NewImage(width, height,
           mode == kBitmap ? TPixelFormat::pf1bit
           : palettePath   ? TPixelFormat::pf8bit
                           : TPixelFormat::pf24bit,
           false);
  // Grey, duotone and RGB samples are kept as they are; CMYK and Lab become colours.
  DropFileSamples();
  FFileSamples.Bits = H.Depth;
  TDeepSamples* deep = nullptr;
  if (B == 2 && (mode == kGrey || mode == kDuotone || mode == kRGB))
    deep = KeepDeepSamples(mode == kRGB ? 3 : 1, 16, false);
  if (width == 0 || height == 0) return;
  Progress(TProgressStage::psStarting, 0);
  const uint8_t white = WhiteByte();
  const int64_t stride = RowBytes();
  // Rows are read from the stream in order when not packed.
  const int threads = packed || !palettePath ? FThreadLimit : 1;
  const auto done = [this](int Rows) { Progress(TProgressStage::psRunning, Rows); };

  if (palettePath) {
    const int64_t used = B == 2 ? width : rowLen;
    DecodeRowBands(
        height, stride, threads,
        [&](int First, int Count) {
          TPackbitsRLE decoder;
          std::vector<uint8_t> wideRow(B == 2 ? size_t(rowLen) : 0);
          for (int y = First; y < First + Count; ++y) {
            uint8_t* line = ScanLine(y);
            uint8_t* dst = B == 2 ? wideRow.data() : line;
            if (packed) {
              // What the data does not reach is white.
              std::memset(dst, B == 2 ? 0 : white, size_t(rowLen));
              const uint8_t* s = packedRow(size_t(y));
              decoder.Decode(s, dataEnd, dst, packedCount(size_t(y)), int32_t(rowLen));
            } else {
              Stream.ReadBuffer(dst, rowLen);
            }
            // Each band its own rows of the kept samples.
            if (deep) deep->Put(0, y, 0, width, dst, TSampleOrder::BigEndian16);
            // 16-bit samples, big-endian: the high byte comes first.
            if (B == 2)
              for (int x = 0; x < width; ++x) line[x] = dst[2 * size_t(x)];
            std::memset(line + used, white, size_t(stride - used));
          }
        },
        done);
    Progress(TProgressStage::psEnding, height);
    return;
  }

  // Planar path: red, green, blue (cyan, magenta, yellow, black; L, a, b) planes.
  // Further planes (alpha, spot colours) are not needed and not read.
  TLargeBuffer planes;
  if (!packed) planes = ReadLargeBlock(Stream, uint64_t(planeSize) * usedPlanes);
  DecodeRowBands(
      height, stride, threads,
      [&](int First, int Count) {
        TPackbitsRLE decoder;
        std::vector<uint8_t> rows(packed ? size_t(rowLen) * usedPlanes : 0);
        std::vector<uint8_t> lab8(mode == kLab && B == 2 ? size_t(width) * 3 : 0);
        for (int y = First; y < First + Count; ++y) {
          uint8_t* plane[4] = {};
          for (int k = 0; k < usedPlanes; ++k) {
            if (packed) {
              plane[k] = rows.data() + size_t(rowLen) * k;
              std::memset(plane[k], 0, size_t(rowLen));
              const size_t i = size_t(k) * height + y;
              const uint8_t* s = packedRow(i);
              decoder.Decode(s, dataEnd, plane[k], packedCount(i), int32_t(rowLen));
            } else {
              plane[k] = planes.data() + size_t(planeSize) * k + size_t(rowLen) * y;
            }
            if (deep) deep->Put(k, y, 0, width, plane[k], TSampleOrder::BigEndian16);
            if (B == 2) ByteSwapWords(plane[k], width);
          }
          uint8_t* line = ScanLine(y);
          if (mode == kCMYK)
            // Photoshop stores ink amounts inverted.
            for (int k = 0; k < 4; ++k)
              for (int64_t i = 0; i < rowLen; ++i) plane[k][i] = uint8_t(255 - plane[k][i]);
          if (mode == kLab) {
            if (B == 2) {
              for (int k = 0; k < 3; ++k) {
                Narrow16To8(plane[k], lab8.data() + size_t(width) * k, 16, width);
                plane[k] = lab8.data() + size_t(width) * k;
              }
            }
            // Stored a and b carry an offset of 128; the converter takes signed bytes.
            for (int k = 1; k < 3; ++k)
              for (int x = 0; x < width; ++x) plane[k][x] = uint8_t(plane[k][x] - 128);
          }
          for (int64_t x0 = 0; x0 < width; x0 += kPiece) {
            int32_t n = int32_t(std::min<int64_t>(kPiece, width - x0));
            int64_t at = x0 * (mode == kLab ? 1 : B);
            uint8_t* dst = line + 3 * x0;
            switch (mode) {
              case kRGB:
                PlanarRgbToBgr(plane[0] + at, plane[1] + at, plane[2] + at, dst, uint8_t(H.Depth), 3 * n);
                break;
              case kCMYK:
                PlanarCmykToBgr(plane[0] + at, plane[1] + at, plane[2] + at, plane[3] + at, dst, uint8_t(H.Depth),
                                4 * n);
                break;
              default: PlanarLabToBgr(plane[0] + at, plane[1] + at, plane[2] + at, dst, 8, 3 * n); break;
            }
          }
          std::memset(line + 3 * int64_t(width), white, size_t(stride - 3 * int64_t(width)));
        }
      },
      done);
  Progress(TProgressStage::psEnding, height);
}
