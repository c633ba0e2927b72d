#pragma once
// JPEG pictures through libjpeg. Loading reads the header; copying into a bitmap
// decodes: accurate integer transform, fancy upsampling, block smoothing; colour
// files to 24 bits (B, G, R), greyscale files to 8 bits under a 256-level grey palette.
#include <cstdint>
#include <vector>

#include "platform/graphics.h"

class TJPEGImage : public TGraphic {
  CORVANE_DECLARE_GRAPHIC(TJPEGImage)
public:
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  bool Empty() const override { return FData.empty(); }
  // EInvalidGraphic "Erreur JPEG #%d" (libjpeg's message code) on a bad header.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  void Assign(const TGraphic& Source) override;
  // Decodes into a TBitmap; "Erreur JPEG #%d" when the data is rejected.
  bool AssignTo(TGraphic& Dest) const override;
  // Decodes straight into Dest (its format and size set first, then each row),
  // telling the rows through Dest's OnProgress as they are done. A failure
  // leaves Dest partly decoded, the rows not reached undefined: for a bitmap
  // that is dropped then.
  void DecodeInto(TBitmap& Dest) const;
  bool Grayscale() const { return FGrayscale; }

private:
  std::vector<uint8_t> FData;
  int FWidth = 0;
  int FHeight = 0;
  bool FGrayscale = false;
};

// Whether a libjpeg warning (its JWRN_ message code) means pixels are missing or
// made up rather than decoded in full: the one list, for every libjpeg decoder.
bool JpegWarningLosesData(int MessageCode);

// Adds the "jpeg" and "jpg" rows to the format list.
void JPEGInitialization();
