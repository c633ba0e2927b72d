// 16-bit and signed TIFFs written by GDAL and libtiff's tiffcp, through export
// --depth 16 --envi: the bands and tables hold what gdal_translate -of ENVI reads
// from the same file, the 8-bit bands the values narrowed (signed ones moved up
// by half their range first), and gdalinfo opens every band with the input's
// size, type, geotransform and EPSG code.
#include <gtest/gtest.h>

#include "cli/cli_run.h"

using cli_testing::Cli;
using cli_testing::Exec;
using cli_testing::In;
using cli_testing::Text;
using cli_testing::TRun;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
bool Installed(const std::string& Tool) { return Exec({"/bin/sh", "-c", "command -v " + Tool}).Status == 0; }

TRun Sh(const std::string& Command, const TempDir& Dir) {
  return Exec({"/bin/sh", "-c", Command}, In(Dir.path().string()));
}

// The source values: Bands planes of W x H, from numpy, as an ESRI .bil (its own
// header format, read by GDAL's EHdr driver) that gdal_translate makes a TIFF of.
bool WriteSource(const TempDir& Dir, int W, int H, int Bands, const std::string& Type) {
  const std::string dtype = Type == "Int16" ? "<i2" : Type == "UInt16" ? "<u2" : "u1";
  const std::string pixel = Type == "Int16" ? "SIGNEDINT" : "UNSIGNEDINT";
  const std::string bits = Type == "Byte" ? "8" : "16";
  const std::string script =
      "import numpy as np\n"
      "w, h, n = " +
      std::to_string(W) + ", " + std::to_string(H) + ", " + std::to_string(Bands) +
      "\n"
      "v = np.arange(w * h * n, dtype=np.int64).reshape(n, h, w)\n"
      "v = (v * 7919 + (v % 13) * 40503) % " +
      (Type == "Byte" ? "256" : "65536") + (Type == "Int16" ? " - 32768" : "") +
      "\n"
      "v.astype('" +
      dtype +
      "').tofile('src.bil')\n"
      "open('src.hdr', 'w').write('BYTEORDER I\\nLAYOUT BSQ\\nNROWS %d\\nNCOLS %d\\nNBANDS %d\\nNBITS " +
      bits + "\\nPIXELTYPE " + pixel + "\\n' % (h, w, n))\n";
  return Exec({"/usr/bin/python3", "-c", script}, In(Dir.path().string())).Status == 0;
}

// size, type of band 1, EPSG code and geotransform as gdalinfo gives them; "" on failure.
std::string GdalSays(const TempDir& Dir, const std::string& File) {
  TRun r = Sh("gdalinfo -json '" + File +
                  "' 2>/dev/null | /usr/bin/python3 -c \"import json, re, sys\n"
                  "j = json.load(sys.stdin)\n"
                  "wkt = j.get('coordinateSystem', {}).get('wkt', '')\n"
                  "ids = re.findall(r'ID\\[\\\"EPSG\\\",(\\d+)\\]\\]\\s*$', wkt)\n"
                  "gt = j.get('geoTransform')\n"
                  "print(j['size'], j['bands'][0]['type'], ids[0] if ids else '', "
                  "[round(float(v), 9) + 0.0 for v in gt] if gt else None)\"",
              Dir);
  return r.Status == 0 ? r.Out : std::string();
}

// Values of a raw band file: one byte a sample, or two little-endian ones.
std::vector<int> Values(const std::vector<uint8_t>& Bytes, size_t From, size_t Count, int Size, bool Signed) {
  std::vector<int> v;
  for (size_t i = 0; i < Count; ++i) {
    const size_t at = From + i * size_t(Size);
    if (at + size_t(Size) > Bytes.size()) break;
    const uint16_t u = Size == 1 ? Bytes[at] : uint16_t(Bytes[at] | Bytes[at + 1] << 8);
    v.push_back(Signed && Size == 2 ? int(int16_t(u)) : int(u));
  }
  return v;
}
}  // namespace

