#pragma once
// What a file holds beyond the 8-bit picture its reader builds: its own samples,
// kept only when the load asks for them (TGraphic::SetKeepSamples), and where the
// file puts the picture on the map.
#include <cstdint>

// How a reader's samples lie in the buffer it hands over.
enum class TSampleOrder {
  Byte,            // one byte a sample
  BigEndian16,     // two bytes a sample, the high byte first
  LittleEndian16,  // two bytes a sample, the low byte first
  Host16,          // uint16_t of this machine
  Host32,          // int32_t of this machine
};

// One plane of 16-bit values per channel (1: grey, 3: red, green, blue), row 0 the
// top row. Unsigned samples of n bits hold 0 to 2^n - 1 as they are, not scaled;
// signed samples hold two's complement values, sign-extended to 16 bits.
class TDeepSamples {
public:
  // Zeroed planes. Maximum is the largest unsigned value kept (2^Bits - 1, or a
  // smaller maximum the file declares); EInvalidGraphic "Image trop grande (W x H)"
  // when the planes cannot be had.
  TDeepSamples(int Width, int Height, int Channels, int Bits, bool Signed, uint32_t Maximum);
  ~TDeepSamples();
  TDeepSamples(const TDeepSamples&) = delete;
  TDeepSamples& operator=(const TDeepSamples&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Channels() const { return FChannels; }
  int Bits() const { return FBits; }
  bool Signed() const { return FSigned; }
  uint32_t Maximum() const { return FMaximum; }

  // Width values of row Y of Channel; EInvalidGraphic "Indice ligne hors limites"
  // outside the planes.
  const uint16_t* Row(int Channel, int Y) const;
  // The sample as a number, negative ones with their sign.
  int32_t Value(int Channel, int X, int Y) const;

  // Count samples of row Y into Channel at columns X, X + ColumnStep, ..., taken
  // from Source one every Step samples. Unsigned values above Maximum are kept as
  // Maximum; signed values of fewer than 16 bits are sign-extended from their top
  // bit (bit Bits - 1 of a word, bit 7 of a byte), and 32-bit ones are held to the
  // range of Bits. A row, column, count or step outside the planes raises
  // EInvalidGraphic "Indice ligne hors limites" and writes nothing.
  void Put(int Channel, int Y, int X, int Count, const void* Source, TSampleOrder Order, int Step = 1,
           int ColumnStep = 1);
  // Every channel of Count pixels of Step samples each: channel c from sample c
  // (grey and alpha keep the grey, RGBA keeps red, green and blue).
  void PutPixels(int Y, int X, int Count, const void* Source, TSampleOrder Order, int Step, int ColumnStep = 1);

private:
  uint16_t* RowAt(int Channel, int Y, int X, int Count, int ColumnStep = 1);

  int FWidth, FHeight, FChannels, FBits;
  bool FSigned;
  uint32_t FMaximum;
  uint16_t* FPlanes = nullptr;
  int64_t FCapacity = 0;  // bytes at FPlanes, for FreePixels
};

// Where the file puts the picture on the map (GeoTIFF): the affine transform from
// pixel corners to map coordinates in GDAL's order, X = T[0] + column x T[1] + row
// x T[2] and Y = T[3] + column x T[4] + row x T[5], with the corner of the top-left
// pixel at (0, 0); and the EPSG code of the coordinate system, 0 when the file
// names none.
struct TMapPlacement {
  bool Known = false;
  double Transform[6] = {0, 1, 0, 0, 0, 1};
  int Epsg = 0;
};
