#pragma once
// Builders of small EMF and WMF pictures, header only so that the benchmarks and
// the player tests draw the same files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QPoint>

#include "tests/support/fixture_bytes.h"

namespace metafile_builders {

using testing_support::PutU16LE;
using testing_support::PutU32LE;

inline uint32_t Rgb(int R, int G, int B) { return static_cast<uint32_t>(R | (G << 8) | (B << 16)); }
inline int16_t Lo(uint32_t C) { return static_cast<int16_t>(C & 0xFFFF); }
inline int16_t Hi(uint32_t C) { return static_cast<int16_t>(C >> 16); }
inline uint32_t F32(float V) {
  uint32_t u;
  std::memcpy(&u, &V, 4);
  return u;
}

struct TEmfBuilder {
  std::vector<uint8_t> Data;
  int Records = 0;

  // A picture of 100 x 100 pixels on a 10 pixels-per-millimetre reference device.
  TEmfBuilder() {
    Record(1, {0, 0, 99, 99,   0,    0,   1000, 1000, 0x464D4520, 0x10000, 0, 0, 16 /* handles */,
               0, 0, 0,  1000, 1000, 100, 100});
  }
  void Record(uint32_t Type, std::vector<uint32_t> Words) {
    PutU32LE(Data, Type);
    PutU32LE(Data, static_cast<uint32_t>(8 + 4 * Words.size()));
    for (uint32_t w : Words) PutU32LE(Data, w);
    ++Records;
  }
  void RawRecord(uint32_t Type, const std::vector<uint8_t>& Payload) {
    PutU32LE(Data, Type);
    PutU32LE(Data, static_cast<uint32_t>(8 + Payload.size()));
    Data.insert(Data.end(), Payload.begin(), Payload.end());
    ++Records;
  }
  // EXTCREATEFONTINDIRECTW into slot Index.
  void Font(uint32_t Index, int32_t Height, const std::string& Face, int32_t Escapement = 0, int32_t Weight = 400) {
    std::vector<uint8_t> font;
    PutU32LE(font, Index);
    for (int32_t v : {Height, 0, Escapement, Escapement, Weight}) PutU32LE(font, static_cast<uint32_t>(v));
    for (int i = 0; i < 8; ++i) font.push_back(0);
    for (char c : Face) PutU16LE(font, static_cast<uint8_t>(c));
    font.resize(4 + 92, 0);
    RawRecord(82, font);
  }
  // EXTTEXTOUTW of UTF-16 units at X, Y, without a spacing array.
  void Text(int32_t X, int32_t Y, const std::u16string& Units) {
    std::vector<uint8_t> t;
    for (int i = 0; i < 4; ++i) PutU32LE(t, 0);  // bounds
    PutU32LE(t, 1);                              // GM_COMPATIBLE
    PutU32LE(t, 0);
    PutU32LE(t, 0);
    PutU32LE(t, static_cast<uint32_t>(X));
    PutU32LE(t, static_cast<uint32_t>(Y));
    PutU32LE(t, static_cast<uint32_t>(Units.size()));
    PutU32LE(t, 76);  // string offset
    PutU32LE(t, 0);   // options
    for (int i = 0; i < 4; ++i) PutU32LE(t, 0);
    PutU32LE(t, 0);  // no spacing array
    for (char16_t c : Units) PutU16LE(t, static_cast<uint16_t>(c));
    if (Units.size() % 2) PutU16LE(t, 0);
    RawRecord(84, t);
  }
  std::vector<uint8_t> Finish() {
    Record(14, {0, 0, 0});
    // nBytes and nRecords in the header.
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) Data[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(48, static_cast<uint32_t>(Data.size()));
    put(52, static_cast<uint32_t>(Records));
    return Data;
  }
};

struct TWmfBuilder {
  std::vector<uint8_t> Records;
  uint32_t MaxRecord = 0;

