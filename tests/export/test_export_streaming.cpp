// The first band output written while the picture loads: the files of the plain
// path, nothing left by a load that fails, and the rows the readers tell.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "export/exporter.h"
#include "export/outputfile.h"
#include "export_fixtures.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/threads.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
// A reader for the tests (".rowtest"): four little-endian numbers (width, height,
// the row it fails at or 0xFFFFFFFF, the pixel format's bits: 8 under a palette,
// else 24), then nothing: each row's pixels are made from its number and told
// one at a time. AtRow hears each row told, after the telling.
class TRowTestGraphic : public TBitmap {
  CORVANE_DECLARE_GRAPHIC(TRowTestGraphic)
public:
  static std::function<void(int)> AtRow;
  static bool ChangePaletteAtEnd;

  void LoadFromStream(TStream& Stream) override {
    uint8_t head[16];
    Stream.ReadBuffer(head, sizeof head);
    const int w = int(GetU32LE(head)), h = int(GetU32LE(head + 4)), bits = int(GetU32LE(head + 12));
    const uint32_t failAt = GetU32LE(head + 8);
    SetPixelFormat(bits == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    if (bits == 8) SetPalette(Palette(0));
    SetSize(w, h);
    Progress(TProgressStage::psStarting, 0);
    for (int y = 0; y < h; ++y) {
      if (uint32_t(y) == failAt) throw Exception("Lecture interrompue");
      uint8_t* row = ScanLine(y);
      for (int64_t i = 0; i < RowBytes(); ++i) row[i] = uint8_t(i * 13 + y * 7 + (i >> 9));
      Progress(TProgressStage::psRunning, y + 1);
      if (AtRow) AtRow(y + 1);
    }
    if (ChangePaletteAtEnd && bits == 8) SetPalette(Palette(1));
    Progress(TProgressStage::psEnding, h);
  }

private:
  static HPALETTE Palette(int Shift) {
    TLogPalette log;
    log.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) log.palPalEntry[i] = {uint8_t(i + Shift), uint8_t(255 - i), uint8_t(i * 5), 0};
    return CreatePalette(log);
  }
};
CORVANE_GRAPHIC_CLASS(TRowTestGraphic, TBitmap)
std::function<void(int)> TRowTestGraphic::AtRow;
bool TRowTestGraphic::ChangePaletteAtEnd = false;

std::vector<uint8_t> RowTestFile(uint32_t W, uint32_t H, uint32_t FailAt = 0xFFFFFFFF, uint32_t Bits = 24) {
  std::vector<uint8_t> f;
  for (uint32_t v : {W, H, FailAt, Bits}) testing_support::PutU32LE(f, v);
  return f;
}

// Registers the test reader for one test.
class Streaming : public ::testing::Test {
protected:
  void SetUp() override {
    if (WorkerThreads() <= 1) GTEST_SKIP() << "one thread: the export waits for the load";
    RegisterFileFormat("rowtest", "test rows", TRowTestGraphic::StaticClass());
  }
  void TearDown() override {
    UnregisterGraphicClass(TRowTestGraphic::StaticClass());
    TRowTestGraphic::AtRow = nullptr;
    TRowTestGraphic::ChangePaletteAtEnd = false;
  }
};

std::vector<std::string> Names(const fs::path& Dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each file of Dir against the file of that name in Other.
void ExpectSameFiles(const fs::path& Dir, const fs::path& Other) {
  ASSERT_EQ(Names(Dir), Names(Other));
  for (const std::string& name : Names(Dir))
    EXPECT_TRUE(ReadFileBytes((Dir / name).string()) == ReadFileBytes((Other / name).string())) << name;
}

// The plain path: the whole load, then the export.
void LoadThenExport(const std::string& Input, const std::string& Base, const TExportOutputs& Outputs) {
  std::unique_ptr<TGraphic> picture = LoadPictureFile(Input);
  ExportOutputs(*picture, Base, Outputs);
}

TExportOutputs Outputs(bool Bsq, bool Ima, bool Csv = false, bool Bitmap = false) {
  TExportOutputs o;
  o.Bsq = Bsq, o.Ima = Ima, o.Csv = Csv, o.Bitmap = Bitmap;
  return o;
}
}  // namespace

