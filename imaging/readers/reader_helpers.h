#pragma once
// Small pieces several picture readers share: numbers from header bytes and the
// palettes they build the same way. What is particular to a format stays in its reader.
#include <cstdint>

#include "platform/gdi.h"

// Unsigned integers stored at P, least or most significant byte first.
inline uint16_t GetU16LE(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
inline uint16_t GetU16BE(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }
inline uint32_t GetU32BE(const uint8_t* P) {
  return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
}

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
