/*
 * Turns rows of packed pixels into separate red, green and blue planes, and palette indices into
 * colours. Each public split picks a vector or a plain routine from its TRowCode; the vector loops
 * take sixteen pixels per step and leave the remainder to plain code, so they read no bytes beyond
 * the row's own pixels. For palette pictures the caller first fills a table with BuildColorTable,
 * which asks IndexColor for each index, and then passes it to SplitIndexed. The SSSE3 routines
 * depend on a check at run time, the SSE2 ones on the compiler's target.
 */
#include "platform/pixelrows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/byteorder.h"

TColor IndexColor(const TPalette* Palette, int Bits, int Index) {
  if (Palette) {
    // A picture may use indices beyond a short palette; they read as black instead of running past
    // its entries. A negative index is not checked for.
    if (Index >= Palette->Count()) return clBlack;
    const TPaletteEntry& e = Palette->Entry(Index);
    return RGBColor(e.peRed, e.peGreen, e.peBlue);
  }
  if (Bits == 1) return Index ? clWhite : clBlack;
  if (Bits == 4) {
    // The mask keeps the index within the sixteen system colours.
    const TPaletteEntry& e = SystemPalette16()[Index & 15];
    return RGBColor(e.peRed, e.peGreen, e.peBlue);
  }
  return RGBColor(uint8_t(Index), uint8_t(Index), uint8_t(Index));
}

void BuildColorTable(const TPalette* Palette, int Bits, TColor (&Table)[256]) {
  // All 256 entries get a value whatever the depth: with 4 bits, 0 to 15 hold colours and 16 to
  // 255 are black.
  for (int i = 0; i < 256; ++i) Table[i] = i < (1 << Bits) ? IndexColor(Palette, Bits, i) : clBlack;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The processor is asked once and the answer kept, as this runs for every row split with the
// fastest code.
bool HaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// Blue, green, red (and a fourth byte) per pixel into three planes.
template <int Step>
void SplitBgrPlain(const uint8_t* __restrict Row, int Count, uint8_t* __restrict R, uint8_t* __restrict G,
                   uint8_t* __restrict B) {
  // The planes are declared __restrict, so they must not overlap each other or the row. The 64-bit
  // index keeps Step * i from overflowing on long rows.
  for (int64_t i = 0; i < Count; ++i) {
    B[i] = Row[Step * i];
    G[i] = Row[Step * i + 1];
    R[i] = Row[Step * i + 2];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels per step with byte shuffles: the plain loop does not widen.
#define CORVANE_SHUFFLE(...) _mm_setr_epi8(__VA_ARGS__)
// Collects one channel from 48 bytes. A mask byte of -1 makes the shuffle write zero, and the
// three masks fill different positions, so the ORs merge the parts without mixing them.
__attribute__((target("ssse3"))) inline __m128i Gather3(__m128i a, __m128i b, __m128i c, __m128i ma, __m128i mb,
                                                        __m128i mc) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ma), _mm_shuffle_epi8(b, mb)), _mm_shuffle_epi8(c, mc));
}

// Must be called only after HaveSsse3 has said yes; on an older processor the shuffle is an
// illegal instruction.
__attribute__((target("ssse3"))) void SplitBgr24Ssse3(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G,
                                                      uint8_t* B) {
  // Blue sits at bytes 0, 3, 6 up to 45 of the 48. The first load holds six of them (0 to 15), the
  // second five (18 to 30, its own bytes 2 to 14) and the third five (33 to 45, its own bytes 1 to
  // 13). Green and red follow the same pattern, one and two bytes further on.
  const __m128i bA = CORVANE_SHUFFLE(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i bB = CORVANE_SHUFFLE(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i bC = CORVANE_SHUFFLE(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i gA = CORVANE_SHUFFLE(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i gB = CORVANE_SHUFFLE(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i gC = CORVANE_SHUFFLE(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i rA = CORVANE_SHUFFLE(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i rB = CORVANE_SHUFFLE(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i rC = CORVANE_SHUFFLE(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  int64_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    const uint8_t* p = Row + 3 * i;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i), Gather3(a, b, c, bA, bB, bC));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i), Gather3(a, b, c, gA, gB, gC));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i), Gather3(a, b, c, rA, rB, rC));
  }
  // Finishes the last 0 to 15 pixels: with a Count of 35, two steps convert 32 and three are left
  // for here.
  SplitBgrPlain<3>(Row + 3 * i, static_cast<int>(Count - i), R + i, G + i, B + i);
}

__attribute__((target("ssse3"))) void SplitBgr32Ssse3(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G,
                                                      uint8_t* B) {
  // Each quarter becomes four blue, four green and four red bytes.
  const __m128i m = CORVANE_SHUFFLE(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, -1, -1, -1, -1);
  int64_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    const uint8_t* p = Row + 4 * i;
    __m128i t0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), m);
    __m128i t1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), m);
    __m128i t2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), m);
    __m128i t3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), m);
    // Each t holds four blue, four green, four red and four zero bytes. The low unpack gives blue
    // 0-3, blue 4-7, green 0-3, green 4-7, and the high one gives red 0-3, red 4-7, then zeros.
    // Joining the 64-bit halves of both pairs then yields sixteen bytes of one channel in pixel
    // order.
    __m128i lo01 = _mm_unpacklo_epi32(t0, t1), lo23 = _mm_unpacklo_epi32(t2, t3);
    __m128i hi01 = _mm_unpackhi_epi32(t0, t1), hi23 = _mm_unpackhi_epi32(t2, t3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i), _mm_unpacklo_epi64(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i), _mm_unpackhi_epi64(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i), _mm_unpacklo_epi64(hi01, hi23));
  }
  SplitBgrPlain<4>(Row + 4 * i, static_cast<int>(Count - i), R + i, G + i, B + i);
}
#undef CORVANE_SHUFFLE
#endif

