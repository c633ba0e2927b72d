#pragma once
// Stream decoders: TIFF and GIF LZW, PackBits, PCX, SGI, Dr. Halo CUT and Wavefront
// RLA run-length codes, and the Targa run-length packets.
//
// Bounds, whatever the input:
// - SourceEnd is one past the last packed byte the caller holds; no decoder reads
//   at or beyond it. Decoders bounded by PackedSize read min(PackedSize, SourceEnd -
//   Source) bytes. A negative size, or SourceEnd before Source, means no data.
// - No decoder writes at or beyond Dest + UnpackedSize (nothing when it is 0 or
//   less). A run, literal stretch or LZW string that crosses the end is cut there and
//   its rest dropped. Bytes of Dest that no data reached keep what the caller put in.
// - Every loop consumes input on each pass, so none can spin without progress.
// (Each decoder's own header comment below says what it does on reaching an end.)
#include <cstddef>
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
//
// Strings are not unwound through a prefix chain: every table entry is a string
// that was already written to Dest during the same call (a root code's byte lies
// in a fixed table), so an entry records where it lies and how long it is, and
// expanding a code is one copy from earlier output. Entries above the root codes
// are trusted only once written after the latest clear code of the current call
// (the others have length 0); a code naming any other entry is an invalid opcode.
// Hence no string can be longer than the table, no entry can refer to itself, and
// nothing left by an earlier call is ever read.
struct TLZWState {
  uint32_t CodeSize = 0;              // current code width in bits
  uint32_t CodeMask = 0;              // (1 shl CodeSize) - 1
  uint32_t FreeCode = 0;              // next table slot to fill; 4096 once the table is full
  const uint8_t* Strings[4096] = {};  // where each entry's bytes lie
  uint16_t Length[4096] = {};
  uint8_t* Target = nullptr;  // next byte of Dest to write
  uint16_t ClearCode = 0;
  uint16_t EOICode = 0;
};

// TIFF LZW: codes most significant bit first, 9 to 12 bits, the width growing one
// code early (when FreeCode reaches 511, 1023, 2047). Stops at the end-of-information
// code, when the input is used up (leftover bits dropped), or before expanding a code
// once UnpackedSize bytes are written. A code above FreeCode, or a first code (of the
// stream or after a clear) that is not a root code, raises "TIF LZW: invalid opcode.";
// what was written before stays.
class TTIFFLZW : public TDecoder, protected TLZWState {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// TIFF LZW as written before TIFF 6.0 (streams that begin 0x00 0x01): codes least
// significant bit first, 9 to 12 bits, the width growing when FreeCode reaches 512,
// 1024, 2048. Stops, and fails, as TTIFFLZW does, with the same message.
class TTIFFOldLZW : public TDecoder, protected TLZWState {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// GIF LZW: codes least significant bit first, InitialCodeSize + 1 to 12 bits. Once
// the table holds its 4096 entries nothing is added until the next clear code (the
// deferred clear of GIF encoders). Stops as TTIFFLZW does; faults raise "GIF LZW:
// invalid opcode.", and so does an InitialCodeSize above 11, before anything is
// written.
class TGIFLZW : public TDecoder, protected TLZWState {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
  uint8_t InitialCodeSize = 0;
};

// PackBits: reads the PackedSize bytes (bounded by SourceEnd); stops early once the
// output is full. A packet cut by the end of the input writes what it holds.
class TPackbitsRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// PCX: runs until UnpackedSize bytes are written or SourceEnd is reached; PackedSize
// is not used. A run whose value byte lies at SourceEnd writes nothing.
class TPCXRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// PCX data expanded a piece at a time, for a reader that takes the data from its
// stream a block at a time and converts rows as they come. The expansion is made
// of the bytes TPCXRLE gives when it decodes all of the data at once into zeroed
// memory: a run that crosses the end of a piece goes on in the next one, and once
// the last data is used up the bytes are 0.
class TPCXExpander {
public:
  // The next bytes of the data; Last when no more follow. The bytes of the block
  // before that Unused() counts must come first in the next one.
  void Feed(const uint8_t* Source, const uint8_t* SourceEnd, bool Last) {
    FSource = Source;
    FEnd = SourceEnd > Source ? SourceEnd : Source;
    FLast = Last;
  }
  // Writes the next bytes of the expansion into Dest: Count of them once the last
  // data is fed, else as many as the data fed gives (at most Count); returns how
  // many. Every pass consumes input or ends the piece.
  size_t Next(uint8_t* Dest, size_t Count);
  // Bytes at the end of the data fed that are not used yet: a run byte whose value
  // is in the next block.
  size_t Unused() const { return size_t(FEnd - FSource); }

private:
  const uint8_t* FSource = nullptr;
  const uint8_t* FEnd = nullptr;
  bool FLast = true;
  size_t FRunLeft = 0;  // bytes of the last run that the last piece had no room for
  uint8_t FRunValue = 0;
};

// SGI: runs until a zero count, the output is full, or SourceEnd; PackedSize is not
// used. SampleSize 1 reads 8-bit samples, any other value big-endian 16-bit samples
// of which the high byte is written, or with Wide the whole sample, big-endian
// (UnpackedSize then counts two bytes a sample; an odd last byte stays as it was).
class TSGIRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
  uint8_t SampleSize = 0;
  bool Wide = false;
};

// The only decoder that moves the caller's Source: on return it points just past
// the row's terminating zero (or at SourceEnd when the data ran out). A row longer
// than UnpackedSize is still read to its zero, so Source finds the next row; only
// its writes are dropped. PackedSize is not used.
class TCUTRLE : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// Wavefront RLA: reads the PackedSize bytes (bounded by SourceEnd); stops early once
// the output is full.
class TRLADecoder : public TDecoder {
public:
  void Decode(const uint8_t*& Source, const uint8_t* SourceEnd, uint8_t* Dest, int32_t PackedSize,
              int32_t UnpackedSize) override;
  void Encode(const uint8_t*&, uint8_t*, int32_t&) override {}
};

// Expands Targa packets into Dest until UnpackedSize bytes are written; returns the
// packed bytes consumed. Reads nothing at or beyond SourceEnd. A packet crossing the
// end of Dest is consumed whole and its rest dropped; input ending inside a packet
// stops the expansion there, and the bytes up to SourceEnd count as consumed. A
// BitsPerPixel other than 8, 15, 16, 24 or 32 writes nothing and returns 0.
int32_t DecodeTargaRLE(const uint8_t* Source, const uint8_t* SourceEnd, uint8_t* Dest, uint32_t UnpackedSize,
                       int32_t BitsPerPixel);
// Packs Count pixels of PixelSize bytes; returns the bytes written (at most
// 2 x Count x PixelSize). A Count of 0 or less, or a PixelSize outside 1 to 4,
// writes nothing and returns 0.
int32_t EncodeTargaRLE(const uint8_t* Source, uint8_t* Dest, int32_t Count, int32_t PixelSize);
