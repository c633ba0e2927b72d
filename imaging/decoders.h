#pragma once
// Stream decoders: TIFF and GIF LZW, PackBits, PCX, SGI, Dr. Halo CUT and Wavefront
// RLA run-length codes, and the Targa run-length packets.
//
// Bounds, whatever the input:
// - SourceEnd is one past the last packed byte the caller holds; no decoder reads
//   at or beyond it. Decoders bounded by PackedSize read min(PackedSize, SourceEnd -
//   Source) bytes.
// - No decoder writes at or beyond Dest + UnpackedSize. A run, literal stretch or
//   LZW string that crosses the end is cut there.
// (Each decoder's own header comment below says what it does on reaching an end.)
#include <cstdint>

class TDecoder {
public:
  virtual ~TDecoder() = default;
  virtual void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
                      int32_t UnpackedSize) = 0;
  // No decoder of this system encodes; nothing calls it.
  virtual void Encode(const uint8_t*& Source, uint8_t* Dest, int32_t& Count) = 0;
};

// State shared by the two LZW decoders; laid out inside the object so decoding
// allocates nothing per code.
struct TLZWState {
  uint32_t CodeSize = 0;
  uint32_t CodeMask = 0;
  uint32_t FreeCode = 0;
  uint32_t OldCode = 0;
  uint32_t Prefix[4096] = {};
  uint8_t Suffix[4096] = {};
  uint8_t Stack[4096] = {};
  uint8_t* StackPointer = nullptr;
  uint8_t* Target = nullptr;
  uint8_t FirstChar = 0;
  uint16_t ClearCode = 0;
  uint16_t EOICode = 0;
};

class TTIFFLZW : public TDecoder, protected TLZWState {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

class TGIFLZW : public TDecoder, protected TLZWState {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
  uint8_t InitialCodeSize = 0;
};

class TPackbitsRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

class TPCXRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

class TSGIRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
  uint8_t SampleSize = 0;
};

// The only decoder that moves the caller's Source: on return it points just past
// the row's terminating zero (or at SourceEnd when the data ran out).
class TCUTRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

class TRLADecoder : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// Expands Targa packets into Dest until UnpackedSize bytes are written; returns the
// packed bytes consumed. Reads nothing at or beyond SourceEnd.
int32_t DecodeTargaRLE(const uint8_t* Source, const uint8_t* SourceEnd, uint8_t* Dest, uint32_t UnpackedSize,
                       int32_t BitsPerPixel);
// Packs Count pixels of PixelSize bytes; returns the bytes written (at most
// 2 x Count x PixelSize).
int32_t EncodeTargaRLE(const uint8_t* Source, uint8_t* Dest, int32_t Count, int32_t PixelSize);
