#pragma once
// The memory behind bitmaps' pixels: large buffers on huge pages, and the last large
// buffer freed kept for the next picture that fits it.
#include <cstdint>

// Size bytes (Size > 0), not cleared; null when the system has none. Capacity gets
// the bytes the buffer really holds, which FreePixels needs back.
uint8_t* AllocPixels(int64_t Size, int64_t& Capacity);
// Gives back a buffer of AllocPixels; null is allowed.
void FreePixels(uint8_t* Bits, int64_t Capacity);
