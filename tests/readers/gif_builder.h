#pragma once
// Builds GIF files for the tests: header, screen descriptor, colour tables,
// extensions, images and the trailer, appended in the order they are called.
// Images are coded with literal LZW codes only, a clear code often enough that
// the code width never grows: simple, and valid for any decoder.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/testing.h"

namespace gif_builder {

struct Rgb {
  uint8_t r, g, b;
};

// The LZW code stream of Pixels with minimum code size M (2..8), literals only.
inline std::vector<uint8_t> LiteralCodes(const std::vector<uint8_t>& Pixels, int M) {
  const unsigned clear = 1u << M, eoi = clear + 1, width = M + 1;
  const size_t perClear = clear - 2;  // codes after a clear before the width would grow
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  unsigned bits = 0;
  auto put = [&](unsigned code) {
    acc |= code << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  for (size_t i = 0; i < Pixels.size(); ++i) {
    if (i % perClear == 0) put(clear);
    put(Pixels[i]);
  }
  put(eoi);
  if (bits) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// Data split into sub-blocks of at most Max bytes, ended by an empty one.
inline std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& Data, size_t Max = 255) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < Data.size(); i += Max) {
    size_t n = std::min(Max, Data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), Data.begin() + static_cast<std::ptrdiff_t>(i),
               Data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  out.push_back(0);
  return out;
}

// Rows of a Width-wide picture in the order an interlaced file stores them.
inline std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t>& Pixels, int Width, int Height) {
  std::vector<uint8_t> out;
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int r = start[p]; r < Height; r += step[p])
      out.insert(out.end(), Pixels.begin() + r * Width, Pixels.begin() + (r + 1) * Width);
  return out;
}

// Flags bits for a colour table of Count entries (2..256, a power of two).
inline uint8_t TableBits(size_t Count) {
  uint8_t s = 0;
  while ((2u << s) < Count) ++s;
  return static_cast<uint8_t>(0x80 | s);
}

struct GifFile {
  std::vector<uint8_t> bytes;

  GifFile& Header(const std::string& Signature, int Width, int Height, const std::vector<Rgb>& Global = {}) {
    bytes.insert(bytes.end(), Signature.begin(), Signature.end());
    testing_support::PutU16LE(bytes, static_cast<uint16_t>(Width));
    testing_support::PutU16LE(bytes, static_cast<uint16_t>(Height));
    bytes.push_back(Global.empty() ? 0 : TableBits(Global.size()));
    bytes.push_back(0);  // background
    bytes.push_back(0);  // aspect
    Table(Global);
    return *this;
  }
  GifFile& Table(const std::vector<Rgb>& Colors) {
    for (const Rgb& c : Colors) bytes.insert(bytes.end(), {c.r, c.g, c.b});
    return *this;
  }
  GifFile& Extension(uint8_t Label, const std::vector<uint8_t>& Data) {
    bytes.push_back(0x21);
    bytes.push_back(Label);
    auto blocks = SubBlocks(Data);
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    return *this;
  }
  GifFile& GraphicControl(uint8_t Packed, uint16_t Delay, uint8_t Transparent) {
    return Extension(0xF9, {Packed, uint8_t(Delay), uint8_t(Delay >> 8), Transparent});
  }
  // An image descriptor, its local table and its data. Pixels in stream order.
  GifFile& Image(int Width, int Height, const std::vector<uint8_t>& Pixels, int M = 8, bool Interlaced = false,
                 const std::vector<Rgb>& Local = {}, int Left = 0, int Top = 0) {
    bytes.push_back(0x2C);
    testing_support::PutU16LE(bytes, static_cast<uint16_t>(Left));
    testing_support::PutU16LE(bytes, static_cast<uint16_t>(Top));
    testing_support::PutU16LE(bytes, static_cast<uint16_t>(Width));
    testing_support::PutU16LE(bytes, static_cast<uint16_t>(Height));
    uint8_t flags = Local.empty() ? 0 : TableBits(Local.size());
    if (Interlaced) flags |= 0x40;
    bytes.push_back(flags);
    Table(Local);
    bytes.push_back(static_cast<uint8_t>(M));
    auto blocks = SubBlocks(LiteralCodes(Pixels, M));
    bytes.insert(bytes.end(), blocks.begin(), blocks.end());
    return *this;
  }
  GifFile& Trailer() {
    bytes.push_back(0x3B);
    return *this;
  }
};

}  // namespace gif_builder
