// The TIFF and GIF LZW decoders. Both share one loop; they differ in bit order, in
// the clear code and first width, in when the width grows and in their message.
#include <cstring>

#include "imaging/decoders.h"
#include "platform/exceptions.h"

namespace {

constexpr uint32_t NoCode = 4096;  // OldCode right after a clear
constexpr uint32_t TableSize = 4096;

// Bytes min(PackedSize, SourceEnd - Source), never negative.
const uint8_t* InputEnd(const uint8_t* Source, const uint8_t* SourceEnd, int32_t PackedSize) {
  if (PackedSize <= 0 || SourceEnd <= Source) return Source;
  if (SourceEnd - Source < PackedSize) return SourceEnd;
  return Source + PackedSize;
}

// Codes packed most significant bit first (TIFF). The buffer holds Bits valid bits
// at its top; the bits below them, when any, are already the stream's next bits.
struct MsbFirst {
  static void Refill(uint64_t& Buf, uint32_t& Bits, const uint8_t*& P, const uint8_t* End) {
    if (End - P >= 8) {
      uint64_t v;
      std::memcpy(&v, P, 8);
      Buf |= __builtin_bswap64(v) >> Bits;
      P += (63 - Bits) >> 3;
      Bits |= 56;
    } else {
      while (Bits <= 56 && P < End) {
        Buf |= uint64_t(*P++) << (56 - Bits);
        Bits += 8;
      }
    }
  }
  static uint32_t Take(uint64_t& Buf, uint32_t& Bits, uint32_t Size) {
    uint32_t code = uint32_t(Buf >> (64 - Size));
    Buf <<= Size;
    Bits -= Size;
    return code;
  }
};

// Codes packed least significant bit first (GIF).
struct LsbFirst {
  static void Refill(uint64_t& Buf, uint32_t& Bits, const uint8_t*& P, const uint8_t* End) {
    if (End - P >= 8) {
      uint64_t v;
      std::memcpy(&v, P, 8);
      Buf |= v << Bits;
      P += (63 - Bits) >> 3;
      Bits |= 56;
    } else {
      while (Bits <= 56 && P < End) {
        Buf |= uint64_t(*P++) << Bits;
        Bits += 8;
      }
    }
  }
  static uint32_t Take(uint64_t& Buf, uint32_t& Bits, uint32_t Size) {
    uint32_t code = uint32_t(Buf) & ((1u << Size) - 1);
    Buf >>= Size;
    Bits -= Size;
    return code;
  }
};

// Copies Len bytes that lie wholly before To, touching nothing else.
inline void CopyBack(uint8_t* To, const uint8_t* From, uint32_t Len) {
  if (Len >= 8) {
    if (Len > 16) {
      std::memcpy(To, From, Len);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, From, 8);
    std::memcpy(&b, From + Len - 8, 8);
    std::memcpy(To, &a, 8);
    std::memcpy(To + Len - 8, &b, 8);
  } else if (Len >= 4) {
    uint32_t a, b;
    std::memcpy(&a, From, 4);
    std::memcpy(&b, From + Len - 4, 4);
    std::memcpy(To, &a, 4);
    std::memcpy(To + Len - 4, &b, 4);
  } else {
    To[0] = From[0];
    if (Len > 1) {
      To[1] = From[1];
      if (Len > 2) To[2] = From[2];
    }
  }
}

// One LZW decode. Early is 1 when the width grows one code early (TIFF).
template <class BitOrder, uint32_t Early>
void RunLZW(TLZWState& S, const uint8_t* Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
            int32_t UnpackedSize, uint32_t FirstSize, const char* Message) {
  const uint8_t* p = Source;
  const uint8_t* const inEnd = InputEnd(Source, SourceEnd, PackedSize);
  uint8_t* const outEnd = Dest + (UnpackedSize > 0 ? UnpackedSize : 0);
  const uint32_t clear = S.ClearCode, eoi = S.EOICode;

  uint32_t size = FirstSize, mask = (1u << FirstSize) - 1, freeCode = clear + 2;
  uint32_t oldCode = NoCode, prevStart = 0, prevLen = 0;
  uint8_t* t = Dest;
  uint64_t buf = 0;
  uint32_t bits = 0;

  auto save = [&] {
    S.CodeSize = size;
    S.CodeMask = mask;
    S.FreeCode = freeCode;
    S.OldCode = oldCode;
    S.Target = t;
    if (oldCode != NoCode) S.FirstChar = Dest[prevStart];
  };

  for (;;) {
    if (bits < size) {
      BitOrder::Refill(buf, bits, p, inEnd);
      if (bits < size) break;  // input used up; leftover bits dropped
    }
    const uint32_t code = BitOrder::Take(buf, bits, size);
    if (code == eoi) break;
    if (t >= outEnd) break;
    if (code == clear) {
      size = FirstSize;
      mask = (1u << FirstSize) - 1;
      freeCode = clear + 2;
      oldCode = NoCode;
      continue;
    }
    const uint32_t room = uint32_t(outEnd - t);
    const uint32_t here = uint32_t(t - Dest);
    uint32_t len;
    if (code < clear) {
      *t = uint8_t(code);
      len = 1;
    } else if (oldCode == NoCode || code > freeCode) {
      // Not in the table: beyond its end, or no previous string to build on.
      save();
      throw Exception(Message);
    } else if (code < freeCode) {
      len = S.Length[code];
      CopyBack(t, Dest + S.Start[code], len < room ? len : room);
    } else {
      // The string being defined: the previous one and its own first byte.
      len = prevLen + 1;
      const uint8_t* from = Dest + prevStart;
      const uint32_t n = len < room ? len : room;
      CopyBack(t, from, n < prevLen ? n : prevLen);
      if (n == len) t[prevLen] = from[0];
    }
    if (oldCode != NoCode && freeCode < TableSize) {
      S.Start[freeCode] = prevStart;
      S.Length[freeCode] = uint16_t(prevLen + 1);
      ++freeCode;
      if (freeCode + Early == mask + 1 && size < 12) {
        ++size;
        mask = (1u << size) - 1;
      }
    }
    oldCode = code;
    prevStart = here;
    prevLen = len;
    t += len < room ? len : room;
  }
  save();
}

}  // namespace

void TTIFFLZW::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                      int32_t UnpackedSize) {
  ClearCode = 256;
  EOICode = 257;
  RunLZW<MsbFirst, 1>(*this, Source, SourceEnd, Dest, PackedSize, UnpackedSize, 9, "TIF LZW: invalid opcode.");
}

void TGIFLZW::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                     int32_t UnpackedSize) {
  const uint32_t m = InitialCodeSize;
  // Eleven is the most that leaves room in a 12-bit table for the clear and end codes.
  if (m > 11) throw Exception("GIF LZW: invalid opcode.");
  ClearCode = uint16_t(1u << m);
  EOICode = uint16_t(ClearCode + 1);
  RunLZW<LsbFirst, 0>(*this, Source, SourceEnd, Dest, PackedSize, UnpackedSize, m + 1, "GIF LZW: invalid opcode.");
}
