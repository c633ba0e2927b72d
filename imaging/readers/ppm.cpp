/*
 * Decodes the six Netpbm forms into a 1-bit, 8-bit or 24-bit bitmap. The header is parsed byte by
 * byte through a small read-ahead buffer, which usually swallows the first pixel bytes too, so
 * both pixel readers use up the buffer's rest before they turn to the stream. Header numbers are
 * checked against the limits and the bytes left before the bitmap is allocated. Raw data then goes
 * straight into the scan lines where samples are one byte, while plain data passes through a digit
 * scanner. The stream pointer and the buffer's position and count are shared by all the helpers
 * and must be set before the first byte is fetched.
 */
#include "imaging/readers/ppm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TPPMGraphic, TBitmap)

namespace {
constexpr const char* kNotPPM = "Not a valid ppm file.";
constexpr const char* kReadError = "PPM: Stream read error.";

// Numbers beyond this are only ever compared with the limits, so they stop growing.
constexpr uint64_t kNumberCap = uint64_t(1) << 40;

inline bool IsLineEnd(uint8_t c) { return c == 10 || c == 13; }

// Scale[v] for v = 0..max; a maximum of 255 gives the identity.
std::vector<uint8_t> ScaleTable(uint32_t MaxValue) {
  std::vector<uint8_t> t(size_t(MaxValue) + 1);
  // Adding half the maximum before dividing rounds to nearest: with a maximum of 100, 50 gives
  // (12750 + 50) / 100 = 128. The maximum must not be 0; the header check ensures that.
  for (uint32_t v = 0; v <= MaxValue; ++v) t[v] = uint8_t((uint64_t(v) * 255 + MaxValue / 2) / MaxValue);
  return t;
}

// The comparison is made on the full 64-bit value, before it is used as an index, so an oversized
// number never reads past the table.
inline uint8_t ScaleSample(uint64_t v, const uint8_t* Scale, uint32_t MaxValue) {
  return v > MaxValue ? uint8_t(255) : Scale[v];
}
}  // namespace

// A short read is fine, as InputCount records what arrived; running out of data raises the read
// error.
uint8_t TPPMGraphic::NextByte() {
  if (InputPosition >= InputCount) {
    if (SourceStream->Position() >= SourceStream->Size()) throw Exception(kReadError);
    int64_t n = SourceStream->Read(InputBuffer, BufferSize);
    if (n <= 0) throw Exception(kReadError);
    InputCount = int32_t(n);
    InputPosition = 0;
  }
  return InputBuffer[InputPosition++];
}

// Looks only at what is buffered and never refills, so 0 can also mean that the buffer is used up.
uint8_t TPPMGraphic::PeekByte() const { return InputPosition < InputCount ? InputBuffer[InputPosition] : 0; }

std::string TPPMGraphic::ReadLineText() {
  std::string text;
  while (!AtEnd()) {
    uint8_t c = NextByte();
    if (c == 13) {
      if (PeekByte() == 10) ++InputPosition;
      break;
    }
    if (c == 10) break;
    text.push_back(char(c));
  }
  size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
  return text;
}

// Skips everything that is not a digit, then consumes exactly one byte after the number. After the
// last header number that byte is the separator, so raw pixels start at the next one. If it is a
// "#", the rest of that line goes too.
uint64_t TPPMGraphic::ParseDecimal() {
  uint8_t c = NextByte();
  while (c < '0' || c > '9') {
    if (c == '#') ReadLineText();
    c = NextByte();
  }
  uint64_t value = 0;
  for (;;) {
    // The last multiplication starts below 2^40, so the result stays under 2^44 and cannot
    // overflow, yet it is still far above every limit it is checked against.
    if (value < kNumberCap) value = value * 10 + (c - '0');
    // A last number may end with the file.
    if (AtEnd()) break;
    c = NextByte();
    if (c < '0' || c > '9') {
      if (c == '#') ReadLineText();
      break;
    }
  }
  return value;
}

bool TPPMGraphic::AtEnd() { return InputPosition >= InputCount && SourceStream->Remaining() == 0; }

