// export --depth and --envi, and info's samples, through the real binary: files
// of deep samples written by independent tools (or our builders) give bands and
// tables of their own values; the 8-bit path notes what it narrows.
#include <gtest/gtest.h>

#include <functional>

#include "cli/cli_run.h"
#include "readers/rla_builder.h"

using cli_testing::Cli;
using cli_testing::Exec;
using cli_testing::In;
using cli_testing::Text;
using cli_testing::TRun;
using cli_testing::WriteTarga;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
using ValueFn = std::function<int(int c, int x, int y)>;

bool Installed(const std::string& Tool) { return Exec({"/bin/sh", "-c", "command -v " + Tool}).Status == 0; }

// A raw greymap (Channels 1) or pixmap (3) of two-byte samples, maximum Max.
void WritePnm(const std::string& Path, int W, int H, int Channels, int Max, const ValueFn& Fn) {
  const std::string head = std::string(Channels == 1 ? "P5" : "P6") + "\n" + std::to_string(W) + " " +
                           std::to_string(H) + "\n" + std::to_string(Max) + "\n";
  std::vector<uint8_t> f(head.begin(), head.end());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < Channels; ++c) testing_support::PutU16BE(f, uint16_t(Fn(c, x, y)));
  WriteFileBytes(Path, f);
}

// The values of a band of two bytes a sample, little-endian.
std::vector<int> Band(const std::string& Path, bool Signed) {
  const std::vector<uint8_t> b = ReadFileBytes(Path);
  std::vector<int> v;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const uint16_t u = uint16_t(b[i] | b[i + 1] << 8);
    v.push_back(Signed ? int(int16_t(u)) : int(u));
  }
  if (b.size() % 2) v.push_back(-99999);
  return v;
}

std::vector<int> Plane(int W, int H, int Channel, const ValueFn& Fn) {
  std::vector<int> v;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) v.push_back(Fn(Channel, x, y));
  return v;
}

// The comma table of Plane's values, cut at 150 each way.
std::string Table(int W, int H, int Channel, const ValueFn& Fn) {
  std::string t;
  for (int y = 0; y < std::min(H, 150); ++y) {
    for (int x = 0; x < std::min(W, 150); ++x) t += (x ? "," : "") + std::to_string(Fn(Channel, x, y));
    t += "\r\n";
  }
  return t;
}

const ValueFn kSixteen = [](int c, int x, int y) { return (c * 20011 + x * 4099 + y * 257) % 65536; };
const ValueFn kTwelve = [](int c, int x, int y) { return (c * 1001 + x * 37 + y * 411) % 4096; };
}  // namespace