// The band files exist, under their temporaries only, while the reader is still
// at work; at the end they are those of the plain path.
TEST_F(Streaming, BandsAreWrittenWhileTheReaderWorks) {
  struct Case {
    const char* What;
    TExportOutputs Outputs;
    uint32_t Bits;
    std::vector<const char*> Streamed;
  } cases[] = {
      {"bsq", Outputs(true, false), 24, {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES"}},
      {"ima", Outputs(false, true), 8, {"xR.IMA", "xV.IMA", "xB.IMA"}},
      {"bsq, ima, csv and bitmap", Outputs(true, true, true, true), 24, {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir in, streamed, plain;
    WriteFileBytes(in.file("p.rowtest"), RowTestFile(1300, 900, 0xFFFFFFFF, c.Bits));
    int pendingMidway = -1;
    bool namedMidway = false;
    TRowTestGraphic::AtRow = [&](int Rows) {
      if (Rows != 800) return;
      pendingMidway = PendingTemporaries();
      for (const char* name : c.Streamed) namedMidway |= fs::exists(streamed.path() / name);
    };
    ExportPictureFile(in.file("p.rowtest"), streamed.file("x"), c.Outputs);
    TRowTestGraphic::AtRow = nullptr;
    EXPECT_EQ(pendingMidway, int(c.Streamed.size()));
    EXPECT_FALSE(namedMidway);
    LoadThenExport(in.file("p.rowtest"), plain.file("x"), c.Outputs);
    ExpectSameFiles(streamed.path(), plain.path());
    EXPECT_EQ(PendingTemporaries(), 0);
  }
}

// A load that fails part-way leaves what the plain path leaves: no file of the
// export, the earlier ones as they were, no temporary.
TEST_F(Streaming, AFailedLoadLeavesNothing) {
  for (const TExportOutputs& outputs : {Outputs(true, false), Outputs(false, true), Outputs(true, true, true, true)}) {
    TempDir in, dir;
    WriteFileBytes(in.file("p.rowtest"), RowTestFile(1300, 900, 700));
    for (const char* name : {"xR.BSQ", "xB.IMA", "x.DES"}) WriteFileBytes(dir.file(name), {'e'});
    std::string message;
    try {
      ExportPictureFile(in.file("p.rowtest"), dir.file("x"), outputs);
    } catch (const Exception& e) { message = e.what(); }
    EXPECT_EQ(message, "Lecture interrompue");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"x.DES", "xB.IMA", "xR.BSQ"}));
    for (const char* name : {"xR.BSQ", "xB.IMA", "x.DES"}) EXPECT_EQ(Text(ReadFileBytes(dir.file(name))), "e");
    EXPECT_EQ(PendingTemporaries(), 0);
  }
}

// A reader that changes the palette after its first rows breaks its word: the
// bands begun are dropped and written again from the picture as loaded.
TEST_F(Streaming, APictureChangedAfterItsStartIsExportedAgain) {
  TRowTestGraphic::ChangePaletteAtEnd = true;
  TempDir in, streamed, plain;
  WriteFileBytes(in.file("p.rowtest"), RowTestFile(1300, 900, 0xFFFFFFFF, 8));
  ExportPictureFile(in.file("p.rowtest"), streamed.file("x"), Outputs(true, false));
  LoadThenExport(in.file("p.rowtest"), plain.file("x"), Outputs(true, false));
  ExpectSameFiles(streamed.path(), plain.path());
  EXPECT_EQ(PendingTemporaries(), 0);
}

namespace {
// A JPEG of W x H, smooth enough to look like a photograph, through libjpeg.
std::vector<uint8_t> Jpeg(int W, int H, int Components) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(W);
  c.image_height = JDIMENSION(H);
  c.input_components = Components;
  c.in_color_space = Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(W) * size_t(Components));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < Components; ++k) row[size_t(x * Components + k)] = uint8_t((x * (k + 1) + y * 3) / 4);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> data(out, out + size);
  std::free(out);
  return data;
}

std::vector<uint8_t> Ppm(const std::string& Magic, int W, int H, int Max) {
  std::string text = Magic + "\n" + std::to_string(W) + " " + std::to_string(H) + "\n" + std::to_string(Max) + "\n";
  std::vector<uint8_t> f(text.begin(), text.end());
  const int samples = Magic == "P6" || Magic == "P3" ? 3 : 1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W * samples; ++x) {
      const int v = (x * 7 + y * 3) % (Max + 1);
      if (Magic == "P3") {
        const std::string n = std::to_string(v) + (x + 1 == W * samples ? "\n" : " ");
        f.insert(f.end(), n.begin(), n.end());
      } else if (Max > 255) {
        f.push_back(uint8_t(v >> 8)), f.push_back(uint8_t(v));
      } else {
        f.push_back(uint8_t(v));
      }
    }
  return f;
}

