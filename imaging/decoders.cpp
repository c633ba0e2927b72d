// The run-length decoders and the Targa packet routines. Runs and literal stretches
// are cut to the room left in Dest and to the bytes left before SourceEnd, then
// written in blocks.
#include "imaging/decoders.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/byteorder.h"

namespace {

// Bytes min(PackedSize, SourceEnd - Source), never negative.
const uint8_t* InputEnd(const uint8_t* Source, const uint8_t* SourceEnd, int32_t PackedSize) {
  if (PackedSize <= 0 || SourceEnd <= Source) return Source;
  if (SourceEnd - Source < PackedSize) return SourceEnd;
  return Source + PackedSize;
}

// Everything up to SourceEnd, whatever PackedSize says.
const uint8_t* DataEnd(const uint8_t* Source, const uint8_t* SourceEnd) {
  return SourceEnd > Source ? SourceEnd : Source;
}

uint8_t* OutputEnd(uint8_t* Dest, int32_t UnpackedSize) { return Dest + (UnpackedSize > 0 ? UnpackedSize : 0); }

// A run or stretch of Want bytes cut to the Room left (in Dest, before the input's
// end, or both): what the decoders write or read of it.
inline size_t Clip(size_t Want, size_t Room) { return Want < Room ? Want : Room; }
inline size_t Clip(size_t Want, size_t Room, size_t OtherRoom) { return Clip(Clip(Want, Room), OtherRoom); }

// Exactly N bytes copied or filled, for the short stretches that runs are mostly
// made of: a call to memcpy or memset costs more than a packet of a few pixels.
// Two moves that may overlap cover every length of a size class; both loads come
// before the stores.
inline void CopyBytes(uint8_t* Dest, const uint8_t* Src, size_t N) {
  if (N > 32) {
    std::memcpy(Dest, Src, N);
  } else if (N >= 16) {
    uint8_t a[16], b[16];
    std::memcpy(a, Src, 16);
    std::memcpy(b, Src + N - 16, 16);
    std::memcpy(Dest, a, 16);
    std::memcpy(Dest + N - 16, b, 16);
  } else if (N >= 8) {
    uint64_t a, b;
    std::memcpy(&a, Src, 8);
    std::memcpy(&b, Src + N - 8, 8);
    std::memcpy(Dest, &a, 8);
    std::memcpy(Dest + N - 8, &b, 8);
  } else if (N >= 4) {
    uint32_t a, b;
    std::memcpy(&a, Src, 4);
    std::memcpy(&b, Src + N - 4, 4);
    std::memcpy(Dest, &a, 4);
    std::memcpy(Dest + N - 4, &b, 4);
  } else if (N >= 2) {
    uint16_t a, b;
    std::memcpy(&a, Src, 2);
    std::memcpy(&b, Src + N - 2, 2);
    std::memcpy(Dest, &a, 2);
    std::memcpy(Dest + N - 2, &b, 2);
  } else if (N == 1) {
    Dest[0] = Src[0];
  }
}

inline void FillBytes(uint8_t* Dest, uint8_t Value, size_t N) {
  if (N > 32) {
    std::memset(Dest, Value, N);
    return;
  }
  const uint64_t v = uint64_t(Value) * 0x0101010101010101u;
  if (N >= 16) {
    std::memcpy(Dest, &v, 8);
    std::memcpy(Dest + 8, &v, 8);
    std::memcpy(Dest + N - 16, &v, 8);
    std::memcpy(Dest + N - 8, &v, 8);
  } else if (N >= 8) {
    std::memcpy(Dest, &v, 8);
    std::memcpy(Dest + N - 8, &v, 8);
  } else if (N >= 4) {
    std::memcpy(Dest, &v, 4);
    std::memcpy(Dest + N - 4, &v, 4);
  } else if (N >= 2) {
    std::memcpy(Dest, &v, 2);
    std::memcpy(Dest + N - 2, &v, 2);
  } else if (N == 1) {
    Dest[0] = Value;
  }
}

// Bit i set for each of the 64 bytes at P that is 0xC0 or above.
inline uint64_t HighBytes(const uint8_t* P) {
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(char(0xC0));
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16 * i));
    bits |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top)))) << (16 * i);
  }
  return bits;
