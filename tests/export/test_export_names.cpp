// Names and output choice of the export command, and the examples of outputs on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "export/exporter.h"
#include "export_fixtures.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::TempDir;

namespace {
// Checks how an export turns a name and a filter index into files on disk. The first tests call
// the string steps alone: upper-casing, splitting off the extension, choosing outputs. The later
// ones run ExportPicture on a small picture in a temporary folder and compare the folder's listing
// with the expected names, so an extra file fails as surely as a missing one.
std::set<std::string> FilesIn(const std::filesystem::path& Dir) {
  std::set<std::string> names;
  // Lists one level, folders included, which is why the last test sees "a.b" itself and not its
  // contents. The set also removes any dependence on directory order.
  for (const auto& e : std::filesystem::directory_iterator(Dir)) names.insert(e.path().filename().string());
  return names;
}
}  // namespace

TEST(ExportNames, MajusculeChangesOnlyAsciiLetters) {
  EXPECT_EQ(majuscule(".csv"), ".CSV");
  EXPECT_EQ(majuscule("x.Bsq-09_z"), "X.BSQ-09_Z");
  EXPECT_EQ(majuscule("été.ima"), "éTé.IMA");  // accented letters stay as they are
  EXPECT_EQ(majuscule(""), "");
}

TEST(ExportNames, BaseNameAndExtension) {
  struct Case {
    const char* path;
    const char* base;
    const char* extension;
  } cases[] = {
      {"dir/x.csv", "dir/x", ".csv"},   {"x", "x", ""},
      {"x.tar.gz", "x.tar", ".gz"},     {"x.", "x", "."},
      {"a.b/img", "a.b/img", ""},                                  // a folder's dot is not the file's extension
      {"/p/a.b/img", "/p/a.b/img", ""}, {".csv", ".csv", ".csv"},  // a dot in the first position is never taken
      {"dir/.csv", "dir/", ".csv"},     {"", "", ""},
  };
  // The two results need not join back into the path: ".csv" keeps its whole name as base and
  // still yields ".csv" as extension, while "dir/.csv" is split.
  for (const Case& c : cases) {
    EXPECT_EQ(sansextension(c.path), c.base) << c.path;
    EXPECT_EQ(ExportExtension(c.path), c.extension) << c.path;
  }
}

// The extension, in any case, and the filter (1 CSV, 2 TAB, 3 bitmap, 4 IMA, 5 BSQ, 0 none) each
// ask for an output, and both are granted: "x.csv" with 2 gives CSV and TAB. The exception is BSQ
// with IMA, where BSQ alone remains, whichever side asked for it.
TEST(ExportNames, ChoiceFollowsExtensionAndFilterIndex) {
  auto outputs = [](bool bsq, bool ima, bool csv, bool tab, bool bmp) {
    TExportOutputs o;
    o.Bsq = bsq, o.Ima = ima, o.Csv = csv, o.Tab = tab, o.Bitmap = bmp;
    return o;
  };
  struct Case {
    const char* name;
    int filter;
    TExportOutputs expected;
  } cases[] = {
      {"x.csv", 1, outputs(false, false, true, false, false)},
      {"x.csv", 2, outputs(false, false, true, true, false)},
      {"x", 4, outputs(false, true, false, false, false)},
      {"x.ima", 5, outputs(true, false, false, false, false)},
      {"x.bsq", 4, outputs(true, false, false, false, false)},
      {"x.IMA", 1, outputs(false, true, true, false, false)},
      {"x.bmp", 1, outputs(false, false, true, false, true)},
      {"x.txt", 3, outputs(false, false, false, false, true)},
      {"x.Csv", 0, outputs(false, false, true, false, false)},
      {"x.tAb", 0, outputs(false, false, false, true, false)},
      {"x.BmP", 0, outputs(false, false, false, false, true)},
      {"x.bsq.txt", 0, outputs(false, false, false, false, false)},
      {"x", 0, outputs(false, false, false, false, false)},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseOutputs(c.name, c.filter), c.expected) << c.name << " " << c.filter;
}

// The examples, run on a picture and checked on disk.
TEST(ExportCommand, ExamplesWriteTheirFiles) {
  // Tables and bands make one file per channel, with the extension in capitals; BSQ adds a single
  // x.DES. The bitmap is one file with ".bmp" in small letters, even when the name given was
  // "x.Bmp" or "x.txt".
  const std::set<std::string> csv = {"xR.CSV", "xV.CSV", "xB.CSV"};
  const std::set<std::string> tab = {"xR.TAB", "xV.TAB", "xB.TAB"};
  const std::set<std::string> ima = {"xR.IMA", "xV.IMA", "xB.IMA"};
  const std::set<std::string> bsq = {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES"};
  const std::set<std::string> bmp = {"x.bmp"};
  auto join = [](std::initializer_list<std::set<std::string>> sets) {
    std::set<std::string> all;
    for (const auto& s : sets) all.insert(s.begin(), s.end());
    return all;
  };
  struct Case {
    const char* name;
    int filter;
    std::set<std::string> files;
  } cases[] = {
      {"x.csv", 1, csv},
      {"x.csv", 2, join({csv, tab})},
      {"x", 4, ima},
      {"x.ima", 5, bsq},
      {"x.bsq", 4, bsq},
      {"x.IMA", 1, join({ima, csv})},
      {"x.bmp", 1, join({csv, bmp})},
      {"x.txt", 3, bmp},
      {"x.cSv", 0, csv},
      {"x.Bmp", 0, bmp},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TImage image;
    Show(image, MakeBitmap(3, 2, Ramp));
    ExportPicture(image, dir.file(c.name), c.filter);
    EXPECT_EQ(FilesIn(dir.path()), c.files) << c.name << " " << c.filter;
  }
}

TEST(ExportCommand, FolderWithDotAndNameWithout) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "a.b");
  TImage image;
  Show(image, MakeBitmap(2, 2, Ramp));
  ExportPicture(image, dir.file("a.b/img"), 1);
  // The outputs go inside the folder, named after the file.
  EXPECT_EQ(FilesIn(dir.path() / "a.b"), (std::set<std::string>{"imgR.CSV", "imgV.CSV", "imgB.CSV"}));
  // Had the folder's dot been taken for the extension's, the base would be "a" and the files would
  // land here, as "aR.CSV" beside the folder.
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"a.b"});
}
