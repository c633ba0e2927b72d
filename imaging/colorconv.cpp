// Byte-order and colour helpers. One pass per row, no allocation.
#include "imaging/colorconv.h"

#include <algorithm>
#include <cmath>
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

// CIE L*a*b* relative to the D50 white, to sRGB: the conversion colour management
// does (the white Xn 0.96422, Zn 0.82521; the CIE epsilon and kappa for the dark
// branch; the Bradford-adapted D50 matrix; clamp, sRGB curve, x 255, halves to
// even). Single precision up to the linear value (its error, below 1e-4 of a level,
// lets eight pixels share a vector), the curve in double. Every path computes the
// same floats in the same order (no fused multiply-add), so they give the same bytes.
constexpr float kLabEpsilon = 216.0f / 24389.0f, kLabKappaInverse = 27.0f / 24389.0f;
constexpr float kWhiteX = 0.96422f, kWhiteZ = 0.82521f;
constexpr float kToRgb[3][3] = {{3.1338561f, -1.6168667f, -0.4906146f},
                                {-0.9787684f, 1.9161415f, 0.0334540f},
                                {0.0719453f, -0.2289914f, 1.4052427f}};

// The sRGB byte of a linear value, as written: what the encoding table reproduces.
uint8_t EncodeSrgb(float Linear) {
  const double c = Linear < 0 ? 0 : (Linear > 1 ? 1 : Linear);
  const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return uint8_t(std::nearbyint(255 * v));
}

// The encoding by table. A linear value is clamped to 2^-13..1 (everything below
// 2^-13 gives 0); its bits less those of 2^-13, shifted down 16, pick one of 128
// buckets per octave. Within a bucket the byte steps at most once (the curve rises
// by 0.66 at most across one), so an entry holds the byte at the bucket's start
// (high half) and the low 16 bits, less one, of the first value in the bucket that
// gives the next byte (0xFFFF when none does).
constexpr int kBuckets = 13 * 128 + 1;
constexpr uint32_t kLowBits = uint32_t(127 - 13) << 23, kOneBits = uint32_t(127) << 23;

inline float FromBits(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// The divisions of the L*a*b* formulas for every byte value, computed once: each
// entry is the float the formula computes, so using the tables changes no result.
struct LabTables {
  float Fy[256], Y[256], A500[256], B200[256];
  uint32_t Encode[kBuckets];
  LabTables() {
    for (int i = 0; i < 256; ++i) {
      const float l = float(i) * 100.0f / 255;
      Fy[i] = (l + 16) / 116;
      Y[i] = l > 8 ? Fy[i] * Fy[i] * Fy[i] : l * kLabKappaInverse;
      const float s = int8_t(uint8_t(i));
      A500[i] = s / 500;
      B200[i] = s / 200;
    }
    // The smallest bits giving each byte, by bisection (the curve never falls).
    uint32_t first[257];
    first[0] = kLowBits;
    for (int v = 1; v <= 256; ++v) {
      uint32_t lo = first[v - 1], hi = kOneBits + 1;
      while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (EncodeSrgb(FromBits(mid)) >= v) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      first[v] = lo;
    }
    for (int k = 0; k < kBuckets; ++k) {
      const uint32_t start = kLowBits + (uint32_t(k) << 16);
      const int byte = EncodeSrgb(FromBits(start));
      const uint32_t next = first[byte + 1];
      Encode[k] = uint32_t(byte) << 16 | (next - start <= 0xFFFF ? next - start - 1 : 0xFFFF);
    }
  }
};

const LabTables& Lab() {
  static const LabTables t;
  return t;
}

// The bits Encode looks up: the value clamped, less the bits of 2^-13.
inline uint32_t EncodeBits(float c) {
  c = c > 0x1p-13f ? c : 0x1p-13f;
  c = c < 1 ? c : 1;
  uint32_t bits;
  std::memcpy(&bits, &c, 4);
  return bits - kLowBits;
}

inline uint8_t Look(const LabTables& t, uint32_t Bits) {
  const uint32_t e = t.Encode[Bits >> 16];
  return uint8_t((e >> 16) + ((Bits & 0xFFFF) > (e & 0xFFFF)));
}

inline uint8_t Encode(const LabTables& t, float c) { return Look(t, EncodeBits(c)); }

// The inverse of f; below the CIE epsilon it is the line the dark branch takes.
inline float Unfold(float f) {
  const float cube = f * f * f;
  return cube > kLabEpsilon ? cube : (116 * f - 16) * kLabKappaInverse;
}

inline void LabPixel(const LabTables& t, uint8_t l, uint8_t a, uint8_t b, uint8_t* d) {
  const float fy = t.Fy[l];
  const float x = Unfold(fy + t.A500[a]) * kWhiteX;
  const float y = t.Y[l];
  const float z = Unfold(fy - t.B200[b]) * kWhiteZ;
  for (int c = 0; c < 3; ++c) d[2 - c] = Encode(t, kToRgb[c][0] * x + kToRgb[c][1] * y + kToRgb[c][2] * z);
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

// Four pixels at a time: lane by lane the same float operations as LabPixel, in
// pieces of 64 pixels, the arithmetic then the look-ups (two short chains overlap
// better than one long one).
inline __m128 UnfoldSse2(__m128 f) {
  const __m128 cube = _mm_mul_ps(_mm_mul_ps(f, f), f);
  const __m128 dark =
      _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(116), f), _mm_set1_ps(16)), _mm_set1_ps(kLabKappaInverse));
  const __m128 light = _mm_cmpgt_ps(cube, _mm_set1_ps(kLabEpsilon));
  return _mm_or_ps(_mm_and_ps(light, cube), _mm_andnot_ps(light, dark));
}

