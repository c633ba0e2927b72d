// The depth-16 outputs and the ENVI headers: BSQ bands of two bytes a sample,
// tables of the values as they are, IMA refused, and headers GDAL reads back.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "export/deepwriters.h"
#include "export/envi.h"
#include "export/exporter.h"
#include "export_fixtures.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
using ValueFn = std::function<int(int c, int x, int y)>;

// A picture whose load kept deep samples: Fn gives each value; the 8-bit picture
// holds the values' high bytes.
class TDeepPicture : public TBitmap {
public:
  TDeepPicture(int W, int H, int Channels, int Bits, bool Signed, const ValueFn& Fn,
               const TMapPlacement& Placement = {}) {
    SetPixelFormat(TPixelFormat::pf24bit);
    SetSize(W, H);
    SetKeepSamples(true);
    TDeepSamples* deep = KeepDeepSamples(Channels, Bits, Signed);
    std::vector<uint16_t> row(static_cast<size_t>(W));
    for (int c = 0; c < Channels; ++c)
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) row[size_t(x)] = uint16_t(Fn(c, x, y));
        deep->Put(c, y, 0, W, row.data(), TSampleOrder::Host16);
      }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        auto high = [&](int c) { return uint8_t(uint16_t(Fn(Channels == 1 ? 0 : c, x, y)) >> 8); };
        Canvas().SetPixel(x, y, RGBColor(high(0), high(1), high(2)));
      }
    FMapPlacement = Placement;
  }
};

// The values of a band file of two bytes a sample, little-endian.
std::vector<int> BandValues(const std::string& Path, bool Signed) {
  std::vector<uint8_t> b = ReadFileBytes(Path);
  std::vector<int> v;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const uint16_t u = uint16_t(b[i] | b[i + 1] << 8);
    v.push_back(Signed ? int(int16_t(u)) : int(u));
  }
  if (b.size() % 2) v.push_back(-99999);  // an odd byte count fails every comparison
  return v;
}

std::vector<int> Expected(int W, int H, int Channel, const ValueFn& Fn) {
  std::vector<int> v;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) v.push_back(Fn(Channel, x, y));
  return v;
}

std::string Slurp(const TempDir& Dir, const std::string& Name) { return Text(ReadFileBytes(Dir.file(Name))); }

TExportOutputs Deep(TExportOutputs O) {
  O.Depth = 16;
  return O;
}

// Standard output of a shell command, and its status.
std::string Shell(const std::string& Command, int& Status) {
  std::string out;
  FILE* p = ::popen(Command.c_str(), "r");
  if (!p) {
    Status = -1;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  Status = ::pclose(p);
  return out;
}

bool Installed(const char* Tool) {
  int status = 0;
  Shell(std::string("command -v ") + Tool + " >/dev/null 2>&1", status);
  return status == 0;
}
}  // namespace

