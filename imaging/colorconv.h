#pragma once
// Byte-order and colour helpers: turn the sample layouts of file formats into the
// bitmap's blue, green, red (and alpha) bytes, one row per call.
//
// Counts are numbers of samples, not bytes or pixels (a row of W RGB pixels is
// Count = 3 x W whatever the sample width); a converter handles Count div 3 (or div
// 4 for four-channel layouts) pixels and ignores leftover samples. A Count of 0 or
// less does nothing. 16-bit samples are machine-order (little-endian) words and
// give their high byte. Converters that take 8- and 16-bit samples write nothing
// for any other BitsPerSample. Source and Dest never overlap.
#include <cstdint>

#include "platform/gdi.h"  // MulDiv

void ByteSwapWords(void* Data, int32_t Count);
void ByteSwapLongs(void* Data, int32_t Count);
uint32_t ByteSwapLong(uint32_t Value);

// The one signature of the interleaved converters.
using TRowConverter = void (*)(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);

// 16-bit words to their high bytes, Count samples; BitsPerSample is not looked at.
void Narrow16To8(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
void RgbToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
// Alpha is copied, never applied to the colour.
void RgbaToBgra(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
// Samples as stored (0 = no ink), K fourth; each colour is
// 255 - (X - MulDiv(X, K, max) + K), 16-bit sums shifted down 8, clamped to 0..255.
void CmykToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
// 8-bit L (0..255 for 0..100) and signed a, b; BitsPerSample is not looked at.
// L*a*b* relative to the D50 white to sRGB, as colour management converts it:
// XYZ, the Bradford-adapted D50 matrix, clamped to 0..1, the sRGB curve, x 255,
// rounded half to even.
void LabToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);

// One buffer per channel: pixel i takes element i of each plane.
void PlanarRgbToBgr(const void* R, const void* G, const void* B, void* Dest, uint8_t BitsPerSample, int32_t Count);
void PlanarCmykToBgr(const void* C, const void* M, const void* Y, const void* K, void* Dest, uint8_t BitsPerSample,
                     int32_t Count);
void PlanarLabToBgr(const void* L, const void* A, const void* B, void* Dest, uint8_t BitsPerSample, int32_t Count);

// TIFF horizontal differencing on 8-bit samples; Count = pixels in the row minus 1.
// Sums run left to right, each on the byte already updated.
void UndoPredictorGray(uint8_t* Row, int32_t Count);
void UndoPredictorRgb(uint8_t* Row, int32_t Count);
void UndoPredictorRgba(uint8_t* Row, int32_t Count);
