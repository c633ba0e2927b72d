#pragma once
// Pixel values as colours, and rows of pixels split into red, green and blue planes:
// the one implementation behind the canvas (what the window shows) and the export
// (what the files hold), so both read the same bytes.
#include <cstdint>

#include "platform/gdi.h"

// 5- and 6-bit channels widen to 8 bits by bit replication (the top bits repeated
// below), so 0 reads 0 and the largest value reads 255.
constexpr uint8_t Widen5(unsigned C) { return uint8_t((C << 3) | (C >> 2)); }
constexpr uint8_t Widen6(unsigned C) { return uint8_t((C << 2) | (C >> 4)); }

// Colours of a 16-bit pixel value: 5-5-5 (the top bit unused) and 5-6-5, red in the
// high bits.
constexpr TColor Color555(unsigned V) {
  return RGBColor(Widen5((V >> 10) & 31), Widen5((V >> 5) & 31), Widen5(V & 31));
}
constexpr TColor Color565(unsigned V) {
  return RGBColor(Widen5((V >> 11) & 31), Widen6((V >> 5) & 63), Widen5(V & 31));
}

// Colour of palette index Index in a picture of Bits bits per pixel: the palette's
// entry, black past its end; without a palette, black and white for 1 bit, the 16
// system colours for 4, the grey of the index for 8.
TColor IndexColor(const TPalette* Palette, int Bits, int Index);
// The table SplitIndexed reads: IndexColor of each index of Bits bits, black above.
void BuildColorTable(const TPalette* Palette, int Bits, TColor (&Table)[256]);

// The fastest code the processor runs, or the plain loops, which the vector code
// matches byte for byte.
enum class TRowCode { Fastest, Plain };

// The splits: Count pixels from Row into R, G and B, none of which overlaps Row.
// Pixels of 3 or 4 bytes, blue, green, red first.
void SplitBgr24(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code = TRowCode::Fastest);
void SplitBgr32(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code = TRowCode::Fastest);
// 16-bit little-endian pixels, as Color555 and Color565 read them.
void Split555(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code = TRowCode::Fastest);
void Split565(const uint8_t* Row, int Count, uint8_t* R, uint8_t* G, uint8_t* B, TRowCode Code = TRowCode::Fastest);
// Palette indices of Bits (1, 4 or 8) bits, from column X of Row on, through Table.
void SplitIndexed(int Bits, const TColor* Table, const uint8_t* Row, int X, int Count, uint8_t* R, uint8_t* G,
                  uint8_t* B, TRowCode Code = TRowCode::Fastest);
