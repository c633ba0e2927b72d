// Byte-order and colour helpers. One pass per row, no allocation.
#include "imaging/colorconv.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

inline uint16_t Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

inline int32_t Clamp(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// 8-bit ink: every (K, X) pair through MulDiv once, 64 KB.
struct InkTable {
  uint8_t V[256][256];
  InkTable() {
    for (int k = 0; k < 256; ++k)
      for (int x = 0; x < 256; ++x) V[k][x] = uint8_t(Clamp(255 - (x - MulDiv(x, k, 255) + k)));
  }
};

const InkTable& Ink() {
  static const InkTable t;
  return t;
}

// 16-bit ink. MulDiv(X, K, 65535) rounds to nearest, which for these non-negative
// operands is (X K + 32767) div 65535; that quotient is taken as (v + 1 + v shr 16)
// shr 16, exact for every v up to 65535 x 65535 + 32767.
inline uint8_t Ink16(uint32_t x, uint32_t k) {
  const uint32_t v = x * k + 32767;
  const int32_t m = int32_t((v + 1 + (v >> 16)) >> 16);
  return uint8_t(Clamp(255 - ((int32_t(x) - m + int32_t(k)) >> 8)));
}

// Round to nearest, halves to even, for |v| well below 2^51.
inline int32_t RoundEven(double v) {
  const double shift = 6755399441055744.0;  // 1.5 x 2^52
  return int32_t((v + shift) - shift);
}

// The divisions of the L*a*b* formulas for every byte value, computed once, and the
// products with Y, which depend on L alone; every entry is the double the plain
// formula computes, so using the tables changes no result.
struct LabTables {
  double Fy[256], Y[256], YR[256], YG[256], YB[256];
  double A500[256], B200[256], ALin[256], BLin[256];
  bool Linear[256];
  int64_t LinearMask[256];
  LabTables() {
    for (int i = 0; i < 256; ++i) {
      const double l = i / 2.55;
      Fy[i] = (l + 16) / 116;
      Linear[i] = l < 7.9996;
      LinearMask[i] = Linear[i] ? -1 : 0;
      Y[i] = Linear[i] ? l / 903.3 : Fy[i] * Fy[i] * Fy[i];
      YR[i] = -1.458 * Y[i];
      YG[i] = 1.893 * Y[i];
      YB[i] = -0.198 * Y[i];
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
  double x, z;
  if (t.Linear[l]) {
    x = t.Y[l] + t.ALin[a];
    z = t.Y[l] - t.BLin[b];
  } else {
    const double fy = t.Fy[l];
    const double fx = fy + t.A500[a];
    const double fz = fy - t.B200[b];
    x = fx * fx * fx;
    z = fz * fz * fz;
  }
  // No white-point scaling: X, Y and Z are used as they come.
  const int32_t r = RoundEven(255 * (2.998 * x + t.YR[l] - 0.541 * z));
  const int32_t g = RoundEven(255 * (-0.952 * x + t.YG[l] + 0.059 * z));
  const int32_t bl = RoundEven(255 * (0.099 * x + t.YB[l] + 1.099 * z));
  d[0] = uint8_t(Clamp(bl));
  d[1] = uint8_t(Clamp(g));
  d[2] = uint8_t(Clamp(r));
}

#ifdef __SSE2__
// Eight 16-bit inks at once, the same integer steps as Ink16; returns the eight
// results in the low 8 bytes (the saturating packs are the clamp).
inline __m128i Ink16x8(__m128i x, __m128i k) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_mullo_epi16(x, k), hi = _mm_mulhi_epu16(x, k);
  auto half = [&](__m128i prod, __m128i x32, __m128i k32) {
    const __m128i v = _mm_add_epi32(prod, _mm_set1_epi32(32767));
    const __m128i q = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(v, _mm_set1_epi32(1)), _mm_srli_epi32(v, 16)), 16);
    const __m128i sum = _mm_add_epi32(_mm_sub_epi32(x32, q), k32);
    return _mm_sub_epi32(_mm_set1_epi32(255), _mm_srai_epi32(sum, 8));
  };
  const __m128i r0 = half(_mm_unpacklo_epi16(lo, hi), _mm_unpacklo_epi16(x, zero), _mm_unpacklo_epi16(k, zero));
  const __m128i r1 = half(_mm_unpackhi_epi16(lo, hi), _mm_unpackhi_epi16(x, zero), _mm_unpackhi_epi16(k, zero));
  const __m128i w = _mm_packs_epi32(r0, r1);
  return _mm_packus_epi16(w, w);
}

