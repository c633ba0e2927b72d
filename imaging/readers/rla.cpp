#include "imaging/readers/rla.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/colorconv.h"
#include "imaging/decoders.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TRLAGraphic, TBitmap)

namespace {

const char* const kNotRGB = "RLA: image must be RGB(A).";
const char* const kInvalid = "RLA: invalid image.";
// Rows between two progress reports.
constexpr int kProgressRows = 16;

using TCardinalArray = std::vector<uint32_t>;

// Field offsets in the header.
constexpr int kActiveLeft = 8, kActiveRight = 10, kActiveBottom = 12, kActiveTop = 14;
constexpr int kColourChannels = 20, kMatteChannels = 22;
constexpr int kChannelBits = 658, kMatteBits = 662;

int16_t I16At(const uint8_t* h, int off) {
  int16_t v;
  std::memcpy(&v, h + off, 2);
  return v;
}
uint16_t U16At(const uint8_t* h, int off) { return static_cast<uint16_t>(I16At(h, off)); }

void Swap16At(uint8_t* h, int off) { std::swap(h[off], h[off + 1]); }

void Swap32At(uint8_t* h, int off) {
  uint32_t v;
  std::memcpy(&v, h + off, 4);
  v = ByteSwapLong(v);
  std::memcpy(h + off, &v, 4);
}

// Bytes per stored sample: 8-bit channels take one, 9- to 16-bit channels two.
int SampleBytesFor(int Bits) {
  if (Bits == 8) return 1;
  if (Bits >= 9 && Bits <= 16) return 2;
  return 0;
}

// A decoded channel row to one byte per pixel. Wide samples are stored as a plane of
// high bytes followed by a plane of low bytes; the top 8 bits of the depth are kept,
// and Stored, when given, receives the samples whole.
void NarrowChannel(const uint8_t* Decoded, int Width, int Bits, uint8_t* Out, uint16_t* Stored) {
  if (Bits == 8) {
    std::memcpy(Out, Decoded, static_cast<size_t>(Width));
    return;
  }
  const uint8_t* hi = Decoded;
  const uint8_t* lo = Decoded + Width;
  const int shift = Bits - 8;
  for (int x = 0; x < Width; ++x) {
    const unsigned whole = (static_cast<unsigned>(hi[x]) << 8) | lo[x];
    if (Stored) Stored[x] = static_cast<uint16_t>(whole);
    Out[x] = static_cast<uint8_t>(std::min(whole >> shift, 255u));
  }
}

}  // namespace

void TRLAGraphic::ConvertHeaderByteOrder(uint8_t* Header) {
  ByteSwapWords(Header, 8);  // window and active window
  for (int off = 16; off <= 26; off += 2) Swap16At(Header, off);
  Swap16At(Header, 612);
  for (int off = 658; off <= 666; off += 2) Swap16At(Header, off);
  Swap32At(Header, 140);
  Swap32At(Header, 736);
}

void TRLAGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  const int64_t start = Stream.Position();

  uint8_t header[HeaderSize];
  Stream.ReadBuffer(header, HeaderSize);
  ConvertHeaderByteOrder(header);

  const int colourChannels = I16At(header, kColourChannels);
  if (colourChannels != 3 && colourChannels != 4) throw Exception(kNotRGB);
  const bool hasMatte = U16At(header, kMatteChannels) != 0;
  SetPixelFormat(hasMatte ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);

  const int32_t width = int32_t{I16At(header, kActiveRight)} - I16At(header, kActiveLeft) + 1;
  const int32_t bottom = I16At(header, kActiveBottom), top = I16At(header, kActiveTop);
  const int32_t height = (bottom < top ? top - bottom : bottom - top) + 1;
  const bool bottomUp = bottom < top;
  const int colourBits = U16At(header, kChannelBits);
  // The matte has its own depth field; files that leave it 0 share the colour depth.
  const int matteField = U16At(header, kMatteBits);
  const int matteBits = hasMatte && matteField != 0 ? matteField : colourBits;
  const int colourBytes = SampleBytesFor(colourBits);
  const int matteBytes = SampleBytesFor(matteBits);
  if (width <= 0 || colourBytes == 0 || matteBytes == 0) throw Exception(kInvalid);

  // A picture above the cap, or a file too short for its offset table, fails before
  // the picture is allocated.
  CheckBitmapSize(width, height);
  const int64_t tableBytes = int64_t{4} * height;
  if (Stream.Remaining() < tableBytes) throw EReadError();
  // Rows may share their data (the table can point every row at the same bytes), so
  // a large picture needs, beyond the table, the three colour runs of one row: at
  // most 128 bytes from 2.
  if (FileCannotHold(int64_t{width} * height, int64_t{3} * width * colourBytes,
                     MostUnpacked(Stream.Remaining() - tableBytes, 2, 128)))
    throw Exception(kInvalid);

  SetWidth(width);
  SetHeight(height);
  // Colour samples of 9 to 16 bits are kept as they are; the matte is not.
  FFileSamples.Bits = colourBits;
  TDeepSamples* deep = colourBits > 8 ? KeepDeepSamples(3, colourBits, false) : nullptr;
  std::vector<uint16_t> stored(deep ? static_cast<size_t>(width) : 0);
  TCardinalArray offsets(static_cast<size_t>(height));
  Stream.ReadBuffer(offsets.data(), tableBytes);
  ByteSwapLongs(offsets.data(), height);

  TRLADecoder decoder;
  const int sampleBytes = std::max(colourBytes, matteBytes);
  const int64_t packedCapacity = int64_t{2} * width * sampleBytes;
  std::vector<uint8_t> packed(static_cast<size_t>(packedCapacity));
  std::vector<uint8_t> decoded(static_cast<size_t>(width) * sampleBytes);
  std::vector<uint8_t> channels(static_cast<size_t>(width) * 4);  // red, green, blue, matte rows
  uint8_t* const planes[4] = {channels.data(), channels.data() + width, channels.data() + 2 * width,
                              channels.data() + 3 * width};

  const bool fourBytes = BitsPerPixel() != 24;
  uint8_t* const bits = ScanLine(0);
  const int64_t stride = RowBytes();

  // Reads one channel run of the row and narrows it into Out (null: skipped); the
  // samples kept go to Channel of picture row Row (Channel -1: none).
  auto readChannel = [&](int Bits, int Bytes, uint8_t* Out, int Channel = -1, int Row = 0) {
    const uint16_t n = Stream.ReadU16BE();
    if (n > packedCapacity) throw Exception(kInvalid);
    Stream.ReadBuffer(packed.data(), n);
    if (!Out) return;
    const int unpacked = width * Bytes;
    std::fill_n(decoded.data(), unpacked, uint8_t{0});
    const uint8_t* src = packed.data();
    decoder.Decode(src, packed.data() + n, decoded.data(), n, unpacked);
    const bool keep = deep && Channel >= 0;
    NarrowChannel(decoded.data(), width, Bits, Out, keep ? stored.data() : nullptr);
    if (keep) deep->Put(Channel, Row, 0, width, stored.data(), TSampleOrder::Host16);
  };

  Progress(TProgressStage::psStarting, 0);
  for (int r = 0; r < height; ++r) {
    Stream.Seek(start + int64_t{offsets[r]}, TSeekOrigin::soBeginning);
    const int y = bottomUp ? height - 1 - r : r;
    uint8_t* line = bits + stride * y;
    for (int c = 0; c < 3; ++c) readChannel(colourBits, colourBytes, planes[c], c, y);
    if (fourBytes) {
      // A fourth colour channel comes before the matte: step over it.
      if (colourChannels == 4) readChannel(colourBits, colourBytes, nullptr);
      readChannel(matteBits, matteBytes, planes[3]);
      for (int x = 0; x < width; ++x) {
        line[4 * x] = planes[2][x];
        line[4 * x + 1] = planes[1][x];
        line[4 * x + 2] = planes[0][x];
        line[4 * x + 3] = planes[3][x];
      }
    } else {
      for (int x = 0; x < width; ++x) {
        line[3 * x] = planes[2][x];
        line[3 * x + 1] = planes[1][x];
        line[3 * x + 2] = planes[0][x];
      }
    }
    // Rows stored from the top are done as they are read; the others only all together.
    if (!bottomUp && (r + 1) % kProgressRows == 0 && r + 1 < height) Progress(TProgressStage::psRunning, r + 1);
  }
  Progress(TProgressStage::psRunning, height);
  Progress(TProgressStage::psEnding, height);
  Changed();
}
