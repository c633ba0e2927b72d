#pragma once
// Builds Dr. Halo CUT pictures and palette files in memory.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/testing.h"

namespace cut_fixture {

// One coded row: literal stretches, or repeat runs for bytes seen three times or more.
inline std::vector<uint8_t> EncodeRow(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> runs;
  testing_support::SplitRuns(
      pixels.data(), pixels.size(), 127,
      [&](uint8_t value, size_t count) {
        runs.push_back(static_cast<uint8_t>(0x80 | count));
        runs.push_back(value);
      },
      [&](const uint8_t* first, size_t count) {
        runs.push_back(static_cast<uint8_t>(count));
        runs.insert(runs.end(), first, first + count);
      });
  runs.push_back(0);
  std::vector<uint8_t> row;
  testing_support::PutU16LE(row, static_cast<uint16_t>(runs.size()));
  row.insert(row.end(), runs.begin(), runs.end());
  return row;
}

struct TCUTBuilder {
  uint16_t Width, Height;
  std::vector<uint8_t> Rows;  // coded rows after the header

  TCUTBuilder(uint16_t W, uint16_t H) : Width(W), Height(H) {}
  TCUTBuilder& Row(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> r = EncodeRow(pixels);
    Rows.insert(Rows.end(), r.begin(), r.end());
    return *this;
  }
  TCUTBuilder& Raw(const std::vector<uint8_t>& bytes) {
    Rows.insert(Rows.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> v;
    testing_support::PutU16LE(v, Width);
    testing_support::PutU16LE(v, Height);
    testing_support::PutU16LE(v, 0);
    v.insert(v.end(), Rows.begin(), Rows.end());
    return v;
  }
};

struct TPalEntry {
  uint16_t r, g, b;
};

// A palette file: highest index at 12, maximum red, green, blue at 14, 16, 18, entries
// of three 16-bit values from offset 40, never across a 512-byte block boundary.
inline std::vector<uint8_t> PaletteFile(const std::vector<TPalEntry>& entries, uint16_t highestIndex,
                                        uint16_t maxR = 255, uint16_t maxG = 255, uint16_t maxB = 255) {
  std::vector<uint8_t> v(512, 0);
  const char id[] = "AH";
  v[0] = static_cast<uint8_t>(id[0]);
  v[1] = static_cast<uint8_t>(id[1]);
  auto put = [&](size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  };
  put(12, highestIndex);
  put(14, maxR);
  put(16, maxG);
  put(18, maxB);
  size_t block = 0, pos = 40;
  for (const TPalEntry& e : entries) {
    if (pos > 506) {
      block += 512;
      pos = 0;
      v.resize(block + 512, 0);
    }
    put(block + pos, e.r);
    put(block + pos + 2, e.g);
    put(block + pos + 4, e.b);
    pos += 6;
  }
  return v;
}

}  // namespace cut_fixture
