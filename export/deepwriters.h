#pragma once
// The writers of values as they are (export --depth 16): BSQ bands of two bytes a
// sample and CSV and TAB tables of the file's own values, signed ones with their
// sign. Names, layout and the 150 x 150 crop are those of the 8-bit writers.
#include <cstdint>
#include <memory>
#include <string>

#include "export/exporter.h"

// The 16-bit samples the deep writers read: the file's own when the load kept
// them, else the picture's 8-bit samples widened (the same values).
class TDeepSource {
public:
  // Samples are read when given and of the bitmap's size.
  TDeepSource(const TBitmap& Bitmap, const TDeepSamples* Samples);
  int Width() const { return FPixels.Width(); }
  int Height() const { return FPixels.Height(); }
  bool Signed() const { return FSamples && FSamples->Signed(); }
  // The ENVI data type of the values: 2 signed, 12 unsigned.
  int EnviDataType() const;

  // The longest run Values gives at once, and the room it may use.
  static constexpr int kRun = 1 << 15;
  struct TScratch {
    uint16_t Values[kRun];
    uint8_t Bytes[3 * kRun];
  };
  // Count values (at most kRun) of row Y from column X of Channel (0 red, 1
  // green, 2 blue; a grey picture gives its grey for each): in the samples
  // themselves or in Scratch. Signed values are two's complement.
  const uint16_t* Values(int Channel, int Y, int X, int Count, TScratch& Scratch) const;

private:
  TPixelSource FPixels;
  const TDeepSamples* FSamples = nullptr;
};

// Three band files of two bytes a sample, little-endian, then the ".DES"
// description. The bands are written side by side and named red, green, blue once
// all three are complete; a failure in any of them leaves none of them.
void ecritbsq16(const TDeepSource& Source, const std::string& BaseName);
// The top-left 150 x 150 values as three tables of decimal numbers.
void ecrittexte16(const TDeepSource& Source, const std::string& BaseName, char Separator,
                  const TChannelSuffixes& Suffixes);