// Eight pixels of B, G, R from three vectors of eight bytes each.
inline void StoreBgr8(uint8_t* d, __m128i b, __m128i g, __m128i r) {
  uint8_t bb[16], gg[16], rr[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bb), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(gg), g);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rr), r);
  for (int i = 0; i < 8; ++i) {
    d[3 * i] = bb[i];
    d[3 * i + 1] = gg[i];
    d[3 * i + 2] = rr[i];
  }
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Two pixels of L*a*b*, lane by lane the same double operations as LabPixel, as the
// six bytes B, G, R, B, G, R in the low bytes of the result.
inline uint64_t LabPair(const LabTables& t, uint8_t l0, uint8_t a0, uint8_t b0, uint8_t l1, uint8_t a1, uint8_t b1) {
  const __m128d fy = _mm_set_pd(t.Fy[l1], t.Fy[l0]);
  const __m128d fx = _mm_add_pd(fy, _mm_set_pd(t.A500[a1], t.A500[a0]));
  const __m128d fz = _mm_sub_pd(fy, _mm_set_pd(t.B200[b1], t.B200[b0]));
  const __m128d ly = _mm_set_pd(t.Y[l1], t.Y[l0]);
  const __m128d lx = _mm_add_pd(ly, _mm_set_pd(t.ALin[a1], t.ALin[a0]));
  const __m128d lz = _mm_sub_pd(ly, _mm_set_pd(t.BLin[b1], t.BLin[b0]));
  const __m128d lin = _mm_castsi128_pd(_mm_set_epi64x(t.LinearMask[l1], t.LinearMask[l0]));
  auto pick = [&](__m128d linear, __m128d cube) {
    return _mm_or_pd(_mm_and_pd(lin, linear), _mm_andnot_pd(lin, cube));
  };
  const __m128d x = pick(lx, _mm_mul_pd(_mm_mul_pd(fx, fx), fx));
  const __m128d z = pick(lz, _mm_mul_pd(_mm_mul_pd(fz, fz), fz));
  auto mix = [&](double cx, __m128d y, double cz) {
    const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(cx), x), y), _mm_mul_pd(_mm_set1_pd(cz), z));
    return _mm_cvtpd_epi32(_mm_mul_pd(_mm_set1_pd(255), v));  // nearest, halves to even
  };
  const __m128i r = mix(2.998, _mm_set_pd(t.YR[l1], t.YR[l0]), -0.541);
  const __m128i g = mix(-0.952, _mm_set_pd(t.YG[l1], t.YG[l0]), 0.059);
  const __m128i b = mix(0.099, _mm_set_pd(t.YB[l1], t.YB[l0]), 1.099);
  // Lanes 0 and 1 of each hold the two pixels; the saturating packs clamp.
  const __m128i bg = _mm_unpacklo_epi32(b, g);  // b0 g0 b1 g1
  const __m128i rr = _mm_unpacklo_epi32(r, r);  // r0 r0 r1 r1
  const __m128i w = _mm_packs_epi32(_mm_unpacklo_epi64(bg, rr), _mm_unpackhi_epi64(bg, rr));
  const uint64_t bytes = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(w, w)));
  return (bytes & 0xFFFFFF) | ((bytes >> 32) & 0xFFFFFF) << 24;
}

// Stores the six bytes of a pair; Room says whether 8 bytes fit (the two extra are
// rewritten by the next pair).
inline void StorePair(uint8_t* d, uint64_t v, bool Room) {
  if (Room) {
    std::memcpy(d, &v, 8);
  } else {
    for (int i = 0; i < 6; ++i) d[i] = uint8_t(v >> (8 * i));
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_LAB_AVX2 1
// Four pixels at a time where the processor has AVX2: lane by lane the same double
// operations as LabPixel (no fused multiply-add), so the same bytes.
__attribute__((target("avx2"))) size_t LabRowAvx2(const LabTables& t, const uint8_t* l, const uint8_t* a,
                                                  const uint8_t* b, size_t step, uint8_t* d, size_t pixels) {
  const __m256d k255 = _mm256_set1_pd(255);
  const __m128i order = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 4 <= pixels; i += 4, d += 12) {
    const size_t o = i * step;
    const uint8_t l0 = l[o], l1 = l[o + step], l2 = l[o + 2 * step], l3 = l[o + 3 * step];
    const uint8_t a0 = a[o], a1 = a[o + step], a2 = a[o + 2 * step], a3 = a[o + 3 * step];
    const uint8_t b0 = b[o], b1 = b[o + step], b2 = b[o + 2 * step], b3 = b[o + 3 * step];
    const __m256d fy = _mm256_set_pd(t.Fy[l3], t.Fy[l2], t.Fy[l1], t.Fy[l0]);
    const __m256d fx = _mm256_add_pd(fy, _mm256_set_pd(t.A500[a3], t.A500[a2], t.A500[a1], t.A500[a0]));
    const __m256d fz = _mm256_sub_pd(fy, _mm256_set_pd(t.B200[b3], t.B200[b2], t.B200[b1], t.B200[b0]));
    const __m256d ly = _mm256_set_pd(t.Y[l3], t.Y[l2], t.Y[l1], t.Y[l0]);
    const __m256d lx = _mm256_add_pd(ly, _mm256_set_pd(t.ALin[a3], t.ALin[a2], t.ALin[a1], t.ALin[a0]));
    const __m256d lz = _mm256_sub_pd(ly, _mm256_set_pd(t.BLin[b3], t.BLin[b2], t.BLin[b1], t.BLin[b0]));
    const __m256d lin =
        _mm256_castsi256_pd(_mm256_set_epi64x(t.LinearMask[l3], t.LinearMask[l2], t.LinearMask[l1], t.LinearMask[l0]));
    const __m256d x = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(fx, fx), fx), lx, lin);
    const __m256d z = _mm256_blendv_pd(_mm256_mul_pd(_mm256_mul_pd(fz, fz), fz), lz, lin);
    // Nearest, halves to even, as the conversions round by default.
#define CORVANE_LAB_MIX(cx, y, cz)                                                                             \
  _mm256_cvtpd_epi32(_mm256_mul_pd(k255, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(cx), x), y), \
                                                       _mm256_mul_pd(_mm256_set1_pd(cz), z))))
    const __m128i r = CORVANE_LAB_MIX(2.998, _mm256_set_pd(t.YR[l3], t.YR[l2], t.YR[l1], t.YR[l0]), -0.541);
    const __m128i g = CORVANE_LAB_MIX(-0.952, _mm256_set_pd(t.YG[l3], t.YG[l2], t.YG[l1], t.YG[l0]), 0.059);
    const __m128i bl = CORVANE_LAB_MIX(0.099, _mm256_set_pd(t.YB[l3], t.YB[l2], t.YB[l1], t.YB[l0]), 1.099);