// The progress a load tells, with a copy of the rows told at the time they were.
struct TTold {
  std::vector<TGraphic::TProgressStage> Stages;
  std::vector<int> Rows;
  int Height = -1;
  std::vector<std::vector<uint8_t>> RowsSeen;  // rows 0.. as they were when first told
};
}  // namespace

// The readers that tell their rows tell them from the top, never going down, up to
// the height, once the size is set and before the load ends; a row told holds its
// final pixels.
TEST(LoadProgress, RowsToldMonotonicallyToTheHeight) {
  TempDir dir;
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"colour.jpg", Jpeg(333, 517, 3)},       {"grey.jpg", Jpeg(640, 100, 1)},
      {"raw.ppm", Ppm("P6", 1000, 1500, 255)}, {"raw.pgm", Ppm("P5", 301, 40, 1000)},
      {"plain.ppm", Ppm("P3", 31, 45, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(dir.file(c.Name), c.Bytes);
    TTold told;
    std::unique_ptr<TGraphic> picture = LoadPictureFileWatched(
        dir.file(c.Name), [&](const TGraphic& Loading, TGraphic::TProgressStage Stage, int Done, int Rows) {
          told.Stages.push_back(Stage);
          told.Rows.push_back(Done);
          if (told.Height < 0) told.Height = Rows;
          EXPECT_EQ(Rows, Loading.Height());
          const auto& bitmap = dynamic_cast<const TBitmap&>(Loading);
          while (int(told.RowsSeen.size()) < Done) {
            const int y = int(told.RowsSeen.size());
            told.RowsSeen.emplace_back(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowBytes());
          }
        });
    auto& bitmap = dynamic_cast<TBitmap&>(*picture);
    ASSERT_GE(told.Stages.size(), 2u);
    EXPECT_EQ(told.Stages.front(), TGraphic::TProgressStage::psStarting);
    EXPECT_EQ(told.Rows.front(), 0);
    EXPECT_EQ(told.Stages.back(), TGraphic::TProgressStage::psEnding);
    EXPECT_EQ(told.Rows.back(), bitmap.Height());
    EXPECT_EQ(told.Height, bitmap.Height());
    for (size_t i = 1; i < told.Rows.size(); ++i) {
      EXPECT_GE(told.Rows[i], told.Rows[i - 1]) << i;
      if (i + 1 < told.Rows.size()) { EXPECT_EQ(told.Stages[i], TGraphic::TProgressStage::psRunning) << i; }
    }
    // More than the start and the end: the rows came as they were read.
    EXPECT_GT(told.Stages.size(), 3u);
    ASSERT_EQ(int(told.RowsSeen.size()), bitmap.Height());
    int changed = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
      changed +=
          told.RowsSeen[size_t(y)] != std::vector<uint8_t>(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowBytes());
    EXPECT_EQ(changed, 0);
    // The same picture as the plain load's.
    std::unique_ptr<TGraphic> plain = LoadPictureFile(dir.file(c.Name));
    EXPECT_EQ(testing_support::Pixels(bitmap), testing_support::Pixels(dynamic_cast<TBitmap&>(*plain)));
  }
}

// A JPEG cut short fails with libjpeg's code either way, and leaves nothing.
TEST(LoadProgress, TruncatedJpegWhileExporting) {
  TempDir dir;
  auto bytes = Jpeg(1400, 1000, 3);
  bytes.resize(bytes.size() * 2 / 3);
  WriteFileBytes(dir.file("cut.jpg"), bytes);
  std::string plain, streamed;
  try {
    LoadPictureFile(dir.file("cut.jpg"));
  } catch (const Exception& e) { plain = e.what(); }
  try {
    ExportPictureFile(dir.file("cut.jpg"), dir.file("x"), Outputs(true, false, true));
  } catch (const Exception& e) { streamed = e.what(); }
  EXPECT_EQ(plain.rfind("Erreur JPEG #", 0), 0u) << plain;
  EXPECT_EQ(streamed, plain);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"cut.jpg"});
}
