// The TIFF and GIF LZW decoders. All share one loop; they differ in bit order, in
// the clear code and first width, in when the width grows and in their message.
#include <algorithm>
#include <cstring>

#include "imaging/decoders.h"
#include "platform/exceptions.h"

namespace {

constexpr uint32_t TableSize = 4096;

// The byte of every root code (the low 8 bits of the code), with room for the
// 16-byte block copies below to read past the last one.
struct RootTable {
  uint8_t Bytes[TableSize + 16];
  constexpr RootTable() : Bytes() {
    for (uint32_t i = 0; i < TableSize; ++i) Bytes[i] = uint8_t(i);
  }
};
constexpr RootTable Roots;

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

[[noreturn, gnu::noinline, gnu::cold]] void Fail(const char* Message) { throw Exception(Message); }

inline void Copy16(uint8_t* To, const uint8_t* From) {
  uint64_t a, b;
  std::memcpy(&a, From, 8);
  std::memcpy(&b, From + 8, 8);
  std::memcpy(To, &a, 8);
  std::memcpy(To + 8, &b, 8);
}

// Most strings are copied as one 16-byte block, which may write up to 15 bytes past
// the string's end. Those bytes are rewritten by the strings that follow; for the
// ones no string reaches, the caller's bytes are kept in a small window and put back
// when decoding ends.
class OverrunGuard {
public:
  OverrunGuard(uint8_t* Dest, size_t Size) : dest_(Dest), size_(Size) { Load(0); }
  // One past the last position at which a 16-byte block may be written now.
  size_t Limit() const { return size_ >= 16 ? std::min(base_ + Window - 15, size_ - 15) : 0; }
  // Moves the window to start at At, the end of the real output so far.
  void Rebase(size_t At) {
    const size_t kept = base_ + Window > At ? base_ + Window - At : 0;
    if (kept) std::memmove(saved_, saved_ + (At - base_), kept);
    base_ = At;
    Load(kept);
  }
  // Puts back the caller's bytes from At, the end of the real output, onwards.
  void Restore(size_t At) const {
    const size_t end = std::min(base_ + Window, size_);
    if (At < end) std::memcpy(dest_ + At, saved_ + (At - base_), end - At);
  }

private:
  static constexpr size_t Window = 256;
  void Load(size_t From) {
    const size_t end = std::min(base_ + Window, size_);
    if (base_ + From < end) std::memcpy(saved_ + From, dest_ + base_ + From, end - base_ - From);
  }
  uint8_t* dest_;
  size_t size_;
  size_t base_ = 0;
  uint8_t saved_[Window];
};

enum class Step { Go, Stop, Cleared };

// One LZW decode. Early is 1 when the width grows one code early (TIFF).
template <class BitOrder, uint32_t Early>
void RunLZW(TLZWState& S, const uint8_t* Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
            int32_t UnpackedSize, uint32_t FirstSize, const char* Message) {
  const uint8_t* p = Source;
  const uint8_t* const inEnd = InputEnd(Source, SourceEnd, PackedSize);
  const size_t outSize = UnpackedSize > 0 ? size_t(UnpackedSize) : 0;
  const uint32_t clear = S.ClearCode, eoi = S.EOICode;

  // Length 0 marks the clear and end codes and every slot not yet filled.
  for (uint32_t i = 0; i < clear; ++i) {
    S.Strings[i] = Roots.Bytes + i;
    S.Length[i] = 1;
  }
  std::memset(S.Length + clear, 0, (TableSize - clear) * sizeof(S.Length[0]));
  uint32_t size = FirstSize, freeCode = clear + 2;
  uint32_t widenAt = (1u << size) - Early;

  size_t t = 0;      // bytes written
  size_t prevT = 0;  // where the previous code's string starts
  uint32_t prevLen = 0;
  uint64_t buf = 0;
  uint32_t bits = 0;
  OverrunGuard guard(Dest, outSize);
  size_t fastLimit = guard.Limit();
  const size_t blockEnd = outSize >= 16 ? outSize - 15 : 0;  // 16-byte blocks fit below this

  // Takes copies, not references, so the loop's variables can stay in registers.
  auto finish = [&S, &guard, Dest ](size_t T, uint32_t Size, uint32_t Free) __attribute__((noinline, cold)) {
    guard.Restore(T);
    S.CodeSize = Size;
    S.CodeMask = (1u << Size) - 1;
    S.FreeCode = Free;
    S.Target = Dest + T;
  };

  // Expands one code that follows another.
  auto step = [&](uint32_t code) __attribute__((always_inline))->Step {
    if (t >= outSize) return Step::Stop;  // full: stop before expanding, whatever the code
    uint32_t len = S.Length[code];
    size_t nextT;
    if (len == 0) {
      if (code == eoi) return Step::Stop;
      if (code == clear) {
        std::memset(S.Length + clear + 2, 0, (freeCode - clear - 2) * sizeof(S.Length[0]));
        size = FirstSize;
        widenAt = (1u << size) - Early;
        freeCode = clear + 2;
        return Step::Cleared;
      }
      if (code != freeCode) {
        finish(t, size, freeCode);
        Fail(Message);
      }
      // The string being defined: the previous one and its own first byte.
      len = prevLen + 1;
      const size_t room = outSize - t;
      std::memmove(Dest + t, Dest + prevT, std::min<size_t>(prevLen, room));  // it ends at Dest + t
      if (room > prevLen) Dest[t + prevLen] = Dest[prevT];
      nextT = std::min<size_t>(t + len, outSize);
    } else if (len <= 16 && (t < fastLimit || (t < blockEnd && (guard.Rebase(t), fastLimit = guard.Limit(), true)))) {
      const uint8_t* from = S.Strings[code];
      if (len <= 8) {
        uint64_t a;
        std::memcpy(&a, from, 8);
        std::memcpy(Dest + t, &a, 8);
      } else {
        Copy16(Dest + t, from);
      }
      nextT = t + len;  // the block fitted, so the string does
    } else {
      std::memcpy(Dest + t, S.Strings[code], std::min<size_t>(len, outSize - t));
      nextT = std::min<size_t>(t + len, outSize);
    }
    if (freeCode < TableSize) {
      S.Strings[freeCode] = Dest + prevT;
      S.Length[freeCode] = uint16_t(prevLen + 1);
      if (++freeCode == widenAt && size < 12) {
        ++size;
        widenAt = (1u << size) - Early;
      }
    }
    prevT = t;
    prevLen = len;
    t = nextT;
    return Step::Go;
  };

  bool first = true;  // at the start and after a clear: no previous string
  for (;;) {
    if (first) {
      if (bits < size) {
        BitOrder::Refill(buf, bits, p, inEnd);
        if (bits < size) break;
      }
      const uint32_t code = BitOrder::Take(buf, bits, size);
      if (code == eoi || t >= outSize) break;
      if (code == clear) continue;
      // A code above the roots names an entry that cannot exist yet.
      if (code > clear) {
        finish(t, size, freeCode);
        Fail(Message);
      }
      Dest[t] = uint8_t(code);
      prevT = t;
      prevLen = 1;
      ++t;
      first = false;
      continue;
    }
    Step r;
    if (inEnd - p >= 8) {
      // A full refill leaves at least 56 bits: four codes of at most 12 bits.
      BitOrder::Refill(buf, bits, p, inEnd);
      if ((r = step(BitOrder::Take(buf, bits, size))) == Step::Go &&
          (r = step(BitOrder::Take(buf, bits, size))) == Step::Go &&
          (r = step(BitOrder::Take(buf, bits, size))) == Step::Go &&
          (r = step(BitOrder::Take(buf, bits, size))) == Step::Go)
        continue;
    } else {
      if (bits < size) {
        BitOrder::Refill(buf, bits, p, inEnd);
        if (bits < size) break;  // input used up; leftover bits dropped
      }
      if ((r = step(BitOrder::Take(buf, bits, size))) == Step::Go) continue;
    }
    if (r == Step::Stop) break;
    first = true;
  }
  finish(t, size, freeCode);
}

}  // namespace

void TTIFFLZW::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                      int32_t UnpackedSize) {
  ClearCode = 256;
  EOICode = 257;
  RunLZW<MsbFirst, 1>(*this, Source, SourceEnd, Dest, PackedSize, UnpackedSize, 9, "TIF LZW: invalid opcode.");
}

void TTIFFOldLZW::Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                         int32_t UnpackedSize) {
  ClearCode = 256;
  EOICode = 257;
  RunLZW<LsbFirst, 0>(*this, Source, SourceEnd, Dest, PackedSize, UnpackedSize, 9, "TIF LZW: invalid opcode.");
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
