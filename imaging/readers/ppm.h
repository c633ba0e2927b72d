#pragma once
// Netpbm portable bitmaps, greymaps and pixmaps, plain (P1-P3) and raw (P4-P6).
#include <cstdint>
#include <string>

#include "platform/graphics.h"

class TPPMGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPPMGraphic)
public:
  // Samples are scaled to 0..255 from the header's maximum: v * 255 / max rounded
  // to nearest in integer arithmetic (a maximum of 255 keeps values as they are);
  // plain values above the maximum saturate at 255. A maximum above 255 means
  // two-byte big-endian samples in the raw forms.
  void LoadFromStream(TStream& Stream) override;

private:
  static constexpr int32_t BufferSize = 4096;

  void BuildPalette(bool Monochrome);
  uint8_t NextByte();
  uint8_t PeekByte() const;
  // The next header number; comments ("#" to the end of the line) are skipped.
  uint64_t ParseDecimal();
  std::string ReadLineText();
  // Count bytes of raw data: what the read-ahead buffer holds, then the stream.
  void TakeBytes(uint8_t* Dest, int64_t Count);
  // Bytes not yet consumed: the buffer's rest and the stream's rest.
  int64_t BytesLeft();
  bool AtEnd();

  // Deep, when given, receives the samples as stored.
  void ReadPlain(int Magic, int Width, int Height, const uint8_t* Scale, uint32_t MaxValue, TDeepSamples* Deep);
  void ReadRaw(int Magic, int Width, int Height, const uint8_t* Scale, uint32_t MaxValue, TDeepSamples* Deep);

  TStream* SourceStream = nullptr;
  uint8_t InputBuffer[BufferSize] = {};
  int32_t InputPosition = BufferSize;  // BufferSize: used up
  int32_t InputCount = BufferSize;     // valid bytes in InputBuffer
};
