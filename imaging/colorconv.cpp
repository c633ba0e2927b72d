// Byte-order and colour helpers. One pass per row, no allocation.
#include "imaging/colorconv.h"

#include <cstring>

namespace {

inline uint16_t Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

inline int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// MulDiv(X, K, D) for the non-negative operands and odd divisors used here: the
// product rounded to nearest, which for these never lies half-way.
inline int32_t MulDiv255(uint32_t x, uint32_t k) { return int32_t((x * k + 127) / 255); }
inline int32_t MulDiv65535(uint32_t x, uint32_t k) { return int32_t((x * k + 32767) / 65535); }

inline uint8_t Ink8(uint32_t x, uint32_t k) { return uint8_t(Clamp(255 - (int32_t(x) - MulDiv255(x, k) + int32_t(k)))); }
inline uint8_t Ink16(uint32_t x, uint32_t k) {
  return uint8_t(Clamp(255 - ((int32_t(x) - MulDiv65535(x, k) + int32_t(k)) >> 8)));
}

// Round to nearest, halves to even, for |v| well below 2^51.
inline int32_t RoundEven(double v) {
  const double shift = 6755399441055744.0;  // 1.5 x 2^52
  return int32_t((v + shift) - shift);
}

// The divisions of the L*a*b* formulas for every byte value, computed once.
struct LabTables {
  double L[256], Fy[256], LinY[256];
  double A500[256], B200[256], ALin[256], BLin[256];
  bool Linear[256];
  LabTables() {
    for (int i = 0; i < 256; ++i) {
      const double l = i / 2.55;
      L[i] = l;
      Fy[i] = (l + 16) / 116;
      LinY[i] = l / 903.3;
      Linear[i] = l < 7.9996;
      const double s = int8_t(uint8_t(i));
      A500[i] = s / 500;
      B200[i] = s / 200;
      ALin[i] = s / 3893.5;
      BLin[i] = s / 1557.4;
    }
  }
};

const LabTables& Lab() {
  static const LabTables t;
  return t;
}

inline void LabPixel(const LabTables& t, uint8_t l, uint8_t a, uint8_t b, uint8_t* d) {
  double x, y, z;
  if (t.Linear[l]) {
    y = t.LinY[l];
    x = y + t.ALin[a];
    z = y - t.BLin[b];
  } else {
    const double fy = t.Fy[l];
    const double fx = fy + t.A500[a];
    const double fz = fy - t.B200[b];
    x = fx * fx * fx;
    y = fy * fy * fy;
    z = fz * fz * fz;
  }
  // No white-point scaling: X, Y and Z are used as they come.
  const int32_t r = RoundEven(255 * (2.998 * x - 1.458 * y - 0.541 * z));
  const int32_t g = RoundEven(255 * (-0.952 * x + 1.893 * y + 0.059 * z));
  const int32_t bl = RoundEven(255 * (0.099 * x - 0.198 * y + 1.099 * z));
  d[0] = uint8_t(Clamp(bl));
  d[1] = uint8_t(Clamp(g));
  d[2] = uint8_t(Clamp(r));
}

}  // namespace

void ByteSwapWords(void* Data, int32_t Count) {
  uint8_t* p = static_cast<uint8_t*>(Data);
  for (int32_t i = 0; i < Count; ++i) {
    uint16_t w;
    std::memcpy(&w, p + 2 * size_t(i), 2);
    w = uint16_t(w >> 8 | w << 8);
    std::memcpy(p + 2 * size_t(i), &w, 2);
  }
}

void ByteSwapLongs(void* Data, int32_t Count) {
  uint8_t* p = static_cast<uint8_t*>(Data);
  for (int32_t i = 0; i < Count; ++i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * size_t(i), 4);
    v = __builtin_bswap32(v);
    std::memcpy(p + 4 * size_t(i), &v, 4);
  }
}

uint32_t ByteSwapLong(uint32_t Value) { return __builtin_bswap32(Value); }

void Narrow16To8(const void* Source, void* Dest, uint8_t, int32_t Count) {
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  for (int32_t i = 0; i < Count; ++i) d[i] = s[2 * size_t(i) + 1];
}

void RgbToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const size_t pixels = uint32_t(Count) / 3;
  if (BitsPerSample == 8) {
    for (size_t i = 0; i < pixels; ++i, s += 3, d += 3) {
      const uint8_t r = s[0], g = s[1], b = s[2];
      d[0] = b;
      d[1] = g;
      d[2] = r;
    }
  } else if (BitsPerSample == 16) {
    // High bytes of little-endian words.
    for (size_t i = 0; i < pixels; ++i, s += 6, d += 3) {
      d[0] = s[5];
      d[1] = s[3];
      d[2] = s[1];
    }
  }
}

void RgbaToBgra(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const size_t pixels = uint32_t(Count) / 4;
  if (BitsPerSample == 8) {
    for (size_t i = 0; i < pixels; ++i) {
      uint32_t v;
      std::memcpy(&v, s + 4 * i, 4);
      // Swap the first and third bytes; green and alpha stay.
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(d + 4 * i, &v, 4);
    }
  } else if (BitsPerSample == 16) {
    for (size_t i = 0; i < pixels; ++i, s += 8, d += 4) {
      d[0] = s[5];
      d[1] = s[3];
      d[2] = s[1];
      d[3] = s[7];
    }
  }
}

void CmykToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const size_t pixels = uint32_t(Count) / 4;
  if (BitsPerSample == 8) {
    for (size_t i = 0; i < pixels; ++i, s += 4, d += 3) {
      const uint32_t k = s[3];
      d[0] = Ink8(s[2], k);
      d[1] = Ink8(s[1], k);
      d[2] = Ink8(s[0], k);
    }
  } else if (BitsPerSample == 16) {
    for (size_t i = 0; i < pixels; ++i, s += 8, d += 3) {
      const uint32_t k = Word(s + 6);
      d[0] = Ink16(Word(s + 4), k);
      d[1] = Ink16(Word(s + 2), k);
      d[2] = Ink16(Word(s), k);
    }
  }
}

void LabToBgr(const void* Source, void* Dest, uint8_t, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const LabTables& t = Lab();
  const size_t pixels = uint32_t(Count) / 3;
  for (size_t i = 0; i < pixels; ++i, s += 3, d += 3) LabPixel(t, s[0], s[1], s[2], d);
}

void PlanarRgbToBgr(const void* R, const void* G, const void* B, void* Dest, uint8_t BitsPerSample, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* r = static_cast<const uint8_t*>(R);
  const uint8_t* g = static_cast<const uint8_t*>(G);
  const uint8_t* b = static_cast<const uint8_t*>(B);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const size_t pixels = uint32_t(Count) / 3;
  if (BitsPerSample == 8) {
    for (size_t i = 0; i < pixels; ++i, d += 3) {
      d[0] = b[i];
      d[1] = g[i];
      d[2] = r[i];
    }
  } else if (BitsPerSample == 16) {
    for (size_t i = 0; i < pixels; ++i, d += 3) {
      d[0] = b[2 * i + 1];
      d[1] = g[2 * i + 1];
      d[2] = r[2 * i + 1];
    }
  }
}

void PlanarCmykToBgr(const void* C, const void* M, const void* Y, const void* K, void* Dest, uint8_t BitsPerSample,
                     int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* c = static_cast<const uint8_t*>(C);
  const uint8_t* m = static_cast<const uint8_t*>(M);
  const uint8_t* y = static_cast<const uint8_t*>(Y);
  const uint8_t* k = static_cast<const uint8_t*>(K);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const size_t pixels = uint32_t(Count) / 4;
  if (BitsPerSample == 8) {
    for (size_t i = 0; i < pixels; ++i, d += 3) {
      d[0] = Ink8(y[i], k[i]);
      d[1] = Ink8(m[i], k[i]);
      d[2] = Ink8(c[i], k[i]);
    }
  } else if (BitsPerSample == 16) {
    for (size_t i = 0; i < pixels; ++i, d += 3) {
      const uint32_t kk = Word(k + 2 * i);
      d[0] = Ink16(Word(y + 2 * i), kk);
      d[1] = Ink16(Word(m + 2 * i), kk);
      d[2] = Ink16(Word(c + 2 * i), kk);
    }
  }
}

void PlanarLabToBgr(const void* L, const void* A, const void* B, void* Dest, uint8_t, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* l = static_cast<const uint8_t*>(L);
  const uint8_t* a = static_cast<const uint8_t*>(A);
  const uint8_t* b = static_cast<const uint8_t*>(B);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const LabTables& t = Lab();
  const size_t pixels = uint32_t(Count) / 3;
  for (size_t i = 0; i < pixels; ++i, d += 3) LabPixel(t, l[i], a[i], b[i], d);
}

void UndoPredictorGray(uint8_t* Row, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Row[i + 1] = uint8_t(Row[i + 1] + Row[i]);
}

void UndoPredictorRgb(uint8_t* Row, int32_t Count) {
  if (Count <= 0) return;
  // Each channel is a running sum of its own; keeping the three in registers
  // avoids reading back what was just stored.
  uint8_t r = Row[0], g = Row[1], b = Row[2];
  for (size_t i = 3, n = 3 * size_t(Count) + 3; i < n; i += 3) {
    r = uint8_t(r + Row[i]);
    g = uint8_t(g + Row[i + 1]);
    b = uint8_t(b + Row[i + 2]);
    Row[i] = r;
    Row[i + 1] = g;
    Row[i + 2] = b;
  }
}

void UndoPredictorRgba(uint8_t* Row, int32_t Count) {
  if (Count <= 0) return;
  uint32_t acc;
  std::memcpy(&acc, Row, 4);
  for (size_t i = 4, n = 4 * size_t(Count) + 4; i < n; i += 4) {
    uint32_t v;
    std::memcpy(&v, Row + i, 4);
    // Four byte-wise additions without carries between the bytes.
    acc = ((acc & 0x7F7F7F7Fu) + (v & 0x7F7F7F7Fu)) ^ ((acc ^ v) & 0x80808080u);
    std::memcpy(Row + i, &acc, 4);
  }
}