// Each band is 2 x W x H bytes: the kept values as they are (grey in all three
// bands, signed ones in two's complement), or an 8-bit picture's values widened;
// the description is the one the 8-bit writer gives. Rows longer than a run of
// the source go through in pieces.
TEST(DeepBsq, BandsHoldTheValuesAsTheyAre) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TBitmap>()> Make;
    bool Signed;
    ValueFn Values;
  };
  const ValueFn grey = [](int, int x, int y) { return (x * 977 + y * 31337) % 65536; };
  const ValueFn rgb = [](int c, int x, int y) { return c == 0 ? x - 5 * y : c == 1 ? -32768 + x : 32767 - y; };
  const ValueFn wide = [](int, int x, int y) { return (x + y) % 4096; };
  const std::vector<Case> cases = {
      {"grey 16", [&] { return std::make_unique<TDeepPicture>(5, 3, 1, 16, false, grey); }, false, grey},
      {"signed rgb", [&] { return std::make_unique<TDeepPicture>(4, 3, 3, 16, true, rgb); }, true, rgb},
      {"8-bit rgb widened", [] { return MakeBitmap(7, 3, Ramp); }, false, nullptr},
      {"8-bit palette widened", [] { return MakeBitmap(7, 3, Ramp, TPixelFormat::pf8bit); }, false, nullptr},
      {"wider than a run", [&] { return std::make_unique<TDeepPicture>(40000, 2, 1, 12, false, wide); }, false, wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::unique_ptr<TBitmap> picture = c.Make();
    const int w = picture->Width(), h = picture->Height();
    TExportOutputs bsq;
    bsq.Bsq = true;
    ExportOutputs(*picture, dir.file("x"), Deep(bsq));
    TempDir narrow;
    ExportOutputs(*picture, narrow.file("x"), bsq);
    EXPECT_EQ(Slurp(dir, "x.DES"), Slurp(narrow, "x.DES"));
    const char* bands[3] = {"xR.BSQ", "xV.BSQ", "xB.BSQ"};
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(fs::file_size(dir.file(bands[ch])), uintmax_t(2) * w * h) << bands[ch];
      // Without kept samples: the 8-bit band's values.
      std::vector<int> want;
      if (c.Values) want = Expected(w, h, ch, c.Values);
      else
        for (uint8_t v : ReadFileBytes(narrow.file(bands[ch]))) want.push_back(v);
      EXPECT_EQ(BandValues(dir.file(bands[ch]), c.Signed), want) << bands[ch];
    }
  }
}

// The tables hold the values with their sign, in the 8-bit tables' layout and
// crop; an 8-bit picture's tables are the 8-bit writer's, byte for byte.
TEST(DeepTables, ValuesWithTheirSignAndTheSameCrop) {
  {
    TempDir dir;
    const ValueFn fn = [](int c, int x, int y) {
      const int v[2][2] = {{-32768, 0}, {32767, -1}};
      return c == 0 ? v[y][x] : c == 1 ? 10 * x + y : -x;
    };
    TDeepPicture picture(2, 2, 3, 16, true, fn);
    TExportOutputs o;
    o.Csv = o.Tab = true;
    ExportOutputs(picture, dir.file("x"), Deep(o));
    EXPECT_EQ(Slurp(dir, "xR.CSV"), "-32768,0\r\n32767,-1\r\n");
    EXPECT_EQ(Slurp(dir, "xV.CSV"), "0,10\r\n1,11\r\n");
    EXPECT_EQ(Slurp(dir, "xB.CSV"), "0,-1\r\n0,-1\r\n");
    EXPECT_EQ(Slurp(dir, "xR.TAB"), "-32768\t0\r\n32767\t-1\r\n");
  }
  {
    // 200 x 160 unsigned grey: 150 lines of 150 values, the three files alike.
    TempDir dir;
    const ValueFn fn = [](int, int x, int y) { return 65535 - x - 300 * y; };
    TDeepPicture picture(200, 160, 1, 16, false, fn);
    TExportOutputs o;
    o.Csv = true;
    ExportOutputs(picture, dir.file("x"), Deep(o));
    const std::string r = Slurp(dir, "xR.CSV");
    EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 150);
    const std::string first = r.substr(0, r.find("\r\n"));
    EXPECT_EQ(std::count(first.begin(), first.end(), ','), 149);
    EXPECT_TRUE(first.starts_with("65535,65534,")) << first.substr(0, 20);
    EXPECT_TRUE(r.ends_with("," + std::to_string(65535 - 149 - 300 * 149) + "\r\n"));
    EXPECT_EQ(Slurp(dir, "xV.CSV"), r);
    EXPECT_EQ(Slurp(dir, "xB.CSV"), r);
  }
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit, TPixelFormat::pf4bit}) {
    TempDir wide, narrow;
    std::unique_ptr<TBitmap> picture = MakeBitmap(160, 3, Ramp, format);
    TExportOutputs o;
    o.Csv = o.Tab = true;
    ExportOutputs(*picture, wide.file("x"), Deep(o));
    ExportOutputs(*picture, narrow.file("x"), o);
    for (const char* name : {"xR.CSV", "xV.CSV", "xB.CSV", "xR.TAB", "xV.TAB", "xB.TAB"})
      EXPECT_EQ(Slurp(wide, name), Slurp(narrow, name)) << name << " " << int(format);
  }
}

