// GeoTIFF placement from the tags' values: the transform as GDAL gives it, the
// half-pixel move of point-referenced files, and the EPSG code the keys name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/readers/tiff_geo.h"

using tiff::GeoTiffPlacement;
using tiff::TGeoTiffTags;

namespace {
// A key directory: version 1, revision 1.0, then (id, location 0, count 1, value).
std::vector<uint16_t> Keys(std::initializer_list<std::pair<uint16_t, uint16_t>> Entries) {
  // The fourth value is the number of entries that follow. The cast is required, since a size_t
  // inside braces would be a narrowing conversion.
  std::vector<uint16_t> k = {1, 1, 0, uint16_t(Entries.size())};
  // Keys({{1024, 1}, {3072, 32631}}) becomes 1, 1, 0, 2, then 1024, 0, 1, 1, then 3072, 0, 1,
  // 32631.
  for (const auto& [id, value] : Entries) k.insert(k.end(), {id, 0, 1, value});
  return k;
}
}  // namespace

TEST(GeoTiff, PlacementFromTheTags) {
  // NaN compares false even with itself, so a test for zero alone would let it through as a scale.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* Name;
    // Filled by position: scale, tie point, 16-value transformation, key directory.
    TGeoTiffTags Tags;
    bool Known;
    // Order: x origin, x per column, x per row, y origin, y per column, y per row. Pixel (10, 5)
    // tied to (100, 200) with scale (2, 4) gives x = 100 - 10 x 2 = 80 and y = 200 + 5 x 4 = 220,
    // with a y step of -4 because rows run downwards. Left empty when Known is false.
    std::vector<double> Transform;
    // 0 stands for no code, which is also what the user-defined value 32767 gives.
    int Epsg;
  };
  // With key 1025 set to 2 the tie point is a pixel's centre: 500005 - 10 / 2 = 500000 and 4999995
  // + 10 / 2 = 5000000. Key 1024 chooses between the codes, 1 taking 3072 and 2 taking 2048. The
  // short transformation is refused although its eight values would fill all six results.
  const std::vector<Case> cases = {
      {"tie point and scale",
       {{10, 10, 0}, {0, 0, 0, 500000, 5000000, 0}, {}, Keys({{1024, 1}, {3072, 32631}})},
       true,
       {500000, 10, 0, 5000000, 0, -10},
       32631},
      {"tie point at another pixel", {{2, 4}, {10, 5, 0, 100, 200, 0}, {}, {}}, true, {80, 2, 0, 220, 0, -4}, 0},
      {"pixel is point: half a pixel up and left",
       {{10, 10, 0}, {0, 0, 0, 500005, 4999995, 0}, {}, Keys({{1024, 1}, {1025, 2}, {3072, 32631}})},
       true,
       {500000, 10, 0, 5000000, 0, -10},
       32631},
      {"pixel is area said", {{1, 1}, {0, 0, 0, 3, 4, 0}, {}, Keys({{1025, 1}})}, true, {3, 1, 0, 4, 0, -1}, 0},
      {"transformation first",
       {{99, 99}, {0, 0, 0, 1, 1, 0}, {2, 0.5, 0, 100, 0.25, -3, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1}, {}},
       true,
       {100, 2, 0.5, 200, 0.25, -3},
       0},
      {"geographic",
       {{0.05, 0.05}, {0, 0, 0, 2.5, 48.5, 0}, {}, Keys({{1024, 2}, {2048, 4326}})},
       true,
       {2.5, 0.05, 0, 48.5, 0, -0.05},
       4326},
      {"projected model, both codes",
       {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, Keys({{1024, 1}, {2048, 4326}, {3072, 32733}})},
       true,
       {0, 1, 0, 0, 0, -1},
       32733},
      {"geographic model, both codes",
       {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, Keys({{1024, 2}, {2048, 4258}, {3072, 25831}})},
       true,
       {0, 1, 0, 0, 0, -1},
       4258},
      {"no model type: projected first",
       {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, Keys({{2048, 4326}, {3072, 2154}})},
       true,
       {0, 1, 0, 0, 0, -1},
       2154},
      {"user-defined",
       {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, Keys({{1024, 1}, {3072, 32767}})},
       true,
       {0, 1, 0, 0, 0, -1},
       0},
      // A value kept in another tag (location 34736) is not a code.
      {"code elsewhere",
       {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, {1, 1, 0, 1, 3072, 34736, 1, 0}},
       true,
       {0, 1, 0, 0, 0, -1},
       0},
      // A count beyond the entries given reads only those there.
      {"count too large",
       {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, {1, 1, 0, 500, 3072, 0, 1, 32631}},
       true,
       {0, 1, 0, 0, 0, -1},
       32631},
      {"keys cut short", {{1, 1}, {0, 0, 0, 0, 0, 0}, {}, {1, 1, 0}}, true, {0, 1, 0, 0, 0, -1}, 0},
      {"no scale", {{}, {0, 0, 0, 1, 1, 0}, {}, {}}, false, {}, 0},
      {"scale without a whole tie point", {{1, 1}, {0, 0, 0, 1, 1}, {}, {}}, false, {}, 0},
      {"short transformation", {{}, {}, {1, 0, 0, 0, 0, 1, 0, 0}, {}}, false, {}, 0},
      {"zero scale", {{0, 1}, {0, 0, 0, 1, 1, 0}, {}, {}}, false, {}, 0},
      {"not a number", {{nan, 1}, {0, 0, 0, 1, 1, 0}, {}, {}}, false, {}, 0},
      {"infinite", {{}, {}, {inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {}}, false, {}, 0},
      {"nothing", {}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMapPlacement p = GeoTiffPlacement(c.Tags);
    EXPECT_EQ(p.Known, c.Known);
    // Checked for unknown placements too, which must report 0.
    EXPECT_EQ(p.Epsg, c.Epsg);
    // Needed before the loop, as these rows have an empty Transform that must not be indexed.
    if (!c.Known) continue;
    // Allows a few units in the last place, since the results come from floating-point arithmetic
    // on values such as 0.05.
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(p.Transform[i], c.Transform[size_t(i)]) << i;
  }
}
