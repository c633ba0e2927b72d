#pragma once
// Windows metafiles (placeable and plain WMF, EMF): validated, sized in pixels at
// 96 per inch, kept as bytes and saved back unchanged. Not a bitmap.
#include <cstdint>
#include <vector>

#include "platform/graphics.h"

class TMetafile : public TGraphic {
  CORVANE_DECLARE_GRAPHIC(TMetafile)
public:
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  bool Empty() const override { return FData.empty(); }
  // EInvalidGraphic "MetaFichier incorrect" for a bad header.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  void Assign(const TGraphic& Source) override;
  bool Enhanced() const { return FEnhanced; }
  const std::vector<uint8_t>& Data() const { return FData; }

private:
  std::vector<uint8_t> FData;
  int FWidth = 0;
  int FHeight = 0;
  bool FEnhanced = false;
};
