#pragma once
// Builds PCX files for the tests: a 128-byte header, the rows (run-length encoded
// or raw) and, for 256 colours, an optional palette block.
#include <cstdint>
#include <vector>

#include "support/testing.h"

namespace pcx_builder {

struct PcxFile {
  uint8_t manufacturer = 10;
  uint8_t version = 5;
  uint8_t encoding = 1;
  uint8_t bitsPerPixel = 8;
  uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint8_t headerPalette[48] = {};
  uint8_t planes = 1;
  uint16_t bytesPerLine = 0;
  uint16_t paletteInfo = 1;
  std::vector<uint8_t> rows;          // all stored rows, planes in order, before encoding
  std::vector<uint8_t> paletteBlock;  // appended as it is (769 bytes for a real block)

  // The PCX run-length code of Data: runs of 2 to 63 equal bytes, and every byte of
  // 0xC0 or above, as count byte plus value; other bytes as themselves.
  static std::vector<uint8_t> Encode(const std::vector<uint8_t>& Data) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < Data.size();) {
      size_t n = 1;
      while (i + n < Data.size() && n < 63 && Data[i + n] == Data[i]) ++n;
      if (n > 1 || Data[i] >= 0xC0) {
        v.push_back(static_cast<uint8_t>(0xC0 | n));
        v.push_back(Data[i]);
      } else {
        v.push_back(Data[i]);
      }
      i += n;
    }
    return v;
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> v{manufacturer, version, encoding, bitsPerPixel};
    testing_support::PutU16LE(v, xMin);
    testing_support::PutU16LE(v, yMin);
    testing_support::PutU16LE(v, xMax);
    testing_support::PutU16LE(v, yMax);
    testing_support::PutU16LE(v, 72);
    testing_support::PutU16LE(v, 72);
    v.insert(v.end(), headerPalette, headerPalette + 48);
    v.push_back(0);
    v.push_back(planes);
    testing_support::PutU16LE(v, bytesPerLine);
    testing_support::PutU16LE(v, paletteInfo);
    v.resize(128, 0);
    std::vector<uint8_t> data = encoding == 1 ? Encode(rows) : rows;
    v.insert(v.end(), data.begin(), data.end());
    v.insert(v.end(), paletteBlock.begin(), paletteBlock.end());
    return v;
  }
};

// A palette block: the byte 12, then 256 entries; entry i is Entry(i) as r, g, b.
template <class F>
std::vector<uint8_t> PaletteBlock(F Entry) {
  std::vector<uint8_t> v{12};
  for (int i = 0; i < 256; ++i) {
    auto [r, g, b] = Entry(i);
    v.insert(v.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
  }
  return v;
}

}  // namespace pcx_builder