// 16-bit pixels, little-endian, 5-5-5 or 5-6-5, widened as Color555 and Color565 do.
template <bool Six, bool Vector>
void Split16(const uint8_t* P, int Count, uint8_t* __restrict R, uint8_t* __restrict G, uint8_t* __restrict B) {
  int i = 0;
#if defined(__SSE2__)
  if constexpr (Vector) {
    // A channel of n bits masked in place at bit s is c x 2^s; one high multiply by
    // (2^n + 1) x 2^(24 - s - 2n) brings it down to 8 bits with its top bits repeated:
    // ((c shl n) or c) shr (2n - 8) = (c shl (8 - n)) or (c shr (2n - 8)). Blue goes
    // to the top first (s = 11), where nothing else is left of the value.
    const __m128i rMask = _mm_set1_epi16(short(Six ? 0xF800 : 0x7C00));
    // Example for 5-6-5: green 33 is 1056 in place, and 1056 x 8320 shifted down 16 bits is 134,
    // the same as Widen6(33) = 132 | 2.
    const __m128i gMask = _mm_set1_epi16(short(Six ? 0x07E0 : 0x03E0));
    const __m128i rMul = _mm_set1_epi16(short(Six ? 264 : 528));
    const __m128i gMul = _mm_set1_epi16(short(Six ? 8320 : 16896));
    const __m128i bMul = _mm_set1_epi16(264);
    // P moves along with i, so the plain loop below carries on at the first pixel not yet
    // converted.
    for (; i + 16 <= Count; i += 16, P += 32) {
      __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16));
      // The multiply has to be the unsigned one, because red in 5-6-5 reaches the top bit.
      // Products come out at 255 at most, so the saturating pack changes no value.
      __m128i r = _mm_packus_epi16(_mm_mulhi_epu16(_mm_and_si128(lo, rMask), rMul),
                                   _mm_mulhi_epu16(_mm_and_si128(hi, rMask), rMul));
      __m128i g = _mm_packus_epi16(_mm_mulhi_epu16(_mm_and_si128(lo, gMask), gMul),
                                   _mm_mulhi_epu16(_mm_and_si128(hi, gMask), gMul));
      __m128i b = _mm_packus_epi16(_mm_mulhi_epu16(_mm_slli_epi16(lo, 11), bMul),
                                   _mm_mulhi_epu16(_mm_slli_epi16(hi, 11), bMul));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i), r);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i), g);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i), b);
    }
  }
#endif
  // Converts the whole row when the vector block is absent, otherwise the last 0 to 15 pixels.
  for (; i < Count; ++i, P += 2) {
    const TColor c = Six ? Color565(GetU16LE(P)) : Color555(GetU16LE(P));
    R[i] = GetRValue(c), G[i] = GetGValue(c), B[i] = GetBValue(c);
  }
}

inline void Put(TColor C, uint8_t* R, uint8_t* G, uint8_t* B) {
  *R = GetRValue(C), *G = GetGValue(C), *B = GetBValue(C);
}