inline __m128 MixSse2(const float* m, __m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[0]), x), _mm_mul_ps(_mm_set1_ps(m[1]), y)),
                    _mm_mul_ps(_mm_set1_ps(m[2]), z));
}

template <size_t Step>
inline __m128 LanesSse2(const float* Table, const uint8_t* p) {
  return _mm_setr_ps(Table[p[0]], Table[p[Step]], Table[p[2 * Step]], Table[p[3 * Step]]);
}

template <size_t Step>
size_t LabRowSse2(const LabTables& t, const uint8_t* l, const uint8_t* a, const uint8_t* b, uint8_t* d, size_t pixels) {
  constexpr size_t kPiece = 64;
  alignas(16) uint32_t bits[3][kPiece];
  size_t i = 0;
  while (i + 4 <= pixels) {
    const size_t n = std::min(kPiece, (pixels - i) & ~size_t(3));
    for (size_t k = 0; k < n; k += 4) {
      const uint8_t* pl = l + (i + k) * Step;
      const __m128 fy = LanesSse2<Step>(t.Fy, pl);
      const __m128 x =
          _mm_mul_ps(UnfoldSse2(_mm_add_ps(fy, LanesSse2<Step>(t.A500, a + (i + k) * Step))), _mm_set1_ps(kWhiteX));
      const __m128 y = LanesSse2<Step>(t.Y, pl);
      const __m128 z =
          _mm_mul_ps(UnfoldSse2(_mm_sub_ps(fy, LanesSse2<Step>(t.B200, b + (i + k) * Step))), _mm_set1_ps(kWhiteZ));
      for (int c = 0; c < 3; ++c) {
        __m128 v = _mm_min_ps(_mm_max_ps(MixSse2(kToRgb[c], x, y, z), _mm_set1_ps(0x1p-13f)), _mm_set1_ps(1));
        _mm_store_si128(reinterpret_cast<__m128i*>(bits[c] + k),
                        _mm_sub_epi32(_mm_castps_si128(v), _mm_set1_epi32(int32_t(kLowBits))));
      }
    }
    for (size_t k = 0; k < n; ++k, d += 3)
      for (int c = 0; c < 3; ++c) d[2 - c] = Look(t, bits[c][k]);
    i += n;
  }
  return i;
}

