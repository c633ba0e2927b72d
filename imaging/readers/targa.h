#pragma once
// Truevision Targa: uncompressed and run-length images, colour-mapped, true colour
// or grey; the writer saves run-length Targa files.
#include <string>

#include "platform/graphics.h"

class TTargaGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TTargaGraphic)
public:
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;

  // The identification field of the last file read; written back on save.
  std::string ImageID;
};
