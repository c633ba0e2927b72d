// info --json through the real binary: one JSON object per file and line.
#include <gtest/gtest.h>

#include "cli/cli_run.h"

using cli_testing::Cli;
using cli_testing::Exec;
using cli_testing::In;
using cli_testing::TRun;
using testing_support::PutU16LE;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
// A Targa file of the given type and depth with zeroed pixels, top row first.
void WriteTargaOf(const std::string& Path, uint8_t Type, uint8_t Depth, int W, int H) {
  std::vector<uint8_t> f = {0, 0, Type, 0, 0, 0, 0, 0};
  PutU16LE(f, 0), PutU16LE(f, 0), PutU16LE(f, uint16_t(W)), PutU16LE(f, uint16_t(H));
  f.push_back(Depth);
  f.push_back(0x20);
  f.resize(f.size() + size_t(W) * size_t(H) * (Depth / 8));
  WriteFileBytes(Path, f);
}
}  // namespace

// Names are escaped (quote, backslash, control characters), valid UTF-8 is kept
// and other bytes become U+FFFD; bits per sample follow the pixel format when
// the reader does not say; a failure is an object with the name and the error.
TEST(CliInfo, JsonLines) {
  TempDir dir;
  const std::string odd = "p\"q\\r\tn\nx\x01\x7f \xc3\xa9.tga";
  cli_testing::WriteTarga(dir.file(odd), 3, 2);
  WriteTargaOf(dir.file("grey.tga"), 3, 8, 2, 2);
  WriteTargaOf(dir.file("five.tga"), 2, 16, 4, 1);
  const std::string pbm = "P4\n9 1\n\xff\x80";
  WriteFileBytes(dir.file("bits.pbm"), std::vector<uint8_t>(pbm.begin(), pbm.end()));
  const std::vector<std::string> names = {odd,
                                          "grey.tga",
                                          "five.tga",
                                          "bits.pbm",
                                          "missing.tga",
                                          "\xff.tga",                 // not a leading byte
                                          "\xe0\x80\x80.tga",         // overlong
                                          "\xed\xa0\x80.tga",         // a surrogate
                                          "\xf4\x90\x80\x80.tga",     // above U+10FFFF
                                          "\xf0\x9f\x98\x80 ok.tga",  // four bytes, valid
                                          "cut.tga\xc3"};             // a sequence cut short
  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), names.begin(), names.end());
  TRun r = Cli(args, In(dir.path().string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "");
  const std::string fffd = "\xef\xbf\xbd";
  auto missing = [](const std::string& json) {
    return "{\"name\":\"" + json + "\",\"error\":\"Impossible d'ouvrir le fichier " + json + ".\"}\n";
  };
  const std::string expected =
      "{\"name\":\"p\\\"q\\\\r\\tn\\nx\\u0001\\u007f \xc3\xa9.tga\",\"width\":3,\"height\":2,"
      "\"pixel_format\":\"24bit\",\"bits_per_sample\":8,\"signed\":false,\"class\":\"TTargaGraphic\"}\n"
      "{\"name\":\"grey.tga\",\"width\":2,\"height\":2,\"pixel_format\":\"8bit\",\"bits_per_sample\":8,"
      "\"signed\":false,\"class\":\"TTargaGraphic\"}\n"
      "{\"name\":\"five.tga\",\"width\":4,\"height\":1,\"pixel_format\":\"15bit\",\"bits_per_sample\":5,"
      "\"signed\":false,\"class\":\"TTargaGraphic\"}\n"
      "{\"name\":\"bits.pbm\",\"width\":9,\"height\":1,\"pixel_format\":\"1bit\",\"bits_per_sample\":1,"
      "\"signed\":false,\"class\":\"TPPMGraphic\"}\n" +
      missing("missing.tga") + missing(fffd + ".tga") + missing(fffd + fffd + fffd + ".tga") +
      missing(fffd + fffd + fffd + ".tga") + missing(fffd + fffd + fffd + fffd + ".tga") +
      missing("\xf0\x9f\x98\x80 ok.tga") + "{\"name\":\"cut.tga" + fffd +
      "\",\"error\":\"Extension de fichier graphique inconnue (.tga" + fffd + ")\"}\n";
  EXPECT_EQ(r.Out, expected);

  // A strict parser reads every line back, the names as given.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TRun parsed = Exec({"/usr/bin/python3", "-c",
                      "import json, sys\n"
                      "for line in sys.stdin.buffer.read().decode('utf-8').splitlines():\n"
                      "    o = json.loads(line)\n"
                      "    print(json.dumps(o['name']), sorted(o))\n"},
                     In(dir.path().string(), r.Out));
  EXPECT_EQ(parsed.Status, 0) << parsed.Err;
  const std::string fields = "['bits_per_sample', 'class', 'height', 'name', 'pixel_format', 'signed', 'width']\n";
  const std::string failure = "['error', 'name']\n";
  EXPECT_EQ(parsed.Out.substr(0, parsed.Out.find('\n') + 1),
            "\"p\\\"q\\\\r\\tn\\nx\\u0001\\u007f \\u00e9.tga\" " + fields);
  EXPECT_NE(parsed.Out.find("\"\\ufffd.tga\" " + failure), std::string::npos) << parsed.Out;
  EXPECT_NE(parsed.Out.find("\"\\ud83d\\ude00 ok.tga\" " + failure), std::string::npos) << parsed.Out;
  EXPECT_EQ(std::count(parsed.Out.begin(), parsed.Out.end(), '\n'), ptrdiff_t(names.size()));

  // The text listing keeps its fields and ends with the samples' depth and kind.
  TRun text = Cli({"info", "grey.tga"}, In(dir.path().string()));
  EXPECT_EQ(text.Out, "grey.tga: 2 x 2, 8bit, TTargaGraphic, 8-bit unsigned samples\n");
}
