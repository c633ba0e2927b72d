// Temporary stubs: the converters are being written.
#include "imaging/colorconv.h"

void ByteSwapWords(void*, int32_t) {}
void ByteSwapLongs(void*, int32_t) {}
uint32_t ByteSwapLong(uint32_t v) { return __builtin_bswap32(v); }
void Narrow16To8(const void*, void*, uint8_t, int32_t) {}
void RgbToBgr(const void*, void*, uint8_t, int32_t) {}
void RgbaToBgra(const void*, void*, uint8_t, int32_t) {}
void CmykToBgr(const void*, void*, uint8_t, int32_t) {}
void LabToBgr(const void*, void*, uint8_t, int32_t) {}
void PlanarRgbToBgr(const void*, const void*, const void*, void*, uint8_t, int32_t) {}
void PlanarCmykToBgr(const void*, const void*, const void*, const void*, void*, uint8_t, int32_t) {}
void PlanarLabToBgr(const void*, const void*, const void*, void*, uint8_t, int32_t) {}
void UndoPredictorGray(uint8_t*, int32_t) {}
void UndoPredictorRgb(uint8_t*, int32_t) {}
void UndoPredictorRgba(uint8_t*, int32_t) {}
