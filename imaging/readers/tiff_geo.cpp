/*
 * Turns GeoTIFF values into six affine coefficients and an EPSG code. GeoTiffPlacement builds the
 * transform, rejects unusable ones, then looks up the raster type, model and system codes through
 * KeyValue. Known is set last, so the earlier returns hand back a default placement.
 */
#include "imaging/readers/tiff_geo.h"

#include <algorithm>
#include <cmath>

namespace tiff {
namespace {
enum GeoKey : uint16_t {
  KeyModelType = 1024,
  KeyRasterType = 1025,
  KeyGeographicType = 2048,
  KeyProjectedType = 3072,
};
constexpr uint16_t kModelProjected = 1, kModelGeographic = 2;
constexpr uint16_t kRasterPixelIsPoint = 2;
constexpr uint16_t kUserDefined = 32767;

// A key's value when it sits in the directory itself (location 0), else 0.
uint16_t KeyValue(const std::vector<uint16_t>& Keys, uint16_t Id) {
  if (Keys.size() < 4) return 0;
  // The header's key count, held to the entries the directory really has.
  const size_t count = std::min<size_t>(Keys[3], (Keys.size() - 4) / 4);
  for (size_t i = 0; i < count; ++i) {
    // After the four-short header each key takes four shorts: id, location, count, value. The
    // first entry with the id decides, even when it yields 0.
    const uint16_t* e = Keys.data() + 4 + 4 * i;
    if (e[0] == Id) return e[1] == 0 && e[2] == 1 ? e[3] : 0;
  }
  return 0;
}

int EpsgOf(uint16_t Code) { return Code > 0 && Code < kUserDefined ? Code : 0; }
}  // namespace

TMapPlacement GeoTiffPlacement(const TGeoTiffTags& Tags) {
  TMapPlacement p;
  double* t = p.Transform;
  if (Tags.Transformation.size() >= 16) {
    const std::vector<double>& m = Tags.Transformation;
    // x = t[0] + column * t[1] + row * t[2], and y likewise from t[3] to t[5]; the matrix's z
    // terms are dropped.
    t[0] = m[3], t[1] = m[0], t[2] = m[1];
    t[3] = m[7], t[4] = m[4], t[5] = m[5];
  } else if (Tags.Tiepoints.size() >= 6 && Tags.PixelScale.size() >= 2) {
    const double i = Tags.Tiepoints[0], j = Tags.Tiepoints[1], x = Tags.Tiepoints[3], y = Tags.Tiepoints[4];
    const double sx = Tags.PixelScale[0], sy = Tags.PixelScale[1];
    t[0] = x - i * sx, t[1] = sx, t[2] = 0;
    t[3] = y + j * sy, t[4] = 0, t[5] = -sy;
  } else {
    return TMapPlacement();
  }
  // A NaN would pass the zero test that follows, so finiteness comes first.
  for (double v : p.Transform)
    if (!std::isfinite(v)) return TMapPlacement();
  if (t[1] * t[5] - t[2] * t[4] == 0) return TMapPlacement();

  if (KeyValue(Tags.GeoKeys, KeyRasterType) == kRasterPixelIsPoint) {
    // With origin 100, 200 and a scale of 10 both ways, t[0] becomes 95 and t[3], whose t[5] is
    // -10, becomes 205.
    t[0] -= 0.5 * t[1] + 0.5 * t[2];
    t[3] -= 0.5 * t[4] + 0.5 * t[5];
  }
  const uint16_t model = KeyValue(Tags.GeoKeys, KeyModelType);
  const int projected = EpsgOf(KeyValue(Tags.GeoKeys, KeyProjectedType));
  const int geographic = EpsgOf(KeyValue(Tags.GeoKeys, KeyGeographicType));
  if (model == kModelGeographic) p.Epsg = geographic;
  else if (model == kModelProjected) p.Epsg = projected;
  else p.Epsg = projected ? projected : geographic;
  p.Known = true;
  return p;
}

}  // namespace tiff