// Palette pictures: one lookup of the colour table per pixel, a whole byte of
// indices at a time.
template <int Bits, bool Vector>
void SplitIndexedBits(const TColor* __restrict Table, const uint8_t* Row, int X, int Count, uint8_t* __restrict R,
                      uint8_t* __restrict G, uint8_t* __restrict B) {
  constexpr int perByte = 8 / Bits;
  constexpr unsigned mask = (1u << Bits) - 1;
  int i = 0;
  // Leading pixels up to a byte boundary, then whole bytes, then the rest.
  for (; i < Count && (X + i) % perByte; ++i) {
    const int x = X + i;
    // The leftmost pixel is in the highest bits. With 1 bit per pixel, x = 10 is in byte 1 and is
    // shifted down by 7 - 2 = 5.
    const unsigned v = (Row[x / perByte] >> ((perByte - 1 - x % perByte) * Bits)) & mask;
    Put(Table[v], R + i, G + i, B + i);
  }
  // Either X + i is now on a byte boundary or no pixels are left, in which case p is not read. For
  // example, 1 bit, X = 3 and Count = 20: five leading pixels bring i to 5 and p to Row + 1, one
  // whole byte brings i to 13, and seven pixels remain for the last loop.
  const uint8_t* p = Row + (X + i) / perByte;
  if constexpr (Bits == 8) {
    for (; i < Count; ++i, ++p) Put(Table[*p], R + i, G + i, B + i);
  } else if constexpr (Bits == 4) {
    // Two pixels per byte, the left one in the high half. An odd last pixel is left to the final
    // loop, so its byte is not taken as two pixels and nothing is written past the planes.
    for (; i + 2 <= Count; i += 2, ++p) {
      Put(Table[*p >> 4], R + i, G + i, B + i);
      Put(Table[*p & 15], R + i + 1, G + i + 1, B + i + 1);
    }
  } else {
#if defined(__SSE2__)
    if constexpr (Vector) {
      // Sixteen pixels from two bytes: each bit widened to a byte mask that picks
      // entry 1 or entry 0.
      const __m128i bits = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
      const TColor c0 = Table[0], c1 = Table[1];
      const __m128i r0 = _mm_set1_epi8(char(GetRValue(c0))), r1 = _mm_set1_epi8(char(GetRValue(c1)));
      const __m128i g0 = _mm_set1_epi8(char(GetGValue(c0))), g1 = _mm_set1_epi8(char(GetGValue(c1)));
      const __m128i b0 = _mm_set1_epi8(char(GetBValue(c0))), b1 = _mm_set1_epi8(char(GetBValue(c1)));
      for (; i + 16 <= Count; i += 16, p += 2) {
        // The multiplication repeats a byte eight times; p[0] goes to the low half because its
        // pixels come first.
        const __m128i v = _mm_set_epi64x(int64_t(0x0101010101010101ULL * p[1]), int64_t(0x0101010101010101ULL * p[0]));
        // A byte of 0xA0 has bits 0x80 and 0x20 set, so pixels 0 and 2 become 0xFF here and take
        // entry 1, while the other six take entry 0.
        const __m128i on = _mm_cmpeq_epi8(_mm_and_si128(v, bits), bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(R + i),
                         _mm_or_si128(_mm_and_si128(on, r1), _mm_andnot_si128(on, r0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(G + i),
                         _mm_or_si128(_mm_and_si128(on, g1), _mm_andnot_si128(on, g0)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(B + i),
                         _mm_or_si128(_mm_and_si128(on, b1), _mm_andnot_si128(on, b0)));
      }
    }
#endif
    // After the vector loop this runs at most once; without it, it handles all the whole bytes.
    for (; i + 8 <= Count; i += 8, ++p)
      for (int k = 0; k < 8; ++k) Put(Table[(*p >> (7 - k)) & 1], R + i + k, G + i + k, B + i + k);
  }
  // Fewer pixels than one byte holds remain, so the position is worked out again from X + i
  // instead of p. At 8 bits nothing is left for this loop.
  for (; i < Count; ++i) {
    const int x = X + i;
    const unsigned v = (Row[x / perByte] >> ((perByte - 1 - x % perByte) * Bits)) & mask;
    Put(Table[v], R + i, G + i, B + i);
  }
}

}  // namespace

void SplitBgr24(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code) {
#if defined(__x86_64__) || defined(__i386__)
  // Fastest is a request, not a guarantee: without SSSE3 the call falls through to the plain loop,
  // which gives the same bytes.
  if (Code == TRowCode::Fastest && HaveSsse3()) return SplitBgr24Ssse3(Row, Count, R, G, B);
#else
  (void)Code;
#endif
  SplitBgrPlain<3>(Row, Count, R, G, B);
}

void SplitBgr32(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code) {
#if defined(__x86_64__) || defined(__i386__)
  if (Code == TRowCode::Fastest && HaveSsse3()) return SplitBgr32Ssse3(Row, Count, R, G, B);
#else
  (void)Code;
#endif
  SplitBgrPlain<4>(Row, Count, R, G, B);
}

void Split555(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code) {
  // Without SSE2 at compile time both variants reduce to the same plain loop, so no check is
  // needed at run time.
  if (Code == TRowCode::Fastest) Split16<false, true>(Row, Count, R, G, B);
  else Split16<false, false>(Row, Count, R, G, B);
}

void Split565(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code) {
  if (Code == TRowCode::Fastest) Split16<true, true>(Row, Count, R, G, B);
  else Split16<true, false>(Row, Count, R, G, B);
}

void SplitIndexed(int Bits, const TColor* Table, const uint8_t* Row, int X, int Count, uint8_t* R, uint8_t* G,
                  uint8_t* B, TRowCode Code) {
  // Only 1-bit rows have a vector path.
  if (Bits == 1) {
    if (Code == TRowCode::Fastest) SplitIndexedBits<1, true>(Table, Row, X, Count, R, G, B);
    else SplitIndexedBits<1, false>(Table, Row, X, Count, R, G, B);
  } else if (Bits == 4) {
    SplitIndexedBits<4, false>(Table, Row, X, Count, R, G, B);
  } else {
    // Depths other than 1 and 4 end up here and are read as whole bytes. The index is not checked
    // against the table, so Table needs 256 entries here, 16 for 4 bits and 2 for 1 bit; one
    // filled by BuildColorTable serves all three.
    SplitIndexedBits<8, false>(Table, Row, X, Count, R, G, B);
  }
}
