#include "imaging/readers/sgi.h"

#include <algorithm>
#include <cstring>

#include "imaging/readers/reader_helpers.h"
#include "imaging/readers/rowbands.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TSGIGraphic, TBitmap)

namespace {
constexpr const char* kNotSGI = "Not a valid sgi, bw or rgb(a) image.";
constexpr uint16_t kMagic = 474;

// Reads what the stream holds of Count bytes at Offset from Start; the rest is 0.
void ReadAt(TStream& S, int64_t Start, uint64_t Offset, uint8_t* Dest, int64_t Count) {
  if (Count <= 0) return;
  std::memset(Dest, 0, size_t(Count));
  S.Seek(Start + int64_t(Offset), TSeekOrigin::soBeginning);
  S.Read(Dest, Count);
}
}  // namespace

void TSGIGraphic::ReadChannelRows(uint8_t* Red, uint8_t* Green, uint8_t* Blue, uint8_t* Alpha, int Row, uint8_t Bpc,
                                  TDeepSamples* Deep, uint8_t* Words) const {
  const int w = Width(), h = Height();
  const uint64_t size = FileData.size();
  uint8_t* dest[4] = {Red, Green, Blue, Alpha};
  for (int k = 0; k < 4; ++k) {
    uint8_t* d = dest[k];
    if (!d) continue;
    // Two-byte samples are read whole, big-endian, then narrowed to their high byte.
    uint8_t* out = Bpc == 2 ? Words : d;
    const uint64_t rowBytes = uint64_t(w) * Bpc;
    std::memset(out, 0, size_t(rowBytes));
    size_t index = size_t(Row) + size_t(k) * size_t(h);
    if (RleDecoder) {
      uint64_t offset = OffsetTable[index];
      if (offset < size) {
        // A packed row is at most 3 x Bpc x Width bytes, and never beyond the file.
        uint64_t length = std::min<uint64_t>({LengthTable[index], size - offset, uint64_t(3) * Bpc * w});
        const uint8_t* src = FileData.data() + offset;
        RleDecoder->Decode(src, src + length, out, int32_t(length), int32_t(rowBytes));
      }
    } else {
      uint64_t offset = 512 + (uint64_t(k) * h + Row) * rowBytes;
      // Whole samples only: a file cut inside a sample loses it.
      uint64_t avail = offset < size ? std::min(rowBytes, size - offset) / Bpc * Bpc : 0;
      if (avail) std::memcpy(out, FileData.data() + offset, size_t(avail));
    }
    if (Bpc == 2) {
      for (int x = 0; x < w; ++x) d[x] = out[2 * size_t(x)];
      // Row 0 of the file is the bottom row of the picture.
      if (Deep && k < Deep->Channels()) Deep->Put(k, h - 1 - Row, 0, w, out, TSampleOrder::BigEndian16);
    }
  }
}

void TSGIGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  SourceStream = &Stream;
  StartPosition = Stream.Position();
  // The decoder and the file's bytes live for this load only, however it ends.
  struct Cleanup {
    TSGIGraphic& g;
    ~Cleanup() {
      g.FileData = TLargeBuffer();
      g.RleDecoder.reset();
    }
  } cleanup{*this};

  uint8_t header[512] = {};
  Stream.Read(header, sizeof header);
  if (GetU16BE(header) != kMagic) throw Exception(kNotSGI);
  const uint8_t storage = header[2];
  const uint8_t bpc = header[3];
  if (bpc != 1 && bpc != 2) throw Exception(kNotSGI);
  const int xsize = GetU16BE(header + 6), ysize = GetU16BE(header + 8);
  const int zsize = std::max<int>(1, GetU16BE(header + 10));
  BytesPerChannel = bpc;
  CheckBitmapSize(xsize, ysize);

  const int used = zsize == 3 || zsize == 4 ? zsize : 1;
  const int64_t available = std::max<int64_t>(0, Stream.Size() - StartPosition);
  // A large picture must come from a file that can hold it: plain data in full;
  // run-length data its two tables (4 bytes a row and channel each) and the packets
  // of one row (at most 127 samples from 2 bytes, 4 for 16-bit samples), which every
  // row may share.
  const int64_t pixels = int64_t(xsize) * ysize;
  if (storage == 1 ? FileCannotHold(pixels, 512 + int64_t(8) * ysize * zsize, available) ||
                         FileCannotHold(pixels, xsize, MostUnpacked(available, 2 * bpc, 127))
                   : FileCannotHold(pixels, 512 + int64_t(used) * pixels * bpc, available))
    throw Exception(kNotSGI);
  uint64_t extent;
  OffsetTable.clear();
  LengthTable.clear();
  RleDecoder.reset();
  if (storage == 1) {
    // Only the entries of the channels decoded are read: the first used x YSIZE
    // of each table.
    const size_t n = size_t(used) * size_t(ysize);
    std::vector<uint8_t> raw(4 * n);
    OffsetTable.assign(n, 0);
    LengthTable.assign(n, 0);
    ReadAt(Stream, StartPosition, 512, raw.data(), int64_t(raw.size()));
    for (size_t i = 0; i < n; ++i) OffsetTable[i] = GetU32BE(raw.data() + 4 * i);
    ReadAt(Stream, StartPosition, 512 + uint64_t(4) * ysize * zsize, raw.data(), int64_t(raw.size()));
    for (size_t i = 0; i < n; ++i) LengthTable[i] = GetU32BE(raw.data() + 4 * i);
    extent = 0;
    for (size_t i = 0; i < n; ++i) extent = std::max<uint64_t>(extent, uint64_t(OffsetTable[i]) + LengthTable[i]);
    RleDecoder = std::make_unique<TSGIRLE>();
    RleDecoder->SampleSize = bpc;
    RleDecoder->Wide = true;
  } else {
    extent = 512 + uint64_t(used) * ysize * xsize * bpc;
  }

  switch (zsize) {
    case 3: SetPixelFormat(TPixelFormat::pf24bit); break;
    case 4: SetPixelFormat(TPixelFormat::pf32bit); break;
    default: {
      SetPixelFormat(TPixelFormat::pf8bit);
      TLogPalette log;
      SetGreyRamp(log);
      if (HPALETTE p = CreatePalette(log)) SetPalette(std::move(p));
    }
  }
  // Each band below writes every byte of its rows.
  NewImage(xsize, ysize, PixelFormat(), false);
  // Grey (with or without alpha) and RGB(A) samples of two bytes are kept as they are.
  FFileSamples.Bits = 8 * bpc;
  TDeepSamples* deep = bpc == 2 ? KeepDeepSamples(used >= 3 ? 3 : 1, 16, false) : nullptr;
  if (xsize == 0 || ysize == 0) return;
  Progress(TProgressStage::psStarting, 0);

  // The file is read once, as far as the decoded rows reach and no further than
  // it goes; rows are then found in memory.
  extent = std::min<uint64_t>(extent, uint64_t(available));
  FileData = TLargeBuffer(int64_t(extent));
  Stream.Seek(StartPosition, TSeekOrigin::soBeginning);
  FileData.truncate(size_t(std::max<int64_t>(0, Stream.Read(FileData.data(), int64_t(extent)))));

  // Every row is found by itself, so bands of rows are decoded at once, from the
  // top of the picture.
  const int64_t stride = RowBytes();
  const int64_t filled = int64_t(xsize) * used;  // one byte a channel decoded
  const uint8_t white = WhiteByte();
  DecodeRowBands(
      ysize, stride, FThreadLimit,
      [&](int First, int Count) {
        std::vector<uint8_t> channels(size_t(xsize) * 4), words(bpc == 2 ? size_t(xsize) * 2 : 0);
        uint8_t* r = channels.data();
        uint8_t* gr = r + xsize;
        uint8_t* b = gr + xsize;
        uint8_t* a = b + xsize;
        for (int y = First; y < First + Count; ++y) {
          // Row 0 of the file is the bottom row of the picture.
          const int i = ysize - 1 - y;
          uint8_t* line = ScanLine(y);
          std::memset(line + filled, white, size_t(stride - filled));
          if (zsize == 3) {
            ReadChannelRows(r, gr, b, nullptr, i, bpc, deep, words.data());
            for (int x = 0; x < xsize; ++x, line += 3) line[0] = b[x], line[1] = gr[x], line[2] = r[x];
          } else if (zsize == 4) {
            ReadChannelRows(r, gr, b, a, i, bpc, deep, words.data());
            for (int x = 0; x < xsize; ++x, line += 4) line[0] = b[x], line[1] = gr[x], line[2] = r[x], line[3] = a[x];
          } else {
            ReadChannelRows(line, nullptr, nullptr, nullptr, i, bpc, deep, words.data());
          }
        }
      },
      [this](int Rows) { Progress(TProgressStage::psRunning, Rows); });
  Progress(TProgressStage::psEnding, ysize);
}