#else
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t w;
    std::memcpy(&w, P + 8 * i, 8);
    const uint64_t high = w & (w << 1) & 0x8080808080808080u;  // bit 7 of each such byte, little-endian
    bits |= (((high >> 7) * 0x0102040810204080u) >> 56) << (8 * i);
  }
  return bits;
#endif
}

// Of the PCX bytes High marks, among 64 that begin at a packet, those that begin a
// run: in a row of such bytes, run bytes and their values alternate from the
// first. The rows that begin at even places are found by the carries that adding
// their first bits sets off.
inline uint64_t RunHeaders(uint64_t High) {
  constexpr uint64_t kEven = 0x5555555555555555u;
  const uint64_t firsts = High & ~(High << 1);
  const uint64_t evenRows = High & ~(High + (firsts & kEven));
  return (evenRows & kEven) | (High & ~evenRows & ~kEven);
}

// Count (at most 64) bytes copied 16 at a time: up to 15 more are stored, and
// read, after them.
inline void CopyLiterals(uint8_t* Dest, const uint8_t* Src, size_t Count) {
  for (size_t i = 0; i == 0 || i < Count; i += 16) std::memcpy(Dest + i, Src + i, 16);
}

// 16 bytes of Value.
inline void Splat16(uint8_t* Dest, uint8_t Value) {
  const uint64_t v = uint64_t(Value) * 0x0101010101010101u;
  std::memcpy(Dest, &v, 8);
  std::memcpy(Dest + 8, &v, 8);
}

}  // namespace

void TPackbitsRLE::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                          int32_t UnpackedSize) {
  const uint8_t* p = Source;
  const uint8_t* const end = InputEnd(Source, SourceEnd, PackedSize);
  uint8_t* t = Dest;
  uint8_t* const outEnd = OutputEnd(Dest, UnpackedSize);
  while (p < end && t < outEnd) {
    const int8_t n = int8_t(*p++);
    if (n >= 0) {
      const size_t count = Clip(size_t(n) + 1, size_t(end - p), size_t(outEnd - t));
      CopyBytes(t, p, count);
      t += count;
      p += Clip(size_t(n) + 1, size_t(end - p));
    } else if (n != -128) {
      if (p == end) break;
      const size_t count = Clip(size_t(1 - n), size_t(outEnd - t));
      FillBytes(t, *p++, count);
      t += count;
    }
  }
}

void TPCXRLE::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t, int32_t UnpackedSize) {
  const uint8_t* p = Source;
  const uint8_t* const end = DataEnd(Source, SourceEnd);
  uint8_t* t = Dest;
  uint8_t* const outEnd = OutputEnd(Dest, UnpackedSize);
  while (t < outEnd && p < end) {
    const uint8_t b = *p++;
    if (b >= 0xC0) {
      if (p == end) break;
      const size_t count = Clip(size_t(b & 0x3F), size_t(outEnd - t));
      FillBytes(t, *p++, count);
      t += count;
    } else {
      *t++ = b;
    }
  }
}