int64_t TPPMGraphic::BytesLeft() {
  int64_t buffered = InputCount - InputPosition;
  return buffered > 0 ? buffered + SourceStream->Remaining() : SourceStream->Remaining();
}

// With 4000 bytes buffered and 10000 wanted, 4000 are copied and the other 6000 are read directly
// into Dest, bypassing the buffer.
void TPPMGraphic::TakeBytes(uint8_t* Dest, int64_t Count) {
  int64_t buffered = std::min<int64_t>(Count, std::max(0, InputCount - InputPosition));
  if (buffered > 0) {
    std::memcpy(Dest, InputBuffer + InputPosition, size_t(buffered));
    InputPosition += int32_t(buffered);
  }
  if (Count > buffered) SourceStream->ReadBuffer(Dest + buffered, Count - buffered);
}

// In the bilevel files a set bit is black, so entry 0 is white and entry 1 black; raw rows can
// then be used without inverting them.
void TPPMGraphic::BuildPalette(bool Monochrome) {
  TLogPalette log;
  if (Monochrome) {
    log.palNumEntries = 2;
    log.palPalEntry[0] = {255, 255, 255, 0};
    log.palPalEntry[1] = {0, 0, 0, 0};
  } else {
    SetGreyRamp(log);
  }
  if (HPALETTE p = CreatePalette(log)) SetPalette(std::move(p));
}

void TPPMGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  SourceStream = &Stream;
  // Position equal to count means empty: the first fetch refills, and nothing left from an earlier
  // load is used.
  InputPosition = InputCount = BufferSize;

  // The magic: "P" and one digit. The header numbers may follow on the same line.
  uint8_t first = NextByte();
  if (first != 'P') throw Exception(kNotPPM);
  uint8_t second = NextByte();
  if (second < '0' || second > '9') {
    std::string shown = IsLineEnd(second) || second == '#' ? std::string() : std::string(1, char(second));
    throw EConvertError(FormatMessage(msg::NotAnInteger, shown));
  }
  int magic = second - '0';
  if (magic < 1 || magic > 6) throw Exception(kNotPPM);

  uint64_t width = ParseDecimal();
  uint64_t height = ParseDecimal();
  uint32_t maxValue = 1;
  bool bilevel = magic == 1 || magic == 4;
  if (!bilevel) {
    uint64_t m = ParseDecimal();
    if (m == 0 || m > 65535) throw Exception(kNotPPM);
    maxValue = uint32_t(m);
  }
  // Tested while still 64 bits wide, since narrowing to int first could turn a huge size into a
  // plausible one.
  if (width > uint64_t(INT32_MAX) || height > uint64_t(INT32_MAX))
    throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, (long long)width, (long long)height));
  CheckBitmapSize(int64_t(width), int64_t(height));

  // Nothing is allocated for data the file cannot hold: a raw file holds every
  // byte, a plain one at least one digit per sample.
  int w = int(width), h = int(height);
  bool raw = magic >= 4;
  int samples = magic == 3 || magic == 6 ? 3 : 1;
  int bytesPerSample = maxValue > 255 ? 2 : 1;
  // A P4 picture of 10 by 3 needs 2 bytes a row, 6 in all; a P3 picture of that size needs at
  // least 90 digits.
  int64_t needed =
      raw ? (magic == 4 ? (int64_t(w) + 7) / 8 : int64_t(w) * samples * bytesPerSample) * h : int64_t(w) * h * samples;
  if (w > 0 && h > 0 && BytesLeft() < needed) throw Exception(kReadError);

  TPixelFormat format = bilevel ? TPixelFormat::pf1bit : samples == 1 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
  if (magic == 2 || magic == 5 || bilevel) BuildPalette(bilevel);
  // Samples of a maximum above 255 are kept as stored, 0 to the maximum.
  int bits = 1;
  while (bits < 16 && (maxValue >> bits) != 0) ++bits;
  // The smallest width that holds the maximum: 1 gives 1, 255 gives 8, 1000 gives 10.
  FFileSamples.Bits = bits;
  // Called in each branch only after the bitmap has its size. Null means that the samples fit in a
  // byte, and the readers test for it.
  auto keep = [&]() -> TDeepSamples* {
    return maxValue > 255 ? KeepDeepSamples(samples, bits, false, maxValue) : nullptr;
  };
  if (w == 0 || h == 0) {
    SetPixelFormat(format);
    SetSize(w, h);
    keep();
    return;
  }

  std::vector<uint8_t> scale = ScaleTable(maxValue);
  if (raw) {
    // Every byte of the picture is read; NewImage leaves the rows to us.
    NewImage(w, h, format, false);
    TDeepSamples* deep = keep();
    Progress(TProgressStage::psStarting, 0);
    ReadRaw(magic, w, h, scale.data(), maxValue, deep);
  } else {
    SetPixelFormat(format);
    SetSize(w, h);  // white, so rows the data does not reach stay white
    TDeepSamples* deep = keep();
    Progress(TProgressStage::psStarting, 0);
    ReadPlain(magic, w, h, scale.data(), maxValue, deep);
  }
  Progress(TProgressStage::psEnding, h);
}

