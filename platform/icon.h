#pragma once
// Windows icon files: validated, sized from the first directory entry, kept as
// bytes and saved back unchanged. Not a bitmap.
#include <cstdint>
#include <vector>

#include "platform/graphics.h"

class TIcon : public TGraphic {
  CORVANE_DECLARE_GRAPHIC(TIcon)
public:
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  bool Empty() const override { return FData.empty(); }
  // EInvalidGraphic "Image icône incorrecte" for a bad directory or entry.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  void Assign(const TGraphic& Source) override;
  // Decodes the first image into Dest (with the mask applied to white) when it is a DIB.
  bool AssignTo(TGraphic& Dest) const override;
  // The first image as the window draws it, laid over white, as a 24-bit bitmap:
  // a DIB entry through the bitmap codec, its pixels hidden by the AND mask, or
  // blended by their alpha when a 32-bit entry has any; a PNG entry through the
  // reader the format list holds for "png" (none: not drawn), blended by its
  // alpha or a palette PNG's transparency chunk (a grey PNG's alpha, which that
  // reader drops, is not seen). Entries the
  // window's own decoding refuses (core headers, bit fields, 16 bits, more than
  // 1024 pixels wide) as AssignTo gives them. False when there is no image.
  bool DrawnImage(TBitmap& Dest) const;
  const std::vector<uint8_t>& Data() const { return FData; }

private:
  std::vector<uint8_t> FData;
  int FWidth = 0;
  int FHeight = 0;
};