size_t TPCXExpander::Next(uint8_t* Dest, size_t Count) {
  uint8_t* t = Dest;
  uint8_t* const outEnd = Dest + Count;
  const size_t carried = Clip(FRunLeft, Count);
  FillBytes(t, FRunValue, carried);
  t += carried;
  FRunLeft -= carried;
  const uint8_t* p = FSource;
  const uint8_t* const end = FEnd;
  // Most packets give one byte (a literal, or a run of 1 or 2 for a byte of 0xC0
  // or above), in an order no branch predicts, and each packet's place depends on
  // the one before. So 64 bytes of data that begin at a packet are taken at once:
  // their run bytes found together, the literals between them copied 16 bytes at
  // a time and short runs stored as 16 bytes of their value. The extra bytes
  // stored stay inside the piece (a block gives at most 32 runs of 63), and are
  // overwritten by the packets after them, by the zeros at the end of the data,
  // or by the caller's next call for the same piece.
  while (end - p >= 80 && outEnd - t >= 2080) {
    const uint64_t runs = RunHeaders(HighBytes(p));
    // A run byte in the last place has its value in the next block.
    const size_t stop = (runs >> 63) ? 63 : 64;
    size_t at = 0;
    for (uint64_t todo = runs & ~(uint64_t(1) << 63); todo; todo &= todo - 1) {
      const size_t k = size_t(std::countr_zero(todo));
      CopyLiterals(t, p + at, k - at);
      t += k - at;
      const size_t n = p[k] & 0x3F;
      if (n <= 16) Splat16(t, p[k + 1]);
      else std::memset(t, p[k + 1], n);
      t += n;
      at = k + 2;
    }
    CopyLiterals(t, p + at, stop - at);
    t += stop - at;
    p += stop;
  }
  // Near the ends, a packet at a time: each stored as 8 bytes of its value while
  // that stays inside the piece.
  while (outEnd - t >= 8 && end - p >= 2) {
    const uint8_t b = p[0];
    const bool run = b >= 0xC0;
    const size_t n = run ? b & 0x3F : 1;
    const uint8_t value = run ? p[1] : b;
    p += run ? 2 : 1;
    if (n <= 8) {
      const uint64_t v = uint64_t(value) * 0x0101010101010101u;
      std::memcpy(t, &v, 8);
      t += n;
    } else {
      const size_t room = Clip(n, size_t(outEnd - t));
      FillBytes(t, value, room);
      t += room;
      FRunLeft = n - room;
      FRunValue = value;
    }
  }
  while (t < outEnd && p < end) {
    const uint8_t b = *p;
    if (b < 0xC0) {
      *t++ = b;
      ++p;
      continue;
    }
    if (end - p < 2) {
      // The run's value is in the next block; at the end of the data the run
      // gives nothing.
      if (FLast) p = end;
      break;
    }
    const size_t n = b & 0x3F;
    const size_t room = Clip(n, size_t(outEnd - t));
    FillBytes(t, p[1], room);
    t += room;
    FRunLeft = n - room;
    FRunValue = p[1];
    p += 2;
  }
  FSource = p;
  if (!FLast) return size_t(t - Dest);
  std::memset(t, 0, size_t(outEnd - t));
  return Count;
}

void TSGIRLE::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t, int32_t UnpackedSize) {
  const uint8_t* p = Source;
  const uint8_t* const end = DataEnd(Source, SourceEnd);
  uint8_t* t = Dest;
  uint8_t* const outEnd = OutputEnd(Dest, UnpackedSize);
  if (SampleSize == 1) {
    while (p < end && t < outEnd) {
      const uint8_t h = *p++;
      const size_t count = h & 0x7F;
      if (count == 0) break;
      if (h & 0x80) {
        const size_t n = Clip(count, size_t(end - p), size_t(outEnd - t));
        CopyBytes(t, p, n);
        t += n;
        p += Clip(count, size_t(end - p));
      } else {
        if (p == end) break;
        const size_t n = Clip(count, size_t(outEnd - t));
        FillBytes(t, *p++, n);
        t += n;
      }
    }
    return;
  }
  // Big-endian 16-bit counts and samples; each sample gives its high byte, or
  // with Wide both its bytes.
  const size_t step = Wide ? 2 : 1;
  while (end - p >= 2 && size_t(outEnd - t) >= step) {
    const uint32_t w = GetU16BE(p);
    p += 2;
    const size_t count = w & 0x7F;
    if (count == 0) break;
    if (w & 0x80) {
      const size_t n = Clip(count, size_t(end - p) / 2, size_t(outEnd - t) / step);
      if (Wide) std::memcpy(t, p, 2 * n);
      else
        for (size_t i = 0; i < n; ++i) t[i] = p[2 * i];
      t += step * n;
      p += 2 * Clip(count, size_t(end - p) / 2);
    } else {
      if (end - p < 2) break;
      const size_t n = Clip(count, size_t(outEnd - t) / step);
      if (Wide)
        for (size_t i = 0; i < n; ++i) t[2 * i] = p[0], t[2 * i + 1] = p[1];
      else FillBytes(t, p[0], n);
      p += 2;
      t += step * n;
    }
  }
}

void TCUTRLE::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t, int32_t UnpackedSize) {
  const uint8_t* p = Source;
  const uint8_t* const end = DataEnd(Source, SourceEnd);
  uint8_t* t = Dest;
  uint8_t* const outEnd = OutputEnd(Dest, UnpackedSize);
  // The row's 2-byte length; the zero control byte, not the length, ends the row.
  p = end - p >= 2 ? p + 2 : end;
  while (p < end) {
    const uint8_t h = *p++;
    if (h == 0) break;
    const size_t count = h & 0x7F;
    if (h & 0x80) {
      if (p == end) break;
      const size_t n = Clip(count, size_t(outEnd - t));
      FillBytes(t, *p++, n);
      t += n;
    } else {
      const size_t have = Clip(count, size_t(end - p));
      const size_t n = Clip(have, size_t(outEnd - t));
      CopyBytes(t, p, n);
      t += n;
      p += have;
    }
  }
  Source = p;
}

