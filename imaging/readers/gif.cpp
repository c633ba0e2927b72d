#include "imaging/readers/gif.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TGIFGraphic, TBitmap)

namespace {

constexpr const char* kNotGIF = "Not a valid GIF file.";

constexpr uint8_t kExtensionIntroducer = 0x21;  // '!'
constexpr uint8_t kImageSeparator = 0x2C;       // ','
constexpr uint8_t kTrailer = 0x3B;              // ';'
constexpr uint8_t kHasColorTable = 0x80;
constexpr uint8_t kInterlaced = 0x40;

// Reads a colour table of 2 << (Flags and 7) entries into the record, from its first slot.
void ReadColorTable(TStream& Stream, uint8_t Flags, TLogPalette& Log) {
  const int count = 2 << (Flags & 7);
  uint8_t table[3 * 256];
  Stream.ReadBuffer(table, 3 * count);
  SetRGBEntries(Log, table, count);
}

// Skips the sub-blocks of an extension by their lengths, up to the empty one.
void SkipSubBlocks(TStream& Stream) {
  for (;;) {
    const uint8_t length = Stream.ReadU8();
    if (length == 0) return;
    Stream.Seek(length, TSeekOrigin::soCurrent);
  }
}

// The most pixels Bytes bytes of LZW codes can give. With no clear code (one would
// start the strings short again), the k-th code gives at most k pixels and no string
// outgrows the 4096 entries; codes are taken from 1 bit wide, the narrowest the
// decoder starts at, and one bit narrower than the table then needs, so the bound is
// never short: about 8 M pixels, then 2731 a byte.
int64_t MostLzwPixels(int64_t Bytes) {
  if (Bytes <= 0) return 0;
  constexpr int64_t kRoots = 3;  // one root, the clear and end codes
  int64_t bits = Bytes * 8, pixels = 0;
  for (int64_t k = 1;; ++k) {
    const int64_t next = kRoots + std::max<int64_t>(0, k - 2);
    const int width = std::max(1, std::min(12, int(std::bit_width(uint64_t(next))) - 1));
    if (next >= 4096) return pixels + bits / width * std::min<int64_t>(k, 4096);
    if (bits < width) return pixels;
    bits -= width;
    pixels += k;
  }
}

}  // namespace

void TGIFGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  SetPixelFormat(TPixelFormat::pf8bit);

  uint8_t signature[6];
  Stream.ReadBuffer(signature, sizeof signature);
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(signature[i]) != "GIF"[i]) throw Exception(kNotGIF);
  }

  uint8_t screen[7];
  Stream.ReadBuffer(screen, sizeof screen);
  const int screenWidth = GetU16LE(screen);
  const int screenHeight = GetU16LE(screen + 2);

  TLogPalette log;
  if (screen[4] & kHasColorTable) {
    ReadColorTable(Stream, screen[4], log);
    SetPalette(CreatePalette(log));
  }

  // Find the first image. Any other byte between blocks is passed over.
  uint8_t block;
  do {
    block = Stream.ReadU8();
    if (block == kExtensionIntroducer) {
      Stream.ReadU8();  // the extension's label
      SkipSubBlocks(Stream);
    }
  } while (block != kImageSeparator && block != kTrailer);
  if (block == kTrailer) return;

  uint8_t descriptor[9];
  Stream.ReadBuffer(descriptor, sizeof descriptor);
  int width = GetU16LE(descriptor + 4);
  int height = GetU16LE(descriptor + 6);
  const uint8_t flags = descriptor[8];
  if (width == 0) width = screenWidth;
  if (height == 0) height = screenHeight;
  // A large picture must be within reach of the codes the rest of the file holds,
  // whatever their first width.
  CheckBitmapSize(width, height);
  const int64_t pixels = int64_t(width) * height;
  if (FileCannotHold(pixels, pixels, MostLzwPixels(Stream.Remaining()))) throw Exception(kNotGIF);
  // Pixels that the code stream does not reach are index 0.
  NewImage(width, height, TPixelFormat::pf8bit, false);
  const int64_t stride = RowBytes();
  uint8_t* bits = Empty() ? nullptr : ScanLine(0);
  if (bits) std::memset(bits, 0, static_cast<size_t>(stride * height));

  if (flags & kHasColorTable) {
    ReadColorTable(Stream, flags, log);
    SetPalette(CreatePalette(log));
  }

  const uint8_t codeSize = Stream.ReadU8();

  // Sizing pass over the data sub-blocks, then the gathering pass. A file that
  // ends inside them is not an error: only the bytes present are decoded.
  const int64_t start = Stream.Position();
  int64_t total = 0;
  for (;;) {
    uint8_t length;
    if (Stream.Read(&length, 1) != 1 || length == 0) break;
    total += length;
    Stream.Seek(length, TSeekOrigin::soCurrent);
  }
  // Only the bytes the gathering pass reads are decoded.
  std::unique_ptr<uint8_t[]> data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(total));
  Stream.SetPosition(start);
  int64_t written = 0;
  for (;;) {
    uint8_t length;
    if (Stream.Read(&length, 1) != 1 || length == 0 || written + length > total) break;
    const int64_t got = Stream.Read(data.get() + written, length);
    written += got;
    if (got < length) break;
  }
  if (!bits) return;
  Progress(TProgressStage::psStarting, 0);

  if (pixels > INT32_MAX) throw EInvalidGraphic(FormatMessage(msg::ImageTooLarge, width, height));
  const int32_t packed = int32_t(std::min<int64_t>(written, INT32_MAX));
  TGIFLZW decoder;
  decoder.InitialCodeSize = codeSize;
  const uint8_t* source = data.get();
  if (!(flags & kInterlaced)) {
    // Expand straight into the bitmap as one block of rows, then spread the rows
    // out to the scan line stride, last row first so that no row is overwritten
    // before it has moved.
    decoder.Decode(source, source + written, bits, packed, int32_t(pixels));
    if (stride != width) {
      for (int64_t r = height - 1; r > 0; --r)
        std::memmove(bits + stride * r, bits + int64_t(width) * r, static_cast<size_t>(width));
      for (int64_t r = 0; r < height; ++r)
        std::memset(bits + stride * r + width, 0, static_cast<size_t>(stride - width));
    }
    // One code stream fills the picture: its rows are done all together.
    Progress(TProgressStage::psRunning, height);
    Progress(TProgressStage::psEnding, height);
    return;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(pixels), 0);
  decoder.Decode(source, source + written, buffer.data(), packed, int32_t(pixels));
  const uint8_t* from = buffer.data();
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int r = kStart[pass]; r < height; r += kStep[pass], from += width)
      std::memcpy(bits + stride * r, from, static_cast<size_t>(width));
  }
  Progress(TProgressStage::psRunning, height);
  Progress(TProgressStage::psEnding, height);
}
