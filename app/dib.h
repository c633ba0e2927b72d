#pragma once
// DIBs held inside other files (metafile records, icon entries): a header with
// its colours, then the bits, decoded by our bitmap codec.
#include <cstddef>
#include <cstdint>

class TBitmap;

// False (Bitmap untouched) when the codec refuses the DIB.
bool LoadDib(TBitmap& Bitmap, const uint8_t* Info, size_t InfoSize, const uint8_t* Bits, size_t BitsSize);
