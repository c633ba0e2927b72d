#pragma once
// The check that the number of threads a TIFF load uses changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "readers/load_checks.h"

namespace tiff_test {

// The bitmap bytes (every scan line, padding included), its format and size, and
// what the load raised, loading Bytes with at most Threads threads.
inline std::vector<uint8_t> LoadedBytes(const std::vector<uint8_t>& Bytes, int Threads) {
  return load_checks::LoadedBytes<TTIFFGraphic>(Bytes, Threads);
}

// One, two and seven threads give the same bitmap, byte for byte, or the same failure.
inline void ExpectSameForThreadCounts(const std::vector<uint8_t>& Bytes) {
  load_checks::ExpectSameForThreadCounts<TTIFFGraphic>(Bytes, "TIFF");
}

}  // namespace tiff_test
