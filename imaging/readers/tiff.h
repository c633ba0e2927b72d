#pragma once
// TIFF reader: the first image of a file, from its strips, uncompressed, LZW or
// PackBits, with or without horizontal differencing; grey, palette, RGB, RGBA,
// CMYK and CIE L*a*b* images.
#include <cstdint>
#include <vector>

#include "platform/graphics.h"

class TTIFFGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TTIFFGraphic)
public:
  TTIFFGraphic();
  ~TTIFFGraphic() override;
  // Saving is TBitmap's: a Windows bitmap of the decoded pixels.
  void LoadFromStream(TStream& Stream) override;

  // The 12-byte entry of an image file directory. Tag, Type and Count are in
  // machine order; Value keeps the field's four bytes as stored, since what they
  // mean depends on Type and Count.
  struct DirectoryEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};
  };

private:
  bool FindTag(uint16_t Tag, size_t& Index) const;
  uint32_t GetTagValue(uint16_t Tag, uint32_t Default) const;
  uint32_t GetTagCount(uint16_t Tag, uint32_t Default) const;
  std::vector<uint32_t> ReadTagArray(TStream& Stream, uint16_t Tag) const;
  void SwapDirectory();
  void BuildPalette(int BitsPerPixel, int Photometric);
  void FillRowsFrom(int Row);

  bool BigEndian() const;
  uint16_t FileU16(const uint8_t* p) const;
  uint32_t FileU32(const uint8_t* p) const;

  uint16_t ByteOrder = 0;
  uint16_t Version = 0;
  uint32_t FirstDirectoryOffset = 0;
  std::vector<DirectoryEntry> Directory;
  int64_t StartPosition = 0;
  uint16_t ColorMap[768] = {};
};
