#pragma once
// Builds Targa files for the tests: the 18-byte header, the identification field,
// the colour map and the pixel bytes, each given as they are to be stored.
#include <cstdint>
#include <string>
#include <vector>

#include "support/testing.h"

namespace targa_builder {

struct TargaFile {
  std::string id;
  uint8_t colorMapType = 0;
  uint8_t imageType = 2;
  uint16_t firstEntry = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntrySize = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t depth = 24;
  uint8_t descriptor = 0x20;
  std::vector<uint8_t> colorMap;  // stored colour-map bytes
  std::vector<uint8_t> pixels;    // stored pixel bytes (raw rows or packets)

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> v;
    v.push_back(static_cast<uint8_t>(id.size()));
    v.push_back(colorMapType);
    v.push_back(imageType);
    testing_support::PutU16LE(v, firstEntry);
    testing_support::PutU16LE(v, mapLength);
    v.push_back(mapEntrySize);
    testing_support::PutU16LE(v, 0);
    testing_support::PutU16LE(v, 0);
    testing_support::PutU16LE(v, width);
    testing_support::PutU16LE(v, height);
    v.push_back(depth);
    v.push_back(descriptor);
    v.insert(v.end(), id.begin(), id.end());
    v.insert(v.end(), colorMap.begin(), colorMap.end());
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
  }
};

// A run packet: Count (1..128) copies of one pixel.
inline std::vector<uint8_t> RunPacket(int Count, std::vector<uint8_t> Pixel) {
  Pixel.insert(Pixel.begin(), static_cast<uint8_t>(0x80 | (Count - 1)));
  return Pixel;
}

// A raw packet: the pixels' bytes as given; Count pixels (1..128).
inline std::vector<uint8_t> RawPacket(int Count, std::vector<uint8_t> Bytes) {
  Bytes.insert(Bytes.begin(), static_cast<uint8_t>(Count - 1));
  return Bytes;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> v;
  for (const auto& p : Parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

}  // namespace targa_builder