TEST(CliGeo, TiffsOfGdalAndTiffcpAgainstGdal) {
  for (const char* tool : {"gdal_translate", "gdalinfo", "tiffcp"})
    if (!Installed(tool)) GTEST_SKIP() << tool << " missing";
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const int w = 23, h = 9;
  struct Case {
    const char* Name;
    std::string Type;
    int Bands;
    std::string Options;  // gdal_translate's, after the source
    std::string Copy;     // a tiffcp command line making in.tif from made.tif; empty: none
    bool Placed;
    std::string Note;  // what the export says besides, "" for nothing
  };
  const std::string utm = "-a_srs EPSG:32631 -a_ullr 500000 5000000 500230 4999910 ";
  const std::vector<Case> cases = {
      {"uint16 grey strips", "UInt16", 1, utm + "-co TILED=NO -co BLOCKYSIZE=4", "", true, ""},
      {"uint16 grey tiles big-endian", "UInt16", 1,
       utm + "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 -co ENDIANNESS=BIG", "", true, ""},
      {"int16 grey deflate predictor big-endian", "Int16", 1,
       "-a_srs EPSG:32733 -a_ullr 300000 8000000 300460 7999820 -co COMPRESS=DEFLATE -co PREDICTOR=2 "
       "-co ENDIANNESS=BIG",
       "", true, ""},
      {"int16 rgb tiles", "Int16", 3, utm + "-co PHOTOMETRIC=RGB -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16", "",
       true, ""},
      {"uint16 rgb planar lzw", "UInt16", 3, utm + "-co PHOTOMETRIC=RGB -co INTERLEAVE=BAND -co COMPRESS=LZW", "", true,
       ""},
      {"uint16 rgba", "UInt16", 4, utm + "-co PHOTOMETRIC=RGB -co ALPHA=YES", "", true, ""},
      {"uint16 pixel is point", "UInt16", 1, utm + "-mo AREA_OR_POINT=Point", "", true, ""},
      {"byte wgs 84", "Byte", 3, "-a_srs EPSG:4326 -a_ullr 2.5 48.5 3.65 48.05 -co PHOTOMETRIC=RGB", "", true, ""},
      {"uint16 lambert 93", "UInt16", 1, "-a_srs EPSG:2154 -a_ullr 700000 6600000 700230 6599910", "", true,
       "EPSG:2154 is not named in the ENVI headers (WGS 84 and its UTM zones are); the bands keep their map "
       "position only"},
      {"tiffcp big-endian tiles", "UInt16", 1, "", "tiffcp -B -t -w 16 -l 16 made.tif in.tif", false, ""},
      {"tiffcp signed little-endian packbits", "Int16", 3, "-co PHOTOMETRIC=RGB",
       "tiffcp -L -c packbits made.tif in.tif", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    ASSERT_TRUE(WriteSource(dir, w, h, c.Bands, c.Type));
    const std::string made = c.Copy.empty() ? "in.tif" : "made.tif";
    ASSERT_EQ(Sh("gdal_translate -q -ot " + c.Type + " " + c.Options + " src.bil " + made, dir).Status, 0);
    if (!c.Copy.empty()) { ASSERT_EQ(Sh(c.Copy + " 2>/dev/null", dir).Status, 0); }
    // Band after band, whatever the TIFF's interleaving.
    ASSERT_EQ(Sh("gdal_translate -q -of ENVI -co INTERLEAVE=BSQ in.tif ref.raw", dir).Status, 0);
    const std::vector<uint8_t> ref = ReadFileBytes(dir.file("ref.raw"));
    const int size = c.Type == "Byte" ? 1 : 2;
    const bool isSigned = c.Type == "Int16";
    const size_t plane = size_t(w) * h;

    TRun deep = Cli({"export", "in.tif", "d.bsq", "--filter", "1", "--depth", "16", "--envi"}, In(dir.path().string()));
    ASSERT_EQ(deep.Status, 0) << deep.Err;
    EXPECT_EQ(deep.Err, c.Note.empty() ? "" : "in.tif: note: " + c.Note + "\n");
    TRun narrow = Cli({"export", "in.tif", "n.bsq"}, In(dir.path().string()));
    ASSERT_EQ(narrow.Status, 0) << narrow.Err;
    if (c.Type != "Byte")
      EXPECT_EQ(narrow.Err, std::string("in.tif: note: 16-bit ") + (isSigned ? "signed " : "") +
                                "samples narrowed to 8 bits; --depth 16 keeps them\n");
    else EXPECT_EQ(narrow.Err, "");

    std::string input = GdalSays(dir, "in.tif");
    ASSERT_FALSE(input.empty());
    // A Byte file's bands are written widened: GDAL reads them as UInt16.
    if (c.Type == "Byte") input.replace(input.find(" Byte "), 6, " UInt16 ");
    if (!c.Note.empty()) input.replace(input.find(" 2154 "), 6, "  ");
    const char* letters[3] = {"R", "V", "B"};
    for (int ch = 0; ch < 3; ++ch) {
      SCOPED_TRACE(letters[ch]);
      const int band = c.Bands == 1 ? 0 : ch;
      const std::vector<int> want = Values(ref, size_t(band) * plane * size, plane, size, isSigned);
      const std::string bsq = dir.file(std::string("d") + letters[ch] + ".BSQ");
      EXPECT_EQ(Values(ReadFileBytes(bsq), 0, plane, 2, isSigned), want);
      // The 8-bit band: the high byte, after the signed mend.
      std::vector<int> shown;
      for (int v : want) shown.push_back(size == 1 ? v : ((isSigned ? v + 32768 : v) >> 8));
      EXPECT_EQ(Values(ReadFileBytes(dir.file(std::string("n") + letters[ch] + ".BSQ")), 0, plane, 1, false), shown);
      std::string table;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) table += (x ? "," : "") + std::to_string(want[size_t(y) * w + x]);
        table += "\r\n";
      }
      EXPECT_EQ(Text(dir.file(std::string("d") + letters[ch] + ".CSV")), table);
    }
    // GDAL reads band R by its header; the other headers are the same text.
    const std::string band16 = GdalSays(dir, "dR.BSQ");
    if (c.Placed) EXPECT_EQ(band16, input);
    else EXPECT_EQ(band16, "[" + std::to_string(w) + ", " + std::to_string(h) + "] " + c.Type + "  None\n");
    EXPECT_EQ(Text(dir.file("dV.hdr")), Text(dir.file("dR.hdr")));
    EXPECT_EQ(Text(dir.file("dB.hdr")), Text(dir.file("dR.hdr")));
  }
}
