#pragma once
// Byte-order and colour helpers: turn the sample layouts of file formats into the
// bitmap's blue, green, red (and alpha) bytes, one row per call.
// Counts are numbers of samples; a Count of 0 or less does nothing.
#include <cstdint>

#include "platform/gdi.h"  // MulDiv

void ByteSwapWords(void* Data, int32_t Count);
void ByteSwapLongs(void* Data, int32_t Count);
uint32_t ByteSwapLong(uint32_t Value);

// The one signature of the interleaved converters.
using TRowConverter = void (*)(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);

void Narrow16To8(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
void RgbToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
void RgbaToBgra(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
void CmykToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);
void LabToBgr(const void* Source, void* Dest, uint8_t BitsPerSample, int32_t Count);

void PlanarRgbToBgr(const void* R, const void* G, const void* B, void* Dest, uint8_t BitsPerSample, int32_t Count);
void PlanarCmykToBgr(const void* C, const void* M, const void* Y, const void* K, void* Dest, uint8_t BitsPerSample,
                     int32_t Count);
void PlanarLabToBgr(const void* L, const void* A, const void* B, void* Dest, uint8_t BitsPerSample, int32_t Count);

// TIFF horizontal differencing on 8-bit samples; Count = pixels in the row minus 1.
void UndoPredictorGray(uint8_t* Row, int32_t Count);
void UndoPredictorRgb(uint8_t* Row, int32_t Count);
void UndoPredictorRgba(uint8_t* Row, int32_t Count);
