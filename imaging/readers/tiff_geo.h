#pragma once
// GeoTIFF: where the picture lies on the map, from the values of its tags, read
// as GDAL reads them.
#include <cstdint>
#include <vector>

#include "platform/deepsamples.h"

namespace tiff {

enum GeoTag : uint16_t {
  TagModelPixelScale = 33550,
  TagModelTiepoint = 33922,
  TagModelTransformation = 34264,
  TagGeoKeyDirectory = 34735,
};

// The values of the four tags, as many as the file gives (none when absent).
struct TGeoTiffTags {
  std::vector<double> PixelScale;      // ScaleX, ScaleY, ScaleZ
  std::vector<double> Tiepoints;       // I, J, K, X, Y, Z per tie point
  std::vector<double> Transformation;  // 4 x 4, row by row
  std::vector<uint16_t> GeoKeys;       // the key directory's shorts
};

// ModelTransformation when it has its 16 values, else the first tie point with
// the pixel scale; a file that says its coordinates are of pixel centres
// (GTRasterTypeGeoKey PixelIsPoint) is moved by half a pixel, so that the
// transform is of pixel corners. The EPSG code is the projected coordinate
// system's for a projected model (or none said), else the geographic one's; 0
// when the keys give none or a user-defined one. Known is false without a
// transform, or with one that is not finite or maps every pixel to one point.
TMapPlacement GeoTiffPlacement(const TGeoTiffTags& Tags);

}  // namespace tiff
