#pragma once
// Photoshop files: the flattened composite image, raw or PackBits rows. Packed
// rows, found by their byte counts, and the planes of raw ones are decoded on
// several threads, each band of rows into its own rows of the bitmap.
#include <cstdint>

#include "platform/graphics.h"

class TPSDGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TPSDGraphic)
public:
  void LoadFromStream(TStream& Stream) override;

  // The most threads a load of this graphic uses (0: as many as WorkerThreads()).
  // CORVANE_THREADS is read once per process; this lets a test compare counts.
  void SetThreadLimit(int Threads) { FThreadLimit = Threads; }

  // Colour mode data of an indexed file: 256 reds, 256 greens, 256 blues.
  uint8_t IndexedPalette[768] = {};

private:
  void BuildPalette(uint8_t BitsPerSample, int ColourMode);

  int FThreadLimit = 0;
};
