// The readers whose data is one stream tell their rows as they are done: from the
// top while rows come from the top, else all together at the end; each row told
// holds its final pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cut_builder.h"
#include "gif_builder.h"
#include "imaging/readers/autodesk.h"
#include "imaging/readers/cut.h"
#include "imaging/readers/gif.h"
#include "imaging/readers/pcx.h"
#include "imaging/readers/rla.h"
#include "imaging/readers/targa.h"
#include "load_checks.h"
#include "pcx_builder.h"
#include "platform/graphics.h"
#include "rla_builder.h"
#include "support/testing.h"
#include "targa_builder.h"

namespace {

// Bytes with runs and noise.
std::vector<uint8_t> Noise(size_t Count, uint32_t Seed) {
  std::vector<uint8_t> v(Count);
  for (size_t i = 0; i < Count; ++i) {
    // The generator depends only on Seed, so equal arguments give equal bytes and a failure can be
    // repeated.
    Seed = Seed * 1664525u + 1013904223u;
    // The top three bits are zero about once in eight steps and put in a noise byte; otherwise the
    // value holds for 40 positions, so index 85 gives 85 / 40 * 7 = 14. Compressed formats thus
    // meet both long runs and broken ones.
    v[i] = (Seed >> 29) == 0 ? uint8_t(Seed >> 8) : uint8_t(i / 40 * 7);
  }
  return v;
}

std::vector<uint8_t> Pcx(int Bits, uint8_t Encoding) {
  pcx_builder::PcxFile f;
  f.encoding = Encoding;
  f.bitsPerPixel = Bits == 4 ? 1 : 8;
  // 4 bits means four planes of one bit, 24 bits three planes of 8, and 8 bits a single plane.
  f.planes = Bits == 24 ? 3 : Bits == 4 ? 4 : 1;
  // Rows enough for several blocks of 128 KB.
  const int h = Bits == 4 ? 2000 : 500;
  f.xMax = 300;
  f.yMax = uint16_t(h - 1);
  // A row of 301 pixels needs 38 bytes at one bit each, and 301 at 8 bits, rounded up to the even
  // 302 that PCX asks for. The 8-bit picture decodes to 302 * 500 = 151000 bytes, just past one
  // block of 131072.
  f.bytesPerLine = Bits == 4 ? 38 : 302;
  f.rows = Noise(size_t(f.planes) * f.bytesPerLine * size_t(h), uint32_t(Bits));
  return f.Build();
}

std::vector<uint8_t> Targa(uint8_t Type, uint8_t Descriptor) {
  targa_builder::TargaFile f;
  f.imageType = Type;
  f.descriptor = Descriptor;
  f.width = 70;
  f.height = 90;
  const std::vector<uint8_t> pixels = Noise(size_t(3) * 70 * 90, 5);
  if (Type == 2) {
    f.pixels = pixels;
  } else {
    // Each packet holds 10 pixels, or 30 bytes. The 18900 bytes divide evenly into 630 packets, so
    // the end iterator stays within the vector, and with 7 packets to a row none crosses into the
    // next.
    for (size_t i = 0; i < pixels.size(); i += 3 * 10)
      f.pixels = targa_builder::Cat(
          {f.pixels, targa_builder::RawPacket(10, {pixels.begin() + long(i), pixels.begin() + long(i) + 30})});
  }
  return f.Build();
}

std::vector<uint8_t> Gif(bool Interlaced) {
  const int w = 50, h = 70;
  std::vector<uint8_t> pixels = Noise(size_t(w) * h, 9);
  // Indexes must stay below 16, the size of the colour table and the limit of the 4-bit codes
  // passed to Image.
  for (auto& p : pixels) p &= 0x0F;
  std::vector<gif_builder::Rgb> colours;
  for (int i = 0; i < 16; ++i) colours.push_back({uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(i)});
  gif_builder::GifFile f;
  f.Header("GIF89a", w, h, colours)
      .Image(w, h, Interlaced ? gif_builder::InterlaceRows(pixels, w, h) : pixels, 4, Interlaced)
      .Trailer();
  return f.bytes;
}

std::vector<uint8_t> Cut() {
  cut_fixture::TCUTBuilder b(60, 80);
  for (int y = 0; y < 80; ++y) b.Row(Noise(60, uint32_t(y)));
  return b.Bytes();
}

std::vector<uint8_t> Rla(bool BottomUp) {
  rla_fixture::TRLABuilder b;
  b.Right = 59;
  b.Bottom = BottomUp ? 0 : 69;
  b.Top = BottomUp ? 69 : 0;
  for (int y = 0; y < 70; ++y) b.Rows.push_back({Noise(60, uint32_t(y)), Noise(60, uint32_t(y + 100)), Noise(60, 7)});
  return b.Bytes();
}

std::vector<uint8_t> Cel() {
  // Width 60 and height 80 are little-endian words and must agree with the 60 * 80 pixel bytes
  // appended at offset 800.
  std::vector<uint8_t> d = {0x19, 0x91, 60, 0, 80, 0};
  d.resize(800, 0x20);
  const std::vector<uint8_t> pixels = Noise(60 * 80, 3);
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

std::vector<uint8_t> Bmp() {
  TBitmap b;
  b.SetPixelFormat(TPixelFormat::pf24bit);
  b.SetSize(33, 20);
  for (int y = 0; y < 20; ++y) {
    // 33 pixels of 3 bytes make 99, so the copy fills the pixels of a line and leaves its padding
    // alone.
    const std::vector<uint8_t> row = Noise(99, uint32_t(y));
    std::copy(row.begin(), row.end(), b.ScanLine(y));
  }
  TMemoryStream s;
  b.SaveToStream(s);
  return s.Bytes();
}

}  // namespace

TEST(RowsTold, FromTheTopOrAllTogether) {
  using load_checks::ExpectRowsToldInOrder;
  struct Case {
    const char* what;
    // The reader type is a template argument, so each case wraps its own call; its file is built
    // only when the case runs.
    std::function<void()> check;
  };
  // The 1 is the thread count. False is passed for sources stored from the bottom, but also for
  // run-length Targa and both GIFs, so it does not follow from row direction alone.
  const Case cases[] = {
      {"PCX 24 bits, runs", [] { ExpectRowsToldInOrder<TPCXGraphic>(Pcx(24, 1), 1, "PCX 24 runs"); }},
      {"PCX 24 bits, raw", [] { ExpectRowsToldInOrder<TPCXGraphic>(Pcx(24, 0), 1, "PCX 24 raw"); }},
      {"PCX 8 bits", [] { ExpectRowsToldInOrder<TPCXGraphic>(Pcx(8, 1), 1, "PCX 8"); }},
      {"PCX 4 bits", [] { ExpectRowsToldInOrder<TPCXGraphic>(Pcx(4, 1), 1, "PCX 4"); }},
      {"Targa from the top", [] { ExpectRowsToldInOrder<TTargaGraphic>(Targa(2, 0x20), 1, "Targa top"); }},
      {"Targa from the bottom", [] { ExpectRowsToldInOrder<TTargaGraphic>(Targa(2, 0x00), 1, "Targa bottom", false); }},
      {"Targa runs", [] { ExpectRowsToldInOrder<TTargaGraphic>(Targa(10, 0x20), 1, "Targa runs", false); }},
      {"GIF", [] { ExpectRowsToldInOrder<TGIFGraphic>(Gif(false), 1, "GIF", false); }},
      {"GIF interlaced", [] { ExpectRowsToldInOrder<TGIFGraphic>(Gif(true), 1, "GIF interlaced", false); }},
      {"CUT", [] { ExpectRowsToldInOrder<TCUTGraphic>(Cut(), 1, "CUT"); }},
      {"RLA from the top", [] { ExpectRowsToldInOrder<TRLAGraphic>(Rla(false), 1, "RLA top"); }},
      {"RLA from the bottom", [] { ExpectRowsToldInOrder<TRLAGraphic>(Rla(true), 1, "RLA bottom", false); }},
      {"Autodesk", [] { ExpectRowsToldInOrder<TAutodeskGraphic>(Cel(), 1, "Autodesk"); }},
      {"BMP", [] { ExpectRowsToldInOrder<TBitmap>(Bmp(), 1, "BMP", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}
