#pragma once
// Dr. Halo CUT pictures: 8-bit indices, run-length coded per row, coloured by the
// Dr. Halo palette file of the same name with the extension ".pal".
#include <string>

#include "platform/graphics.h"

class TCUTGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TCUTGraphic)
public:
  // Notes the palette file beside FileName, then loads the file.
  void LoadFromFile(const std::string& FileName) override;
  // Reads the picture from the stream's position to its end, coloured by the palette
  // of the last file name given (greys when there is none).
  void LoadFromStream(TStream& Stream) override;
  // Builds the bitmap's palette from PaletteFileName, or 256 greys.
  void LoadPalette();

  std::string PaletteFileName;
};