void TPPMGraphic::ReadRaw(int Magic, int Width, int Height, const uint8_t* Scale, uint32_t MaxValue,
                          TDeepSamples* Deep) {
  int64_t stride = RowBytes();
  int bytesPerSample = MaxValue > 255 ? 2 : 1;
  int samples = Magic == 6 ? 3 : 1;
  int64_t fileRow = Magic == 4 ? (int64_t(Width) + 7) / 8 : int64_t(Width) * samples * bytesPerSample;
  // Counts the finished rows and lives outside the try block, so the handler knows where to start
  // clearing. A batch whose read fails is not yet counted and is cleared whole.
  int y = 0;
  try {
    if (bytesPerSample == 1) {
      // Straight into the scan lines; where rows are not padded, many rows per read.
      int64_t rowsPerRead = stride == fileRow ? std::max<int64_t>(1, (int64_t(4) << 20) / stride) : 1;
      while (y < Height) {
        int n = int(std::min<int64_t>(rowsPerRead, Height - y));
        uint8_t* dst = ScanLine(y);
        if (n > 1) {
          // More than one row is taken only when the file's rows and the scan lines have equal
          // length, so there is no padding to clear here.
          TakeBytes(dst, fileRow * n);
        } else {
          TakeBytes(dst, fileRow);
          if (stride > fileRow) std::memset(dst + fileRow, 0, size_t(stride - fileRow));
        }
        // Conversion is done in place. P4 rows, and P5 rows with a maximum of 255, are already
        // final.
        for (int k = 0; k < n; ++k) {
          uint8_t* row = dst + stride * k;
          if (Magic == 6) {
            for (int64_t x = 0; x < fileRow; x += 3) std::swap(row[x], row[x + 2]);
            if (MaxValue != 255)
              for (int64_t x = 0; x < fileRow; ++x) row[x] = ScaleSample(row[x], Scale, MaxValue);
          } else if (Magic == 5 && MaxValue != 255) {
            for (int64_t x = 0; x < fileRow; ++x) row[x] = ScaleSample(row[x], Scale, MaxValue);
          }
        }
        y += n;
        Progress(TProgressStage::psRunning, y);
      }
    } else {
      std::vector<uint8_t> buf(static_cast<size_t>(fileRow));
      for (; y < Height; ++y) {
        TakeBytes(buf.data(), fileRow);
        if (Deep) Deep->PutPixels(y, 0, Width, buf.data(), TSampleOrder::BigEndian16, samples);
        uint8_t* row = ScanLine(y);
        std::memset(row, 0, size_t(stride));
        int64_t count = int64_t(Width) * samples;
        for (int64_t i = 0; i < count; ++i) {
          uint32_t v = GetU16BE(&buf[size_t(2 * i)]);
          // Red, green, blue in the file; blue, green, red in the scan line.
          int64_t at = samples == 3 ? (i / 3) * 3 + (2 - i % 3) : i;
          // For the second pixel, red (i = 3) lands at 5, green (i = 4) at 4 and blue (i = 5) at
          // 3.
          row[at] = ScaleSample(v, Scale, MaxValue);
        }
        if ((y + 1) % 16 == 0) Progress(TProgressStage::psRunning, y + 1);
      }
    }
  } catch (...) {
    // Rows the data did not reach are defined.
    for (int r = y; r < Height; ++r) std::memset(ScanLine(r), 0, size_t(stride));
    throw;
  }
}

