#pragma once
// Small pieces several picture readers share: numbers from header bytes and the
// palettes they build the same way. What is particular to a format stays in its reader.
#include <cstdint>

#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/gdi.h"
#include "platform/pixelmemory.h"
#include "platform/streams.h"

// The palette of 256 greys: entry i is (i, i, i).
inline void SetGreyRamp(TLogPalette& Log) {
  Log.palNumEntries = 256;
  for (int i = 0; i < 256; ++i) Log.palPalEntry[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
}

// Count entries (at most 256) from red, green, blue byte triples.
inline void SetRGBEntries(TLogPalette& Log, const uint8_t* Rgb, int Count) {
  Log.palNumEntries = static_cast<uint16_t>(Count);
  for (int i = 0; i < Count; ++i) Log.palPalEntry[i] = {Rgb[3 * i], Rgb[3 * i + 1], Rgb[3 * i + 2], 0};
}

// Reads Count bytes that the stream must hold (EReadError when it holds fewer);
// nothing is allocated for more.
inline TLargeBuffer ReadLargeBlock(TStream& Stream, uint64_t Count) {
  if (Count > uint64_t(Stream.Remaining())) throw EReadError();
  TLargeBuffer data{int64_t(Count)};
  Stream.ReadBuffer(data.data(), int64_t(Count));
  return data;
}