#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_LAB_AVX2 1
// Eight pixels at a time where the processor has AVX2: lane by lane the same float
// operations as LabPixel, and Encode on the lanes' bits.
__attribute__((target("avx2"))) inline __m256 UnfoldAvx2(__m256 f) {
  const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(f, f), f);
  const __m256 dark = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116), f), _mm256_set1_ps(16)),
                                    _mm256_set1_ps(kLabKappaInverse));
  return _mm256_blendv_ps(dark, cube, _mm256_cmp_ps(cube, _mm256_set1_ps(kLabEpsilon), _CMP_GT_OQ));
}

__attribute__((target("avx2"))) inline __m256 MixAvx2(const float* m, __m256 x, __m256 y, __m256 z) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(m[0]), x), _mm256_mul_ps(_mm256_set1_ps(m[1]), y)),
                       _mm256_mul_ps(_mm256_set1_ps(m[2]), z));
}

// The bits Encode looks up: the value clamped, less the bits of 2^-13.
__attribute__((target("avx2"))) inline __m256i EncodeBitsAvx2(__m256 c) {
  c = _mm256_min_ps(_mm256_max_ps(c, _mm256_set1_ps(0x1p-13f)), _mm256_set1_ps(1));
  return _mm256_sub_epi32(_mm256_castps_si256(c), _mm256_set1_epi32(int32_t(kLowBits)));
}

// Encode's look-up on eight values.
__attribute__((target("avx2"))) inline __m256i EncodeAvx2(const LabTables& t, __m256i bits) {
  const __m256i e = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(t.Encode),
                                                _mm256_srli_epi32(bits, 16), _mm256_set1_epi32(-1), 4);
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i past = _mm256_cmpgt_epi32(_mm256_and_si256(bits, low), _mm256_and_si256(e, low));
  return _mm256_sub_epi32(_mm256_srli_epi32(e, 16), past);
}

// The table entries of eight samples Step bytes apart.
template <size_t Step>
__attribute__((target("avx2"))) inline __m256 Lanes(const float* Table, const uint8_t* p) {
  return _mm256_setr_ps(Table[p[0]], Table[p[Step]], Table[p[2 * Step]], Table[p[3 * Step]], Table[p[4 * Step]],
                        Table[p[5 * Step]], Table[p[6 * Step]], Table[p[7 * Step]]);
}

template <size_t Step>
__attribute__((target("avx2"))) size_t LabRowAvx2(const LabTables& t, const uint8_t* l, const uint8_t* a,
                                                  const uint8_t* b, uint8_t* d, size_t pixels) {
  // Lanes hold B | G << 8 | R << 16; their first three bytes, four pixels per half.
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                         10, 12, 13, 14, -1, -1, -1, -1);
  // Pieces of 64 pixels in two passes, the arithmetic then the look-ups: two short
  // chains overlap better than one long one.
  constexpr size_t kPiece = 64;
  __m256i bits[kPiece / 8][3];
  size_t i = 0;
  while (i + 8 <= pixels) {
    const size_t n = std::min(kPiece, (pixels - i) & ~size_t(7));
    for (size_t k = 0; k < n; k += 8) {
      const uint8_t* pl = l + (i + k) * Step;
      const uint8_t* pa = a + (i + k) * Step;
      const uint8_t* pb = b + (i + k) * Step;
      const __m256 fy = Lanes<Step>(t.Fy, pl);
      const __m256 x = _mm256_mul_ps(UnfoldAvx2(_mm256_add_ps(fy, Lanes<Step>(t.A500, pa))), _mm256_set1_ps(kWhiteX));
      const __m256 y = Lanes<Step>(t.Y, pl);
      const __m256 z = _mm256_mul_ps(UnfoldAvx2(_mm256_sub_ps(fy, Lanes<Step>(t.B200, pb))), _mm256_set1_ps(kWhiteZ));
      for (int c = 0; c < 3; ++c) bits[k / 8][c] = EncodeBitsAvx2(MixAvx2(kToRgb[c], x, y, z));
    }
    for (size_t k = 0; k < n; k += 8, d += 24) {
      const __m256i r = EncodeAvx2(t, bits[k / 8][0]);
      const __m256i g = EncodeAvx2(t, bits[k / 8][1]);
      const __m256i bl = EncodeAvx2(t, bits[k / 8][2]);
      const __m256i px = _mm256_shuffle_epi8(
          _mm256_or_si256(bl, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(r, 16))), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(px));  // 4 bytes rewritten next
      if (i + k + 10 <= pixels) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(px, 1));
      } else {
        uint8_t tmp[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(tmp), _mm256_extracti128_si256(px, 1));
        std::memcpy(d + 12, tmp, 12);
      }
    }
    i += n;
  }
  return i;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

