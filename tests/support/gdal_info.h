#pragma once
// What GDAL reads back from a file, as an oracle for the placement and the sample
// type the export and the readers give.
#include <string>

namespace testing_support {

// A shell command line printing what gdalinfo says of File, in one line Python
// prints: its size, the type of band 1, the EPSG code of its coordinate system (''
// for none) and its geotransform (None for none), each coefficient rounded to
// Digits decimals when Digits >= 0. Needs gdalinfo and /usr/bin/python3.
inline std::string GdalInfoSummaryCommand(const std::string& File, int Digits = -1) {
  const std::string coefficient = Digits >= 0 ? "round(float(v), " + std::to_string(Digits) + ")" : "float(v)";
  return "gdalinfo -json '" + File +
         "' 2>/dev/null | /usr/bin/python3 -c \"import json, re, sys\n"
         "j = json.load(sys.stdin)\n"
         "wkt = j.get('coordinateSystem', {}).get('wkt', '')\n"
         "ids = re.findall(r'ID\\[\\\"EPSG\\\",(\\d+)\\]\\]\\s*$', wkt)\n"
         "gt = j.get('geoTransform')\n"
         "print(j['size'], j['bands'][0]['type'], ids[0] if ids else '', "
         "[" +
         coefficient + " + 0.0 for v in gt] if gt else None)\"";
}

}  // namespace testing_support
