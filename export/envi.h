#pragma once
// ENVI headers beside the BSQ bands, so that GDAL, QGIS, ENVI and MATLAB's
// multibandread open each band as a one-band raster, on the map where the input
// lies when the file said where that is.
#include <string>

#include "platform/deepsamples.h"

// ENVI's data types of the bands written.
inline constexpr int kEnviByte = 1;
inline constexpr int kEnviInt16 = 2;
inline constexpr int kEnviUInt16 = 12;

// The header of one band of Width x Height samples of DataType, little-endian,
// with "map info" and "coordinate system string" when Placement is known and north
// up (no rotation): the coordinate system is named for WGS 84 (EPSG 4326) and its
// UTM zones (32601 to 32660, 32701 to 32760), "Arbitrary" otherwise. LF line ends.
std::string EnviHeaderText(int Width, int Height, int DataType, const TMapPlacement& Placement);

// What the headers leave out of Placement, said for a note; empty when nothing.
std::string EnviPlacementGap(const TMapPlacement& Placement);

// BaseName + "R.hdr", "V.hdr" and "B.hdr": GDAL finds the header of xR.BSQ under
// xR.hdr.
void ecritenvi(const std::string& BaseName, int Width, int Height, int DataType, const TMapPlacement& Placement);