// Pixels of L, a, b samples Step bytes apart: the widest path the processor has,
// then the narrower ones for what is left.
template <size_t Step>
void LabRow(const uint8_t* l, const uint8_t* a, const uint8_t* b, uint8_t* d, size_t pixels) {
  const LabTables& t = Lab();
  size_t i = 0;
#ifdef CORVANE_LAB_AVX2
  if (HasAvx2()) i = LabRowAvx2<Step>(t, l, a, b, d, pixels);
#endif
#ifdef __SSE2__
  i += LabRowSse2<Step>(t, l + i * Step, a + i * Step, b + i * Step, d + 3 * i, pixels - i);
#endif
  for (; i < pixels; ++i) LabPixel(t, l[i * Step], a[i * Step], b[i * Step], d + 3 * i);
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
  LabRow<3>(s, s + 1, s + 2, static_cast<uint8_t*>(Dest), uint32_t(Count) / 3);
}

namespace {
#if defined(__x86_64__) && defined(__GNUC__)
// 16 pixels of three 8-bit planes at a time where the processor has SSSE3: each of
// the 48 bytes written picks its byte of one plane; returns the pixels done.
__attribute__((target("ssse3"))) size_t PlanarBgrSsse3(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* d,
                                                       size_t pixels) {
  // Pick[v][c]: byte 16v + i of the output is pixel (16v + i) / 3's sample of
  // channel (16v + i) % 3 (blue, green, red), else 0x80 (nothing).
  struct TPicks {
    alignas(16) int8_t Byte[3][3][16];
    constexpr TPicks() : Byte() {
      for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
          for (int i = 0; i < 16; ++i) Byte[v][c][i] = (16 * v + i) % 3 == c ? int8_t((16 * v + i) / 3) : int8_t(-128);
    }
  };
  static constexpr TPicks picks;
  auto pick = [](int v, int c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(picks.Byte[v][c])); };
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, d += 48) {
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i pg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    const __m128i pr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
    for (int v = 0; v < 3; ++v) {
      const __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(pb, pick(v, 0)), _mm_shuffle_epi8(pg, pick(v, 1))),
                                       _mm_shuffle_epi8(pr, pick(v, 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * v), out);
    }
  }
  return i;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif
}  // namespace

void PlanarRgbToBgr(const void* R, const void* G, const void* B, void* Dest, uint8_t BitsPerSample, int32_t Count) {
  if (Count <= 0) return;
  const uint8_t* r = static_cast<const uint8_t*>(R);
  const uint8_t* g = static_cast<const uint8_t*>(G);
  const uint8_t* b = static_cast<const uint8_t*>(B);
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const size_t pixels = uint32_t(Count) / 3;
  if (BitsPerSample == 8) {
    size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasSsse3()) {
      i = PlanarBgrSsse3(r, g, b, d, pixels);
      d += 3 * i;
    }
#endif
    for (; i < pixels; ++i, d += 3) {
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
  LabRow<1>(static_cast<const uint8_t*>(L), static_cast<const uint8_t*>(A), static_cast<const uint8_t*>(B),
            static_cast<uint8_t*>(Dest), uint32_t(Count) / 3);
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
