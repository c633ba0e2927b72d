#pragma once
// Builds Wavefront RLA pictures in memory: the big-endian header, the row offset
// table and per-row channel runs.
#include <cstdint>
#include <vector>

#include "support/testing.h"

namespace rla_fixture {

// Repeat runs (n >= 0: next byte n + 1 times) for three equal bytes or more,
// literal stretches (n < 0: -n bytes) otherwise.
inline std::vector<uint8_t> EncodeChannel(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  testing_support::SplitRuns(
      bytes.data(), bytes.size(), 128,
      [&](uint8_t value, size_t count) {
        out.push_back(static_cast<uint8_t>(count - 1));
        out.push_back(value);
      },
      [&](const uint8_t* first, size_t count) {
        out.push_back(static_cast<uint8_t>(-static_cast<int>(count)));
        out.insert(out.end(), first, first + count);
      });
  return out;
}

struct TRLABuilder {
  int16_t Left = 0, Right = 0, Bottom = 0, Top = 0;
  int16_t ColourChannels = 3, MatteChannels = 0;
  uint16_t ChannelBits = 8, MatteBits = 8;
  // Per stored row (file order), the decoded bytes of each channel in file order.
  std::vector<std::vector<std::vector<uint8_t>>> Rows;
  // Raw run bytes (length field included) replacing a row's channels, when set.
  std::vector<std::vector<uint8_t>> RawRows;

  std::vector<uint8_t> Header() const {
    std::vector<uint8_t> h;
    using testing_support::PutU16BE;
    for (int16_t v : {Left, Right, Bottom, Top, Left, Right, Bottom, Top}) PutU16BE(h, static_cast<uint16_t>(v));
    PutU16BE(h, 0);  // frame
    PutU16BE(h, 0);  // storage type
    PutU16BE(h, static_cast<uint16_t>(ColourChannels));
    PutU16BE(h, static_cast<uint16_t>(MatteChannels));
    PutU16BE(h, 0);       // auxiliary channels
    PutU16BE(h, 0xFFFE);  // revision
    h.resize(740, 0);
    h[658] = static_cast<uint8_t>(ChannelBits >> 8);
    h[659] = static_cast<uint8_t>(ChannelBits);
    h[662] = static_cast<uint8_t>(MatteBits >> 8);
    h[663] = static_cast<uint8_t>(MatteBits);
    return h;
  }

  // The picture preceded by Prefix bytes that are not part of it.
  std::vector<uint8_t> Bytes(size_t Prefix = 0) const {
    std::vector<uint8_t> v(Prefix, 0xEE);
    std::vector<uint8_t> h = Header();
    v.insert(v.end(), h.begin(), h.end());
    const size_t rows = RawRows.empty() ? Rows.size() : RawRows.size();
    const size_t tableAt = v.size();
    v.resize(v.size() + 4 * rows);
    for (size_t r = 0; r < rows; ++r) {
      const uint32_t offset = static_cast<uint32_t>(v.size() - Prefix);
      for (int i = 0; i < 4; ++i) v[tableAt + 4 * r + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
      if (!RawRows.empty()) {
        v.insert(v.end(), RawRows[r].begin(), RawRows[r].end());
        continue;
      }
      for (const auto& channel : Rows[r]) {
        std::vector<uint8_t> run = EncodeChannel(channel);
        testing_support::PutU16BE(v, static_cast<uint16_t>(run.size()));
        v.insert(v.end(), run.begin(), run.end());
      }
    }
    return v;
  }
};

// Wide samples as stored: the plane of high bytes, then the plane of low bytes.
inline std::vector<uint8_t> WidePlanes(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> v(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    v[i] = static_cast<uint8_t>(samples[i] >> 8);
    v[samples.size() + i] = static_cast<uint8_t>(samples[i]);
  }
  return v;
}

}  // namespace rla_fixture
