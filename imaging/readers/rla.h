#pragma once
// Wavefront RLA pictures: three or four colour channels and optional matte,
// run-length coded per channel and row, as a 24-bit or 32-bit bitmap.
#include <cstdint>

#include "platform/graphics.h"

class TRLAGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TRLAGraphic)
public:
  static constexpr int HeaderSize = 740;

  // Decodes the picture that begins at the stream's position; row offsets are
  // taken from there.
  void LoadFromStream(TStream& Stream) override;
  // Puts the numeric fields of a file header (HeaderSize bytes, big-endian) into
  // machine order, in place.
  static void ConvertHeaderByteOrder(uint8_t* Header);
};