// Files of 16-bit and 12-bit samples from every reader that keeps them, written
// by ImageMagick, netpbm and OpenJPEG from our own greymaps and pixmaps, or
// built here: at depth 16 each band and table holds the source values (grey
// ones in all three bands); at depth 8 the same outputs are what they were,
// with one note line.
TEST(CliDepth, BandsAndTablesHoldTheSourceValues) {
  const int w = 37, h = 5;
  struct Case {
    const char* Name;
    const char* File;
    int Channels;
    ValueFn Values;
    std::string Tool, Command;  // Command writes File from src.pgm or src.ppm; none: written here
    int Bits;
  };
  const std::vector<Case> cases = {
      {"pgm 65535", "g16.pgm", 1, kSixteen, "", "", 16},
      {"pgm 4095", "g12.pgm", 1, kTwelve, "", "", 12},
      {"ppm 65535", "c16.ppm", 3, kSixteen, "", "", 16},
      {"psd grey", "g.psd", 1, kSixteen, "convert", "convert src.pgm -depth 16 g.psd", 16},
      {"psd rgb packed", "c.psd", 3, kSixteen, "convert", "convert src.ppm -depth 16 -compress RLE c.psd", 16},
      {"sgi grey", "g.sgi", 1, kSixteen, "convert", "convert src.pgm -depth 16 sgi:g.sgi", 16},
      {"sgi rgb packed", "c.sgi", 3, kSixteen, "convert", "convert src.ppm -depth 16 -compress RLE sgi:c.sgi", 16},
      {"png grey", "g.png", 1, kSixteen, "pnmtopng", "pnmtopng src.pgm > g.png", 16},
      {"png rgb interlaced", "c.png", 3, kSixteen, "pnmtopng", "pnmtopng -interlace src.ppm > c.png", 16},
      {"jp2 grey 16", "g.jp2", 1, kSixteen, "opj_compress", "opj_compress -n 2 -i src.pgm -o g.jp2", 16},
      {"j2k rgb 12", "c.j2k", 3, kTwelve, "opj_compress", "opj_compress -n 2 -i src.ppm -o c.j2k", 12},
      {"rla 12", "c.rla", 3, kTwelve, "", "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string file = dir.file(c.File);
    if (!c.Command.empty()) {
      if (!Installed(c.Tool)) {
        std::printf("skipped %s: no %s\n", c.Name, c.Tool.c_str());
        continue;
      }
      WritePnm(dir.file(c.Channels == 1 ? "src.pgm" : "src.ppm"), w, h, c.Channels, c.Bits == 12 ? 4095 : 65535,
               c.Values);
      ASSERT_EQ(Exec({"/bin/sh", "-c", c.Command + " 2>/dev/null"}, In(dir.path().string())).Status, 0);
    } else if (std::string(c.File).ends_with(".rla")) {
      rla_fixture::TRLABuilder b;
      b.Right = w - 1;
      b.Top = h - 1;  // bottom up: stored row 0 is picture row h - 1
      b.ChannelBits = 12;
      for (int r = 0; r < h; ++r) {
        std::vector<std::vector<uint8_t>> row;
        for (int ch = 0; ch < 3; ++ch) {
          std::vector<uint16_t> samples;
          for (int x = 0; x < w; ++x) samples.push_back(uint16_t(c.Values(ch, x, h - 1 - r)));
          row.push_back(rla_fixture::WidePlanes(samples));
        }
        b.Rows.push_back(row);
      }
      WriteFileBytes(file, b.Bytes());
    } else {
      WritePnm(file, w, h, c.Channels, c.Bits == 12 ? 4095 : 65535, c.Values);
    }

    TRun deep = Cli({"export", file, dir.file("d.bsq"), "--filter", "1", "--depth", "16"});
    ASSERT_EQ(deep.Status, 0) << deep.Err;
    EXPECT_EQ(deep.Err, "");
    const char* letters[3] = {"R", "V", "B"};
    for (int ch = 0; ch < 3; ++ch) {
      const int source = c.Channels == 1 ? 0 : ch;
      EXPECT_EQ(Band(dir.file(std::string("d") + letters[ch] + ".BSQ"), false), Plane(w, h, source, c.Values))
          << letters[ch];
      EXPECT_EQ(Text(dir.file(std::string("d") + letters[ch] + ".CSV")), Table(w, h, source, c.Values)) << letters[ch];
    }

    // Depth 8: the outputs of the window's rule, and the note.
    TRun narrow = Cli({"export", file, dir.file("n.bsq"), "--filter", "1"});
    EXPECT_EQ(narrow.Status, 0) << narrow.Err;
    EXPECT_EQ(narrow.Err,
              file + ": note: " + std::to_string(c.Bits) + "-bit samples narrowed to 8 bits; --depth 16 keeps them\n");
    EXPECT_EQ(fs::file_size(dir.file("nR.BSQ")), size_t(w) * h);
    TRun info = Cli({"info", file});
    EXPECT_TRUE(info.Out.ends_with(", " + std::to_string(c.Bits) + "-bit unsigned samples\n")) << info.Out;
  }
}

// A batch over mixed files gives uniform two-byte bands (an 8-bit file's values
// widened); notes follow -q as the summary does; the headers of --envi count
// among the outputs --skip-existing looks for.
TEST(CliDepth, BatchNotesAndSkipping) {
  TempDir dir;
  WritePnm(dir.file("deep.pgm"), 3, 2, 1, 65535, kSixteen);
  WriteTarga(dir.file("flat.tga"), 3, 2, 40);
  TRun r = Cli({"export", "--to", "out", "--format", "bsq,csv", "--depth", "16", "--envi", "deep.pgm", "flat.tga"},
               In(dir.path().string()));
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "2 exported, 0 failed, 0 skipped\n");
  EXPECT_EQ(Band(dir.file("out/deepV.BSQ"), false), Plane(3, 2, 0, kSixteen));
  const std::vector<int> flat = Band(dir.file("out/flatR.BSQ"), false);
  ASSERT_EQ(flat.size(), 6u);
  EXPECT_EQ(flat[0], 40 ^ 0x55);  // the Targa's red at (0, 0), widened
  for (const char* name : {"deepR.hdr", "deepB.hdr", "flatV.hdr"})
    EXPECT_NE(Text(dir.file(std::string("out/") + name)).find("data type = 12\n"), std::string::npos) << name;

  fs::remove(dir.file("out/flatB.hdr"));
  TRun again = Cli({"export", "--to", "out", "--format", "bsq", "--depth", "16", "--envi", "--skip-existing",
                    "deep.pgm", "flat.tga"},
                   In(dir.path().string()));
  EXPECT_EQ(again.Err, "1 exported, 0 failed, 1 skipped\n");
  EXPECT_TRUE(fs::exists(dir.file("out/flatB.hdr")));

  TRun noted = Cli({"export", "--to", "n", "--format", "tab", "deep.pgm", "flat.tga"}, In(dir.path().string()));
  EXPECT_EQ(noted.Status, 0);
  EXPECT_EQ(noted.Err,
            "deep.pgm: note: 16-bit samples narrowed to 8 bits; --depth 16 keeps them\n"
            "2 exported, 0 failed, 0 skipped\n");
  TRun quiet = Cli({"export", "--to", "q", "--format", "tab", "-q", "deep.pgm"}, In(dir.path().string()));
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
  TRun single = Cli({"export", "deep.pgm", "s.tab", "-q"}, In(dir.path().string()));
  EXPECT_EQ(single.Err, "");
  // Only the bitmap: nothing narrowed that --depth 16 would keep.
  TRun bitmap = Cli({"export", "deep.pgm", "b.bmp"}, In(dir.path().string()));
  EXPECT_EQ(bitmap.Err, "");

  // 16-bit CMYK becomes colours: --depth 16 says it could not keep them.
  if (!Installed("convert")) GTEST_SKIP() << "no ImageMagick convert";
  WritePnm(dir.file("src.ppm"), 3, 2, 3, 65535, kSixteen);
  ASSERT_EQ(
      Exec({"/bin/sh", "-c", "convert src.ppm -colorspace CMYK -depth 16 cmyk.psd"}, In(dir.path().string())).Status,
      0);
  TRun cmyk = Cli({"export", "cmyk.psd", "k.csv", "--depth", "16"}, In(dir.path().string()));
  EXPECT_EQ(cmyk.Status, 0);
  EXPECT_EQ(cmyk.Err,
            "cmyk.psd: note: 16-bit samples are not grey or RGB values: the outputs hold the 8-bit picture\n");
}