// IMA holds one byte a sample: at depth 16 it is refused before any file is
// made, whatever else was asked; the bitmap output is the 8-bit picture.
TEST(DeepOutputs, ImaRefusedFirstAndTheBitmapAsToday) {
  TempDir dir;
  TDeepPicture picture(3, 2, 1, 16, false, [](int, int x, int) { return 1000 * x; });
  TExportOutputs o;
  o.Bsq = o.Ima = o.Csv = o.Bitmap = true;
  try {
    ExportOutputs(picture, dir.file("x"), Deep(o));
    ADD_FAILURE() << "no error";
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "IMA files hold one byte a sample: no 16-bit values in them");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));

  TExportOutputs bmp;
  bmp.Bitmap = true;
  TempDir wide, narrow;
  ExportOutputs(picture, wide.file("x"), Deep(bmp));
  ExportOutputs(picture, narrow.file("x"), bmp);
  EXPECT_EQ(Slurp(wide, "x.bmp"), Slurp(narrow, "x.bmp"));
  EXPECT_FALSE(Slurp(wide, "x.bmp").empty());
}

// The depth-16 files take their names only when complete: a band the system
// refuses (a full disk, a file-size limit) leaves the earlier bands, headers,
// description and tables as they were and no temporary; the bands are named
// together, so a failure in one leaves none.
TEST(DeepOutputs, FailuresLeaveTheEarlierFiles) {
  const std::vector<std::string> names = {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES",  "xR.hdr",
                                          "xV.hdr", "xB.hdr", "xR.CSV", "xV.CSV", "xB.CSV"};
  const ValueFn fn = [](int c, int x, int y) { return c * 1000 + x * 7 + y; };
  TExportOutputs o;
  o.Bsq = o.Envi = o.Csv = true;
  o.Depth = 16;
  struct Case {
    const char* Name;
    const char* Full;  // the output on /dev/full; null: a file-size limit instead
    std::vector<std::string> Replaced;
  };
  const std::vector<Case> cases = {
      {"green band on a full disk", "xV.BSQ", {}},
      {"a limit inside the bands", nullptr, {}},
      // The tables are closed red, green, blue: the first two are complete.
      {"blue table on a full disk",
       "xB.CSV",
       {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES", "xR.hdr", "xV.hdr", "xB.hdr", "xR.CSV", "xV.CSV"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Full && !fs::exists("/dev/full")) continue;
    TempDir dir;
    for (const std::string& n : names) testing_support::WriteFileBytes(dir.file(n), {'e', uint8_t(n[1])});
    if (c.Full) {
      fs::remove(dir.file(c.Full));
      fs::create_symlink("/dev/full", dir.file(c.Full));
    }
    TDeepPicture picture(300, 200, 3, 16, false, fn);  // 120000 bytes a band
    std::string message = "(no error)";
    if (c.Full) {
      try {
        ExportOutputs(picture, dir.file("x"), o);
      } catch (const EInOutError& e) { message = e.what(); }
    } else {
      // In a child: the limit is the process's.
      int status = 0;
      const pid_t child = fork();
      if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{50000, 50000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        try {
          ExportOutputs(picture, dir.file("x"), o);
        } catch (const EInOutError& e) { _exit(std::string(e.what()) == "Disque plein" ? 0 : 3); }
        _exit(4);
      }
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      message = WEXITSTATUS(status) == 0 ? "Disque plein" : "child " + std::to_string(WEXITSTATUS(status));
    }
    EXPECT_EQ(message, "Disque plein");
    EXPECT_TRUE(Temporaries(dir.path()).empty());
    for (const std::string& n : names) {
      if (c.Full && n == c.Full) continue;
      const bool replaced = std::find(c.Replaced.begin(), c.Replaced.end(), n) != c.Replaced.end();
      EXPECT_EQ(ReadFileBytes(dir.file(n)) == (std::vector<uint8_t>{'e', uint8_t(n[1])}), !replaced) << n;
    }
  }
}

// The header texts: the fields every reader needs, then the map position when
// the file gave one that is north up; the coordinate system named for WGS 84
// and its UTM zones only.
TEST(EnviHeaders, TextsAndWhatTheyLeaveOut) {
  const std::string fields =
      "ENVI\nsamples = 640\nlines = 480\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n";
  const std::string tail = "interleave = bsq\nbyte order = 0\n";
  EXPECT_EQ(EnviHeaderText(640, 480, kEnviUInt16, {}), fields + "data type = 12\n" + tail);
  EXPECT_EQ(EnviHeaderText(640, 480, kEnviInt16, {}), fields + "data type = 2\n" + tail);
  EXPECT_EQ(EnviHeaderText(640, 480, kEnviByte, {}), fields + "data type = 1\n" + tail);

  const std::string wgs84 =
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
      "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
  struct Case {
    const char* Name;
    TMapPlacement Placement;
    std::string Lines;
    std::string Gap;
  };
  const std::vector<Case> cases = {
      {"utm 31 north",
       {true, {500000, 10, 0, 5000000, 0, -10}, 32631},
       "map info = {UTM, 1, 1, 500000, 5000000, 10, 10, 31, North, WGS-84, units=Meters}\n"
       "coordinate system string = {PROJCS[\"WGS_1984_UTM_Zone_31N\"," +
           wgs84 +
           ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
           "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",3.0],PARAMETER[\"Scale_Factor\",0.9996],"
           "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]}\n",
       ""},
      {"utm 1 south",
       {true, {166021.4430805, 30.5, 0, 10000000, 0, -30.25}, 32701},
       "map info = {UTM, 1, 1, 166021.4430805, 10000000, 30.5, 30.25, 1, South, WGS-84, units=Meters}\n"
       "coordinate system string = {PROJCS[\"WGS_1984_UTM_Zone_1S\"," +
           wgs84 +
           ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
           "PARAMETER[\"False_Northing\",10000000.0],PARAMETER[\"Central_Meridian\",-177.0],"
           "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]}\n",
       ""},
      {"wgs 84",
       {true, {-0.1, 0.001, 0, 51.6, 0, -0.001}, 4326},
       "map info = {Geographic Lat/Lon, 1, 1, -0.1, 51.6, 0.001, 0.001, WGS-84}\n"
       "coordinate system string = {" +
           wgs84 + "}\n",
       ""},
      {"another code",
       {true, {700000, 5, 0, 6600000, 0, -5}, 2154},
       "map info = {Arbitrary, 1, 1, 700000, 6600000, 5, 5}\n",
       "EPSG:2154 is not named in the ENVI headers (WGS 84 and its UTM zones are); the bands keep their map "
       "position only"},
      {"no code", {true, {1, 2, 0, 3, 0, -4}, 0}, "map info = {Arbitrary, 1, 1, 1, 3, 2, 4}\n", ""},
      {"rotated",
       {true, {1, 2, 0.5, 3, 0.5, -4}, 32631},
       "",
       "a rotated map position does not go into the ENVI headers; the bands have none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(EnviHeaderText(640, 480, kEnviUInt16, c.Placement), fields + "data type = 12\n" + tail + c.Lines);
    EXPECT_EQ(EnviPlacementGap(c.Placement), c.Gap);
  }
  EXPECT_EQ(EnviPlacementGap({}), "");
}

// --envi's files: one header beside each band, of the band's type at each depth;
// none without BSQ.
TEST(EnviHeaders, BesideEachBandOfItsType) {
  struct Case {
    const char* Name;
    int Depth;
    bool Signed;
    int Type;
  };
  for (const Case& c : {Case{"8-bit", 8, false, 1}, Case{"unsigned", 16, false, 12}, Case{"signed", 16, true, 2}}) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    TDeepPicture picture(3, 2, 1, 16, c.Signed, [](int, int x, int) { return x; });
    TExportOutputs o;
    o.Bsq = o.Envi = true;
    o.Depth = c.Depth;
    ExportOutputs(picture, dir.file("x"), o);
    const std::string header = EnviHeaderText(3, 2, c.Type, {});
    for (const char* name : {"xR.hdr", "xV.hdr", "xB.hdr"}) EXPECT_EQ(Slurp(dir, name), header) << name;
  }
  TempDir dir;
  TDeepPicture picture(3, 2, 1, 16, false, [](int, int x, int) { return x; });
  TExportOutputs csv;
  csv.Csv = csv.Envi = true;
  ExportOutputs(picture, dir.file("x"), csv);
  EXPECT_FALSE(fs::exists(dir.file("xR.hdr")));
}

// GDAL opens every band by its header: the size, the type, the values (its own
// copy of the band is byte for byte ours), the geotransform and the EPSG code.
TEST(EnviHeaders, GdalReadsTheBandsBack) {
  if (!Installed("gdalinfo") || !Installed("gdal_translate") || !fs::exists("/usr/bin/python3"))
    GTEST_SKIP() << "gdalinfo, gdal_translate or /usr/bin/python3 missing";
  struct Case {
    const char* Name;
    int Depth;
    bool Signed;
    TMapPlacement Placement;
    std::string Type;
    std::string Epsg;  // "" when GDAL gives none
  };
  const std::vector<Case> cases = {
      {"uint16 utm north", 16, false, {true, {500000, 10, 0, 5000000, 0, -10}, 32631}, "UInt16", "32631"},
      {"int16 utm south", 16, true, {true, {300000.5, 20, 0, 8000000, 0, -20}, 32733}, "Int16", "32733"},
      {"byte wgs 84", 8, false, {true, {2.5, 0.05, 0, 48.5, 0, -0.05}, 4326}, "Byte", "4326"},
      {"no coordinate system", 16, false, {true, {10, 1, 0, 20, 0, -1}, 0}, "UInt16", ""},
      {"not placed", 16, false, {}, "UInt16", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    TDeepPicture picture(
        7, 5, 3, 16, c.Signed, [](int ch, int x, int y) { return (ch + 1) * (x * 1000 - y * 3001); }, c.Placement);
    TExportOutputs o;
    o.Bsq = o.Envi = true;
    o.Depth = c.Depth;
    ExportOutputs(picture, dir.file("x"), o);
    for (const char* band : {"R", "V", "B"}) {
      const std::string path = dir.file(std::string("x") + band + ".BSQ");
      int status = 0;
      const std::string info = Shell("gdalinfo -json '" + path +
                                         "' 2>/dev/null | /usr/bin/python3 -c \"import json, re, sys\n"
                                         "j = json.load(sys.stdin)\n"
                                         "wkt = j.get('coordinateSystem', {}).get('wkt', '')\n"
                                         "ids = re.findall(r'ID\\[\\\"EPSG\\\",(\\d+)\\]\\]\\s*$', wkt)\n"
                                         "gt = j.get('geoTransform')\n"
                                         "print(j['size'], j['bands'][0]['type'], ids[0] if ids else '', "
                                         "[float(v) + 0.0 for v in gt] if gt else None)\"",
                                     status);
      ASSERT_EQ(status, 0) << info;
      // The same line printed by Python from what was exported, floats as it shows them.
      std::string transform = "None";
      if (c.Placement.Known) {
        transform = "[";
        for (int i = 0; i < 6; ++i) {
          char text[64];
          std::snprintf(text, sizeof text, "%.17g", c.Placement.Transform[i]);
          transform += std::string(i ? ", " : "") + "float(" + text + ") + 0.0";
        }
        transform += "]";
      }
      const std::string want =
          Shell("/usr/bin/python3 -c \"print([7, 5], '" + c.Type + "', '" + c.Epsg + "', " + transform + ")\"", status);
      EXPECT_EQ(info, want) << band;
      const std::string copy = dir.file(std::string("copy") + band + ".raw");
      Shell("gdal_translate -q -of ENVI '" + path + "' '" + copy + "'", status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(path)) << band;
    }
  }
}
