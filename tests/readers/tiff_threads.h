#pragma once
// The check that the number of threads a TIFF load uses changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "support/testing.h"

namespace tiff_test {

// The bitmap bytes (every scan line, padding included), its format and size, and
// what the load raised, loading Bytes with at most Threads threads.
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline std::vector<uint8_t> LoadedBytes(const std::vector<uint8_t>& Bytes, int Threads) {
  TTIFFGraphic g;
  g.SetThreadLimit(Threads);
  const std::string error = testing_support::LoadError(g, Bytes);
  std::vector<uint8_t> out(error.begin(), error.end());
  out.push_back(uint8_t(g.PixelFormat()));
  PutU32(out, uint32_t(g.Width()));
  PutU32(out, uint32_t(g.Height()));
  if (!g.Empty())
    for (int y = 0; y < g.Height(); ++y) out.insert(out.end(), g.ScanLine(y), g.ScanLine(y) + g.RowBytes());
  return out;
}

// One, two and seven threads give the same bitmap, byte for byte, or the same failure.
inline void ExpectSameForThreadCounts(const std::vector<uint8_t>& Bytes) {
  const std::vector<uint8_t> serial = LoadedBytes(Bytes, 1);
  EXPECT_TRUE(LoadedBytes(Bytes, 2) == serial) << "2 threads differ from 1";
  EXPECT_TRUE(LoadedBytes(Bytes, 7) == serial) << "7 threads differ from 1";
}

}  // namespace tiff_test