// Usage errors, each before anything is read or written: a depth other than 8
// or 16, IMA at depth 16 (by extension, filter or format), --envi without BSQ.
TEST(CliDepth, UsageErrorsWriteNothing) {
  TempDir dir;
  WritePnm(dir.file("p.pgm"), 2, 2, 1, 65535, kSixteen);
  const std::string hint = "\nTry 'corvane-cli export --help' for more information.\n";
  const std::string ima = "corvane-cli: --depth 16: IMA files hold one byte a sample (write bsq, csv or tab)";
  const std::string envi =
      "corvane-cli: --envi writes headers for BSQ bands: ask for bsq (a .bsq TARGET, --filter 5 or --format bsq)";
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
  };
  const std::vector<Case> cases = {
      {{"export", "p.pgm", "x.csv", "--depth", "12"}, "corvane-cli: --depth: '12' is not one of 8, 16"},
      {{"export", "p.pgm", "x.csv", "--depth", "0x10"}, "corvane-cli: --depth: '0x10' is not one of 8, 16"},
      {{"export", "p.pgm", "x.ima", "--depth", "16"}, ima},
      {{"export", "p.pgm", "x.csv", "--filter", "4", "--depth", "16"}, ima},
      {{"export", "--to", "o", "--format", "bsq,ima", "--depth", "16", "p.pgm"}, ima},
      {{"export", "p.pgm", "x.csv", "--envi"}, envi},
      {{"export", "p.pgm", "x.ima", "--envi"}, envi},
      {{"export", "--to", "o", "--format", "csv,tab", "--envi", "p.pgm"}, envi},
  };
  for (const Case& c : cases) {
    TRun r = Cli(c.Args, In(dir.path().string()));
    EXPECT_EQ(r.Status, 2) << c.Err;
    EXPECT_EQ(r.Err, c.Err + hint);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"p.pgm"});
}
