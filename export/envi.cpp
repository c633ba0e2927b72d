#include "export/envi.h"

#include <charconv>

#include "export/textout.h"

namespace {
// The shortest text without an exponent that reads back as the same double.
std::string Number(double Value) {
  char text[400];
  auto [end, error] = std::to_chars(text, text + sizeof text, Value, std::chars_format::fixed);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

bool NorthUp(const TMapPlacement& P) { return P.Transform[2] == 0 && P.Transform[4] == 0; }

// WGS 84 in the form ENVI and GDAL write, ESRI's.
const char* const kWgs84 =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// The UTM zone of a WGS 84 code: 1 to 60, negative in the south; 0 for other codes.
int UtmZone(int Epsg) {
  if (Epsg >= 32601 && Epsg <= 32660) return Epsg - 32600;
  if (Epsg >= 32701 && Epsg <= 32760) return -(Epsg - 32700);
  return 0;
}

bool Named(int Epsg) { return Epsg == 4326 || UtmZone(Epsg) != 0; }

// "map info" and "coordinate system string" lines.
std::string MapLines(const TMapPlacement& P) {
  const double* t = P.Transform;
  // The map position of the top-left corner of pixel (1, 1), and the pixel size.
  const std::string where = "1, 1, " + Number(t[0]) + ", " + Number(t[3]) + ", " + Number(t[1]) + ", " + Number(-t[5]);
  const int zone = UtmZone(P.Epsg);
  if (zone != 0) {
    const int z = zone < 0 ? -zone : zone;
    const std::string hemisphere = zone < 0 ? "South" : "North";
    return "map info = {UTM, " + where + ", " + std::to_string(z) + ", " + hemisphere +
           ", WGS-84, units=Meters}\n"
           "coordinate system string = {PROJCS[\"WGS_1984_UTM_Zone_" +
           std::to_string(z) + (zone < 0 ? "S" : "N") + "\"," + kWgs84 +
           ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
           "PARAMETER[\"False_Northing\"," +
           (zone < 0 ? "10000000.0" : "0.0") + "],PARAMETER[\"Central_Meridian\"," + std::to_string(6 * z - 183) +
           ".0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]}\n";
  }
  if (P.Epsg == 4326)
    // No units here: GDAL would then no longer see EPSG 4326 in the header.
    return "map info = {Geographic Lat/Lon, " + where + ", WGS-84}\n" + "coordinate system string = {" + kWgs84 + "}\n";
  return "map info = {Arbitrary, " + where + "}\n";
}
}  // namespace

std::string EnviHeaderText(int Width, int Height, int DataType, const TMapPlacement& Placement) {
  std::string text =
      "ENVI\nsamples = " + std::to_string(Width) + "\nlines = " + std::to_string(Height) +
      "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = " + std::to_string(DataType) +
      "\ninterleave = bsq\nbyte order = 0\n";
  if (Placement.Known && NorthUp(Placement)) text += MapLines(Placement);
  return text;
}

std::string EnviPlacementGap(const TMapPlacement& Placement) {
  if (!Placement.Known) return std::string();
  if (!NorthUp(Placement)) return "a rotated map position does not go into the ENVI headers; the bands have none";
  if (Placement.Epsg != 0 && !Named(Placement.Epsg))
    return "EPSG:" + std::to_string(Placement.Epsg) +
           " is not named in the ENVI headers (WGS 84 and its UTM zones are); the bands keep their map position only";
  return std::string();
}

void ecritenvi(const std::string& BaseName, int Width, int Height, int DataType, const TMapPlacement& Placement) {
  const std::string text = EnviHeaderText(Width, Height, DataType, Placement);
  for (const char* channel : {"R", "V", "B"}) {
    TTextFile file(text.size());
    file.Rewrite(BaseName + channel + ".hdr");
    file.Write(text);
    file.Close();
  }
}
