#pragma once
// The first image file directory of a TIFF or BigTIFF file, read into a plain
// record of the tags the reader uses. Long lists (strip and tile offsets, the
// colour map, JPEG tables) are kept as references and read once the layout is
// known to be one the reader decodes.
#include <cstdint>
#include <vector>

#include "imaging/readers/tiff_geo.h"
#include "platform/streams.h"

// Where the values of one tag lie: inside its entry, or at an offset of the file.
struct TTiffValues {
  uint16_t Type = 0;
  uint64_t Count = 0;     // 0: the tag is absent, or of a type without integer values
  uint8_t Field[8] = {};  // the entry's value field as stored (4 bytes in classic TIFF)
  bool Present() const { return Count > 0; }
};

struct TTiffTags {
  bool BigEndian = false;
  bool BigTiff = false;
  int64_t Start = 0;  // stream position of the header; every offset counts from here
  int64_t Bytes = 0;  // stream bytes from Start to the end

  uint64_t Width = 0;                   // 0 when absent
  uint64_t Height = 0;                  // 0 when absent
  std::vector<uint64_t> BitsPerSample;  // [1] when absent
  uint64_t SamplesPerPixel = 1;
  uint64_t ExtraSamples = 0;  // the number of entries of ExtraSamples
  int Photometric = -1;       // low 8 bits of the value; -1 when absent
  uint64_t Compression = 1;   // low 16 bits of the value; 1 when absent
  uint64_t Planar = 1;
  uint64_t Predictor = 1;
  uint64_t FillOrder = 1;
  std::vector<uint64_t> SampleFormat;
  std::vector<uint64_t> RowsPerStrip;  // as listed, possibly empty
  bool Tiled = false;                  // TileWidth or TileOffsets present
  uint64_t TileWidth = 0;
  uint64_t TileLength = 0;

  TTiffValues StripOffsets, StripByteCounts;
  TTiffValues TileOffsets, TileByteCounts;
  TTiffValues ColorMap;
  TTiffValues JPEGTables;

  // The GeoTIFF tags' first values (all the reader uses); a tag of another type,
  // or whose values lie beyond the file, counts as absent.
  tiff::TGeoTiffTags Geo;
};

// Reads the header and the first directory at the stream's position. Raises
// "Invalid TIFF file." for a version other than 42 and 43 and for a BigTIFF
// directory offset beyond the file, a message naming the fault for a BigTIFF
// header it cannot read, and EReadError when the file ends inside the header,
// the directory or the short lists the record holds.
TTiffTags ReadTiffDirectory(TStream& Stream);

// At most MaxCount values of a tag, as unsigned numbers of its type; EReadError
// when they lie beyond the file.
std::vector<uint64_t> ReadTiffValues(TStream& Stream, const TTiffTags& Tags, const TTiffValues& Values,
                                     uint64_t MaxCount);

// The tag's first value when its values sit in the entry, else the entry's field
// as an offset; Default when the tag is absent.
uint64_t TiffFieldValue(const TTiffTags& Tags, const TTiffValues& Values, uint64_t Default);

// The bytes of a tag's values (JPEG tables, say) when they fit below MaxBytes;
// empty otherwise. EReadError when they lie beyond the file.
std::vector<uint8_t> ReadTiffBytes(TStream& Stream, const TTiffTags& Tags, const TTiffValues& Values,
                                   uint64_t MaxBytes);