void TRLADecoder::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                         int32_t UnpackedSize) {
  const uint8_t* p = Source;
  const uint8_t* const end = InputEnd(Source, SourceEnd, PackedSize);
  uint8_t* t = Dest;
  uint8_t* const outEnd = OutputEnd(Dest, UnpackedSize);
  while (p < end && t < outEnd) {
    const int8_t n = int8_t(*p++);
    if (n >= 0) {
      if (p == end) break;
      const size_t count = Clip(size_t(n) + 1, size_t(outEnd - t));
      FillBytes(t, *p++, count);
      t += count;
    } else {
      const size_t want = size_t(-int(n));
      const size_t have = Clip(want, size_t(end - p));
      const size_t count = Clip(have, size_t(outEnd - t));
      CopyBytes(t, p, count);
      t += count;
      p += have;
    }
  }
}

int32_t DecodeTargaRLE(const uint8_t* Source, const uint8_t* SourceEnd, uint8_t* Dest, uint32_t UnpackedSize,
                       int32_t BitsPerPixel) {
  size_t pixel;
  switch (BitsPerPixel) {
    case 8: pixel = 1; break;
    case 15:
    case 16: pixel = 2; break;
    case 24: pixel = 3; break;
    case 32: pixel = 4; break;
    default: return 0;
  }
  const uint8_t* p = Source;
  const uint8_t* const end = DataEnd(Source, SourceEnd);
  uint8_t* t = Dest;
  uint8_t* const outEnd = Dest + UnpackedSize;
  while (t < outEnd && p < end) {
    const uint8_t h = *p++;
    const size_t count = size_t(h & 0x7F) + 1;
    const size_t room = size_t(outEnd - t);
    if (h & 0x80) {
      if (size_t(end - p) < pixel) {
        p = end;
        break;
      }
      const uint8_t* value = p;
      p += pixel;
      size_t total = Clip(count * pixel, room);
      if (pixel == 1) {
        FillBytes(t, value[0], total);
        t += total;
      } else {
        // Doubling copies: each pass repeats what is already written.
        const size_t first = Clip(total, pixel);
        CopyBytes(t, value, first);
        size_t done = first;
        while (done < total) {
          const size_t n = Clip(done, total - done);
          CopyBytes(t + done, t, n);
          done += n;
        }
        t += total;
      }
    } else {
      const size_t want = count * pixel;
      const size_t have = Clip(want, size_t(end - p));
      CopyBytes(t, p, Clip(have, room));
      t += Clip(have, room);
      p += have;
      if (have < want) break;
    }
  }
  return int32_t(p - Source);
}

namespace {

inline bool SamePixel(const uint8_t* a, const uint8_t* b, int32_t size) { return std::memcmp(a, b, size_t(size)) == 0; }

}  // namespace

int32_t EncodeTargaRLE(const uint8_t* Source, uint8_t* Dest, int32_t Count, int32_t PixelSize) {
  if (Count <= 0 || PixelSize < 1 || PixelSize > 4) return 0;
  const uint8_t* s = Source;
  uint8_t* d = Dest;
  const size_t px = size_t(PixelSize);
  while (Count > 0) {
    // Raw pixels: those before the first pixel equal to its right neighbour.
    int32_t raw = 0;
    if (Count == 1) {
      raw = 1;
    } else {
      while (raw < Count - 1 && raw < 128 && !SamePixel(s + raw * px, s + (raw + 1) * px, PixelSize)) ++raw;
      if (raw == Count - 1) raw = Count;
      if (raw > 128) raw = 128;
    }
    if (raw > 0) {
      *d++ = uint8_t(raw - 1);
      std::memcpy(d, s, size_t(raw) * px);
      d += size_t(raw) * px;
      s += size_t(raw) * px;
      Count -= raw;
      continue;
    }
    int32_t run = 1;
    while (run < Count && run < 128 && SamePixel(s, s + run * px, PixelSize)) ++run;
    *d++ = uint8_t((run - 1) | 0x80);
    std::memcpy(d, s, px);
    d += px;
    s += size_t(run) * px;
    Count -= run;
  }
  return int32_t(d - Dest);
}
