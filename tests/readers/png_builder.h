#pragma once
// PNG files built in memory: chunks with their CRC, the image data as a zlib
// stream of stored blocks, so a test can damage any field it names.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fixture_bytes.h"

namespace png_test {

inline uint32_t Crc32(const uint8_t* P, size_t N, uint32_t Crc = 0) {
  Crc = ~Crc;
  for (size_t i = 0; i < N; ++i) {
    Crc ^= P[i];
    for (int k = 0; k < 8; ++k) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
  }
  return ~Crc;
}

inline uint32_t Adler32(const std::vector<uint8_t>& D) {
  uint32_t a = 1, b = 0;
  for (uint8_t v : D) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

// A zlib stream of stored blocks holding Raw.
inline std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& Raw) {
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, Raw.size() - at);
    z.push_back(at + n == Raw.size() ? 1 : 0);
    testing_support::PutU16LE(z, uint16_t(n));
    testing_support::PutU16LE(z, uint16_t(~n));
    z.insert(z.end(), Raw.begin() + long(at), Raw.begin() + long(at + n));
    at += n;
  } while (at < Raw.size());
  testing_support::PutU32BE(z, Adler32(Raw));
  return z;
}

struct Chunk {
  std::string Type;
  std::vector<uint8_t> Data;
  bool BadCrc = false;
};

inline std::vector<uint8_t> Ihdr(uint32_t Width, uint32_t Height, int Depth, int ColourType, int Interlace = 0) {
  std::vector<uint8_t> d;
  testing_support::PutU32BE(d, Width);
  testing_support::PutU32BE(d, Height);
  d.insert(d.end(), {uint8_t(Depth), uint8_t(ColourType), 0, 0, uint8_t(Interlace)});
  return d;
}

inline std::vector<uint8_t> Build(const std::vector<Chunk>& Chunks) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : Chunks) {
    testing_support::PutU32BE(f, uint32_t(c.Data.size()));
    const size_t start = f.size();
    f.insert(f.end(), c.Type.begin(), c.Type.end());
    f.insert(f.end(), c.Data.begin(), c.Data.end());
    testing_support::PutU32BE(f, Crc32(f.data() + start, f.size() - start) ^ (c.BadCrc ? 1u : 0u));
  }
  return f;
}

// An 8-bit RGB picture, not interlaced: each row filter byte 0, pixel (x, y) =
// (10 x, 20 y, x + y).
inline std::vector<uint8_t> RgbRows(uint32_t Width, uint32_t Height) {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < Height; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < Width; ++x) raw.insert(raw.end(), {uint8_t(10 * x), uint8_t(20 * y), uint8_t(x + y)});
  }
  return raw;
}

inline std::vector<Chunk> RgbChunks(uint32_t Width, uint32_t Height) {
  return {{"IHDR", Ihdr(Width, Height, 8, 2)}, {"IDAT", ZlibStored(RgbRows(Width, Height))}, {"IEND", {}}};
}

}  // namespace png_test