  void Record(uint16_t Function, std::vector<int16_t> Params) {
    const uint32_t words = 3 + static_cast<uint32_t>(Params.size());
    PutU32LE(Records, words);
    PutU16LE(Records, Function);
    for (int16_t p : Params) PutU16LE(Records, static_cast<uint16_t>(p));
    MaxRecord = std::max(MaxRecord, words);
  }
  void RawRecord(uint16_t Function, const std::vector<uint8_t>& Params) {
    const uint32_t words = 3 + static_cast<uint32_t>((Params.size() + 1) / 2);
    PutU32LE(Records, words);
    PutU16LE(Records, Function);
    Records.insert(Records.end(), Params.begin(), Params.end());
    if (Params.size() % 2) Records.push_back(0);
    MaxRecord = std::max(MaxRecord, words);
  }
  // CREATEFONTINDIRECT into the lowest free slot.
  void Font(int16_t Height, const std::string& Face, int16_t Escapement = 0, int16_t Weight = 400) {
    std::vector<uint8_t> f;
    for (int16_t v : {Height, int16_t(0), Escapement, Escapement, Weight}) PutU16LE(f, static_cast<uint16_t>(v));
    for (int i = 0; i < 8; ++i) f.push_back(0);
    for (char c : Face) f.push_back(static_cast<uint8_t>(c));
    f.resize(18 + 32, 0);
    RawRecord(0x02FB, f);
  }
  // TEXTOUT of Latin-1 bytes at X, Y.
  void Text(int16_t X, int16_t Y, const std::string& Chars) {
    std::vector<uint8_t> t;
    PutU16LE(t, static_cast<uint16_t>(Chars.size()));
    for (char c : Chars) t.push_back(static_cast<uint8_t>(c));
    if (Chars.size() % 2) t.push_back(0);
    PutU16LE(t, static_cast<uint16_t>(Y));
    PutU16LE(t, static_cast<uint16_t>(X));
    RawRecord(0x0521, t);
  }
  // Placeable, 100 x 100 logical units at 96 per inch.
  std::vector<uint8_t> Finish(uint16_t Objects = 8) {
    Record(0, {});
    std::vector<uint8_t> d;
    PutU32LE(d, 0x9AC6CDD7);
    PutU16LE(d, 0);
    for (int16_t v : {0, 0, 100, 100}) PutU16LE(d, static_cast<uint16_t>(v));
    PutU16LE(d, 96);
    PutU32LE(d, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
    PutU16LE(d, sum);
    PutU16LE(d, 1);
    PutU16LE(d, 9);
    PutU16LE(d, 0x300);
    PutU32LE(d, static_cast<uint32_t>(9 + Records.size() / 2));
    PutU16LE(d, Objects);
    PutU32LE(d, MaxRecord);
    PutU16LE(d, 0);
    d.insert(d.end(), Records.begin(), Records.end());
    return d;
  }
};

// Three fonts of a million pixels with different faces, each drawing characters
// that no installed font holds (private use, the last plane's last code point,
// CJK): every font engine falls back to glyphs of that size.
inline std::vector<uint8_t> HugeTextEmf(int32_t Height = -1000000) {
  TEmfBuilder b;
  const char* faces[] = {"DejaVu Sans", "Liberation Serif", "No Such Face"};
  const std::u16string text = u"\U0010FFFD\uE000\u4E2D\u6587\uAC00\U0010FFFD\uE001";
  for (uint32_t i = 0; i < 3; ++i) {
    b.Font(1 + i, Height, faces[i]);
    b.Record(37, {1 + i});
    b.Text(10 + 20 * static_cast<int32_t>(i), 50, text);
  }
  return b.Finish();
}

// SETWORLDTRANSFORM: a turn of Degrees about the picture's centre (50, 50).
inline void Turn(TEmfBuilder& B, double Degrees) {
  const double a = Degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  B.Record(35, {F32(static_cast<float>(c)), F32(static_cast<float>(s)), F32(static_cast<float>(-s)),
                F32(static_cast<float>(c)), F32(static_cast<float>(50 - 50 * c + 50 * s)),
                F32(static_cast<float>(50 - 50 * s - 50 * c))});
}

// Holes of a logical unit, two apart, taken out of the clip in a scattered
// order under a turned world, then a black rectangle over the whole picture:
// each hole a rectangle that is no longer along the axes once mapped.
inline std::vector<QPoint> TurnedHoles(int Count) {
  std::vector<QPoint> holes;
  for (int i = 0; i < Count; ++i) {
    const int k = (i * 37) % 2025;
    holes.emplace_back(5 + 2 * (k % 45), 5 + 2 * (k / 45));
  }
  return holes;
}
inline std::vector<uint8_t> TurnedClipHolesEmf(int Count, double Degrees = 30) {
  TEmfBuilder b;
  b.Record(37, {0x80000008});  // NULL_PEN
  b.Record(37, {0x80000004});  // BLACK_BRUSH
  Turn(b, Degrees);
  for (QPoint h : TurnedHoles(Count)) {
    const auto x = static_cast<uint32_t>(h.x()), y = static_cast<uint32_t>(h.y());
    b.Record(29, {x, y, x + 1, y + 1});  // EXCLUDECLIPRECT
  }
  b.Record(43, {static_cast<uint32_t>(-50), static_cast<uint32_t>(-50), 150, 150});
  return b.Finish();
}

// Combs selected as clip paths one after another, each turned its own way: what
// is left of the clip is cut into more pieces by every comb.
inline std::vector<uint8_t> TurnedClipCombsEmf(int Count) {
  TEmfBuilder b;
  b.Record(37, {0x80000008});  // NULL_PEN
  b.Record(37, {0x80000004});  // BLACK_BRUSH
  for (int i = 0; i < Count; ++i) {
    Turn(b, (i * 47) % 180);
    b.Record(59, {});  // BEGINPATH
    const uint32_t off = static_cast<uint32_t>(i * 3) % 7;
    b.Record(27, {0, 100});
    for (uint32_t x = off; x + 6 <= 100; x += 7)
      for (auto [px, py] : {std::pair<uint32_t, uint32_t>{x, 96}, {x, 0}, {x + 6, 0}, {x + 6, 96}})
        b.Record(54, {px, py});
    b.Record(54, {100, 96});
    b.Record(54, {100, 100});
    b.Record(61, {});   // CLOSEFIGURE
    b.Record(60, {});   // ENDPATH
    b.Record(67, {1});  // SELECTCLIPPATH, RGN_AND
  }
  b.Record(35, {F32(1), 0, 0, F32(1), 0, 0});
  b.Record(43, {0, 0, 100, 100});
  return b.Finish();
}

}  // namespace metafile_builders
