#pragma once
// Byte appenders and run-length coding for building pictures in memory; header
// only, so that the benchmarks can build the same fixtures without the test library.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// Little- and big-endian appenders for fixture builders.
inline void PutU16LE(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void PutU32LE(std::vector<uint8_t>& v, uint32_t x) {
  PutU16LE(v, uint16_t(x));
  PutU16LE(v, uint16_t(x >> 16));
}
inline void PutU16BE(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
inline void PutU32BE(std::vector<uint8_t>& v, uint32_t x) {
  PutU16BE(v, uint16_t(x >> 16));
  PutU16BE(v, uint16_t(x));
}

// Splits n bytes into runs of three or more equal bytes and the literal stretches
// between them, none longer than maxCount, and hands each on in order:
// run(value, count) or literal(first, count). The packet codes are the caller's.
template <class Run, class Literal>
void SplitRuns(const uint8_t* p, size_t n, size_t maxCount, Run run, Literal literal) {
  size_t i = 0;
  while (i < n) {
    size_t same = 1;
    while (i + same < n && same < maxCount && p[i + same] == p[i]) ++same;
    if (same >= 3) {
      run(p[i], same);
      i += same;
      continue;
    }
    size_t lit = 0;
    while (i + lit < n && lit < maxCount) {
      if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
      ++lit;
    }
    literal(p + i, lit);
    i += lit;
  }
}

// PackBits with both packet kinds: a run of k as 257 - k and the byte, a literal
// stretch of k as k - 1 and the bytes.
inline std::vector<uint8_t> PackBits(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  SplitRuns(
      p, n, 128,
      [&](uint8_t value, size_t count) {
        out.push_back(uint8_t(257 - count));
        out.push_back(value);
      },
      [&](const uint8_t* first, size_t count) {
        out.push_back(uint8_t(count - 1));
        out.insert(out.end(), first, first + count);
      });
  return out;
}

}  // namespace testing_support