#undef CORVANE_LAB_MIX
    // b0..b3 g0..g3 r0..r3 as clamped bytes, then into pixel order.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(bl, g), _mm_packs_epi32(r, r));
    const __m128i px = _mm_shuffle_epi8(bytes, order);
    if (i + 6 <= pixels) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), px);  // the last 4 bytes are rewritten next
    } else {
      uint8_t tmp[16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(tmp), px);
      std::memcpy(d, tmp, 12);
    }
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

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
    const InkTable& ink = Ink();
    for (size_t i = 0; i < pixels; ++i, s += 4, d += 3) {
      const uint8_t* v = ink.V[s[3]];
      d[0] = v[s[2]];
      d[1] = v[s[1]];
      d[2] = v[s[0]];
    }
  } else if (BitsPerSample == 16) {
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= pixels; i += 8, s += 64, d += 24) {
      // Eight pixels of C, M, Y, K words into one vector per channel.
      const __m128i a = _mm_unpacklo_epi16(Load(s), Load(s + 16)), b = _mm_unpackhi_epi16(Load(s), Load(s + 16));
      const __m128i c = _mm_unpacklo_epi16(Load(s + 32), Load(s + 48)),
                    e = _mm_unpackhi_epi16(Load(s + 32), Load(s + 48));
      const __m128i cm0 = _mm_unpacklo_epi16(a, b), yk0 = _mm_unpackhi_epi16(a, b);
      const __m128i cm1 = _mm_unpacklo_epi16(c, e), yk1 = _mm_unpackhi_epi16(c, e);
      const __m128i k = _mm_unpackhi_epi64(yk0, yk1);
      StoreBgr8(d, Ink16x8(_mm_unpacklo_epi64(yk0, yk1), k), Ink16x8(_mm_unpackhi_epi64(cm0, cm1), k),
                Ink16x8(_mm_unpacklo_epi64(cm0, cm1), k));
    }
#endif
    for (; i < pixels; ++i, s += 8, d += 3) {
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
  size_t i = 0;
#ifdef CORVANE_LAB_AVX2
  if (HasAvx2()) {
    i = LabRowAvx2(t, s, s + 1, s + 2, 3, d, pixels);
    s += 3 * i;
    d += 3 * i;
  }
#endif
#ifdef __SSE2__
  for (; i + 2 <= pixels; i += 2, s += 6, d += 6)
    StorePair(d, LabPair(t, s[0], s[1], s[2], s[3], s[4], s[5]), i + 3 <= pixels);
#endif
  for (; i < pixels; ++i, s += 3, d += 3) LabPixel(t, s[0], s[1], s[2], d);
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
    const InkTable& ink = Ink();
    for (size_t i = 0; i < pixels; ++i, d += 3) {
      const uint8_t* v = ink.V[k[i]];
      d[0] = v[y[i]];
      d[1] = v[m[i]];
      d[2] = v[c[i]];
    }
  } else if (BitsPerSample == 16) {
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= pixels; i += 8, d += 24) {
      const __m128i kk = Load(k + 2 * i);
      StoreBgr8(d, Ink16x8(Load(y + 2 * i), kk), Ink16x8(Load(m + 2 * i), kk), Ink16x8(Load(c + 2 * i), kk));
    }
#endif
    for (; i < pixels; ++i, d += 3) {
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
  size_t i = 0;
#ifdef CORVANE_LAB_AVX2
  if (HasAvx2()) {
    i = LabRowAvx2(t, l, a, b, 1, d, pixels);
    d += 3 * i;
  }
#endif
#ifdef __SSE2__
  for (; i + 2 <= pixels; i += 2, d += 6)
    StorePair(d, LabPair(t, l[i], a[i], b[i], l[i + 1], a[i + 1], b[i + 1]), i + 3 <= pixels);
#endif
  for (; i < pixels; ++i, d += 3) LabPixel(t, l[i], a[i], b[i], d);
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
