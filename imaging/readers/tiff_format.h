/*
 * Gives the TIFF modules one set of tag, type, photometric and compression numbers, along with
 * their error texts. The enums are unscoped, so their values compare directly with the plain
 * integers taken from a directory; the layout code switches on a 64-bit compression value this
 * way.
 */
#pragma once
// Numbers and messages shared by the TIFF reader's modules (directory, layout,
// codecs, load).
#include <cstdint>

namespace tiff {

inline constexpr const char* kInvalidFile = "Invalid TIFF file.";
inline constexpr const char* kUnknownCompression = "TIFF: Unknown compression scheme";
inline constexpr const char* kUnsupportedLayout = "TIFF: unsupported image layout.";

enum Tag : uint16_t {
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagFillOrder = 266,
  TagStripOffsets = 273,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagStripByteCounts = 279,
  TagPlanarConfiguration = 284,
  TagPredictor = 317,
  TagColorMap = 320,
  TagTileWidth = 322,
  TagTileLength = 323,
  TagTileOffsets = 324,
  TagTileByteCounts = 325,
  TagExtraSamples = 338,
  TagSampleFormat = 339,
  TagJPEGTables = 347,
};

enum Type : uint16_t {
  TypeByte = 1,
  TypeAscii = 2,
  TypeShort = 3,
  TypeLong = 4,
  TypeRational = 5,
  TypeSByte = 6,
  TypeUndefined = 7,
  TypeSShort = 8,
  TypeSLong = 9,
  TypeDouble = 12,
  TypeLong8 = 16,
  TypeSLong8 = 17,
  TypeIFD8 = 18,
};

// Based on int so that it compares with the photometric field, where -1 means that the tag is
// absent.
enum Photometric : int {
  PhotoWhiteIsZero = 0,
  PhotoBlackIsZero = 1,
  PhotoRGB = 2,
  PhotoPalette = 3,
  PhotoMask = 4,
  PhotoSeparated = 5,
  PhotoYCbCr = 6,
  PhotoCIELab = 8,
};

enum Compression : uint32_t {
  CompressionNone = 1,
  CompressionLZW = 5,
  // Named but not decoded: the layout code refuses 6 before it picks a codec.
  CompressionOldJPEG = 6,
  CompressionJPEG = 7,
  CompressionDeflate = 8,
  CompressionPackBits = 32773,
  CompressionOldDeflate = 32946,
  CompressionZSTD = 50000,
};

}  // namespace tiff
