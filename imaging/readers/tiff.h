#pragma once
// TIFF reader: the first image of a TIFF or BigTIFF file, from its strips or tiles,
// contiguous or in separate planes; uncompressed, LZW (both bit orders), PackBits,
// Deflate, ZSTD or JPEG, with or without horizontal differencing; grey and palette
// of 1 to 16 bits, RGB and RGBA of 1 to 16 bits, CMYK, CIE L*a*b*, YCbCr through
// JPEG. The pieces are decoded on several threads, each into its own part of the
// bitmap; the result does not depend on their number.
#include <cstdint>

#include "platform/graphics.h"

class TTIFFGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TTIFFGraphic)
public:
  TTIFFGraphic();
  ~TTIFFGraphic() override;
  // Saving is TBitmap's: a Windows bitmap of the decoded pixels.
  void LoadFromStream(TStream& Stream) override;

  // The threads a load of this graphic uses, whatever the picture's size (0: as
  // many as its work deserves, up to WorkerThreads() and the usable cores).
  // CORVANE_THREADS is read once per process; this lets a test compare counts.
  void SetThreadLimit(int Threads) { FThreadLimit = Threads; }

private:
  int WhiteIndex() const;
  void FillRowsFrom(int Row);
  void FillWhite(uint64_t X, uint64_t Y, uint64_t Cols, uint64_t Rows);

  int FThreadLimit = 0;
};