void TPPMGraphic::ReadPlain(int Magic, int Width, int Height, const uint8_t* Scale, uint32_t MaxValue,
                            TDeepSamples* Deep) {
  // The data is parsed in memory, a block at a time; numbers and comments may
  // straddle blocks, so the scanner keeps its state between them.
  std::vector<uint8_t> block(size_t(1) << 16);
  const uint8_t* p = InputBuffer + std::min(InputPosition, InputCount);
  const uint8_t* end = InputBuffer + InputCount;
  // The scanner now owns the buffered bytes through p and end, so the buffer is marked as used up.
  InputPosition = InputCount;
  bool atEnd = false;
  auto refill = [&]() {
    int64_t n = atEnd ? 0 : SourceStream->Read(block.data(), int64_t(block.size()));
    if (n <= 0) {
      atEnd = true;
      return false;
    }
    p = block.data();
    end = p + n;
    return true;
  };

  bool inComment = false, inNumber = false;
  uint64_t value = 0;
  int samples = Magic == 3 ? 3 : 1;
  size_t need = Magic == 1 ? size_t(Width) : size_t(Width) * samples;
  std::vector<uint8_t> row(need);
  std::vector<uint16_t> stored(Deep ? need : 0);
  size_t got = 0;
  auto take = [&](uint64_t Value) {
    // Clamped before narrowing, as 70000 would otherwise wrap to 4464.
    if (Deep) stored[got] = uint16_t(std::min<uint64_t>(Value, 65535));
    row[got++] = ScaleSample(Value, Scale, MaxValue);
  };
  for (int y = 0; y < Height; ++y) {
    got = 0;
    while (got < need) {
      if (p == end && !refill()) {
        // The end of the data also ends an open number. It is accepted if it completes the row;
        // otherwise the read error follows.
        if (inNumber) {
          take(value);
          value = 0;
          inNumber = false;
          if (got == need) break;
        }
        throw Exception(kReadError);
      }
      uint8_t c = *p++;
      if (inComment) {
        if (IsLineEnd(c)) inComment = false;
        continue;
      }
      // Characters below "0" wrap to large unsigned values, so the single test d < 10 covers both
      // ends of the digit range.
      unsigned d = unsigned(c) - '0';
      // The digit's low bit is the pixel, so "1101" is four pixels. No number is ever left open in
      // this form.
      if (Magic == 1) {
        // Every digit is one pixel, whether or not white space separates them.
        if (d < 10) row[got++] = uint8_t(d & 1);
        else if (c == '#') inComment = true;
        continue;
      }
      if (d < 10) {
        if (value < kNumberCap) value = value * 10 + d;
        inNumber = true;
      } else {
        // A number is delivered only when a non-digit follows, so "12" at the end of one block and
        // "8 " at the start of the next give 128.
        if (inNumber) {
          take(value);
          value = 0;
          inNumber = false;
        }
        if (c == '#') inComment = true;
      }
    }
    if (Deep) Deep->PutPixels(y, 0, Width, stored.data(), TSampleOrder::Host16, samples);
    uint8_t* dst = ScanLine(y);
    if (Magic == 1) {
      // The bits are only ever set below, so the row has to start at zero.
      std::memset(dst, 0, size_t(RowBytes()));
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      for (int x = 0; x < Width; ++x)
        if (row[size_t(x)]) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    } else if (Magic == 2) {
      std::memcpy(dst, row.data(), need);
    } else {
      for (size_t i = 0; i < need; i += 3) {
        dst[i] = row[i + 2];
        dst[i + 1] = row[i + 1];
        dst[i + 2] = row[i];
      }
    }
    if ((y + 1) % 16 == 0) Progress(TProgressStage::psRunning, y + 1);
  }
}
