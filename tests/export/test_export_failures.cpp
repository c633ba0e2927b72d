// Failures of the export: the message, what stays written, and what is not touched.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include "export/exporter.h"
#include "export/textout.h"
#include "export_fixtures.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/metafile.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
std::string Slurp(const TempDir& Dir, const std::string& Name) { return Text(ReadFileBytes(Dir.file(Name))); }

// Runs the export and returns the message of the EInOutError it must raise.
std::string InOutMessage(TImage& Image, const std::string& Name, int Filter) {
  try {
    ExportPicture(Image, Name, Filter);
  } catch (const EInOutError& e) { return e.what(); }
  return "(no error)";
}
}  // namespace

TEST(ExportFailures, ErrorCodesOfTheSystemErrors) {
  struct Case {
    int err, code;
    const char* message;
  } cases[] = {
      {ENOENT, 3, "Nom de fichier incorrect"},
      {ENOTDIR, 3, "Nom de fichier incorrect"},
      {EACCES, 5, "Accès au fichier refusé"},
      {EROFS, 5, "Accès au fichier refusé"},
      {EISDIR, 5, "Accès au fichier refusé"},
      {EMFILE, 4, "Trop de fichiers ouverts"},
      {ENOSPC, 101, "Disque plein"},
      {EDQUOT, 101, "Disque plein"},
      {EIO, 29, "Erreur E/S 29"},
      {EXDEV, EXDEV, "Erreur E/S 18"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InOutErrorCode(c.err), c.code) << c.err;
    EXPECT_STREQ(EInOutError(InOutErrorCode(c.err)).what(), c.message) << c.err;
  }
}

TEST(ExportFailures, MissingFolder) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(2, 2, Ramp));
  EXPECT_EQ(InOutMessage(image, dir.file("nowhere/x.csv"), 0), "Nom de fichier incorrect");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// A folder in place of an output file cannot be opened for writing, even by root.
TEST(ExportFailures, UnwritableTargetStopsTheExportKeepingEarlierFiles) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  fs::create_directory(dir.path() / "xB.TAB");
  EXPECT_EQ(InOutMessage(image, dir.file("x.csv"), 2), "Accès au fichier refusé");
  // The comma-separated output was complete and stays; the red and green TAB
  // files begun before the blue one failed are gone; nothing later ran.
  EXPECT_EQ(Slurp(dir, "xR.CSV"), "0,1,2\r\n10,11,12\r\n");
  EXPECT_EQ(Slurp(dir, "xB.CSV"), "200,200,200\r\n201,201,201\r\n");
  EXPECT_FALSE(fs::exists(dir.path() / "xR.TAB"));
  EXPECT_FALSE(fs::exists(dir.path() / "xV.TAB"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "xB.TAB"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

// Root writes to read-only files, so as root the export runs in a child that has
// given up its rights.
TEST(ExportFailures, ReadOnlyFile) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  testing_support::WriteFileBytes(dir.file("xV.BSQ"), {1, 2, 3});
  fs::permissions(dir.file("xV.BSQ"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string message;
  if (geteuid() != 0) {
    message = InOutMessage(image, dir.file("x.bsq"), 0);
  } else {
    fs::permissions(dir.path(), fs::perms::all);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFds[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      std::string m = InOutMessage(image, dir.file("x.bsq"), 0);
      if (write(pipeFds[1], m.data(), m.size()) != ssize_t(m.size())) _exit(3);
      _exit(0);
    }
    close(pipeFds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) message.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root rights here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(message, "Accès au fichier refusé");
  EXPECT_FALSE(fs::exists(dir.path() / "xR.BSQ"));
  EXPECT_EQ(Slurp(dir, "xV.BSQ"), "\x01\x02\x03");
  EXPECT_FALSE(fs::exists(dir.path() / "xB.BSQ"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

TEST(ExportFailures, FullDisk) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* name;
    int filter;
    const char* full;                     // the output that lands on a full device
    std::vector<const char*> complete;    // outputs written in full before it
    std::vector<const char*> notWritten;  // later outputs
  } cases[] = {
      {"x.bsq", 1, "x.DES", {"xR.BSQ", "xV.BSQ", "xB.BSQ"}, {"xR.CSV"}},
      {"x.ima", 2, "xR.IMA", {}, {"xR.TAB"}},
      {"x.csv", 2, "xV.TAB", {"xR.CSV", "xV.CSV", "xB.CSV", "xR.TAB"}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    TImage image;
    Show(image, MakeBitmap(3, 2, Ramp));
    fs::create_symlink("/dev/full", dir.path() / c.full);
    EXPECT_EQ(InOutMessage(image, dir.file(c.name), c.filter), "Disque plein") << c.name;
    for (const char* f : c.complete) EXPECT_GT(fs::file_size(dir.path() / f), 0u) << c.name << " " << f;
    for (const char* f : c.notWritten) EXPECT_FALSE(fs::exists(dir.path() / f)) << c.name << " " << f;
  }
  // A band failing at its closing: the red band, named before, stays; the
  // description begun is gone.
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  fs::create_symlink("/dev/full", dir.path() / "xV.BSQ");
  EXPECT_EQ(InOutMessage(image, dir.file("x.bsq"), 0), "Disque plein");
  EXPECT_EQ(Slurp(dir, "xR.BSQ"), std::string({0, 1, 2, 10, 11, 12}));
  EXPECT_FALSE(fs::exists(dir.path() / "x.DES"));
  EXPECT_FALSE(fs::exists(dir.path() / "xB.BSQ"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

TEST(ExportFailures, IconFailsBeforeAnyFileIsOpened) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  ExportPicture(image, dir.file("x.bsq"), 1);
  ExportPicture(image, dir.file("x.ima"), 2);
  const std::string before[] = {Slurp(dir, "xR.BSQ"), Slurp(dir, "x.DES"), Slurp(dir, "xB.IMA"), Slurp(dir, "xR.CSV"),
                                Slurp(dir, "xV.TAB")};
  for (int kind = 0; kind < 2; ++kind) {
    if (kind == 0) Show(image, std::make_unique<TIcon>());
    else Show(image, std::make_unique<TMetafile>());
    for (const char* name : {"x.bsq", "x.ima", "x.csv", "x.tab", "x.bmp"}) {
      try {
        ExportPicture(image, dir.file(name), 1);
        ADD_FAILURE() << name << " did not fail";
      } catch (const EInvalidOperation& e) {
        EXPECT_STREQ(e.what(), "Ne peut modifier une image que si elle contient un bitmap");
      }
    }
    const std::string after[] = {Slurp(dir, "xR.BSQ"), Slurp(dir, "x.DES"), Slurp(dir, "xB.IMA"), Slurp(dir, "xR.CSV"),
                                 Slurp(dir, "xV.TAB")};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_FALSE(fs::exists(dir.path() / "x.bmp"));
    // A bitmap-only save of a picture with no data fails as an empty picture, and
    // writes nothing.
    try {
      ExportPicture(image, dir.file("y.txt"), 3);
      ADD_FAILURE() << "the empty picture was exported";
    } catch (const EInvalidGraphic& e) { EXPECT_STREQ(e.what(), "Image vide (0 x 0)"); }
    EXPECT_FALSE(fs::exists(dir.path() / "y.bmp"));
  }
}

TEST(ExportFailures, PipeWithoutReaderFailsInsteadOfWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("xR.CSV").c_str(), 0600), 0);
  TImage image;
  Show(image, MakeBitmap(2, 2, Ramp));
  EXPECT_EQ(InOutMessage(image, dir.file("x.csv"), 0), "Erreur E/S " + std::to_string(ENXIO));
}

TEST(ExportFailures, NoPictureBitmapOnlyWritesNothing) {
  TempDir dir;
  TImage image;
  ExportPicture(image, dir.file("x.bmp"), 0);
  ExportPicture(image, dir.file("x.txt"), 3);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(image.Picture().Graphic(), nullptr);
}

namespace {
// Runs Body in a child process that first applies Setup, and returns the message
// of the exception Body raises ("(no error)" when none).
std::string MessageInChild(const std::function<void()>& Setup, const std::function<void()>& Body) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  pid_t child = fork();
  if (child < 0) return "(no fork)";
  if (child == 0) {
    close(fds[0]);
    Setup();
    std::string m = "(no error)";
    try {
      Body();
    } catch (const std::exception& e) { m = e.what(); }
    _exit(write(fds[1], m.data(), m.size()) == ssize_t(m.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::string message;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? message : "(child failed)";
}
}  // namespace

// Past a file-size limit the system takes part of a write and refuses the rest:
// the file is dropped, the other buffered files are not written later, and the
// later outputs do not run. Earlier files of those names stay as they were.
TEST(ExportFailures, ShortWrite) {
  constexpr rlim_t kLimit = 700;
  auto limited = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
  };
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(30, 30, Ramp));
  testing_support::WriteFileBytes(dir.file("xV.IMA"), {7, 8, 9});
  EXPECT_EQ(MessageInChild(limited, [&] { ExportPicture(image, dir.file("x.ima"), 3); }), "Disque plein");
  EXPECT_FALSE(fs::exists(dir.path() / "xR.IMA"));
  EXPECT_EQ(Slurp(dir, "xV.IMA"), "\x07\x08\x09");
  EXPECT_FALSE(fs::exists(dir.path() / "xB.IMA"));
  EXPECT_FALSE(fs::exists(dir.path() / "x.bmp"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
  TempDir whole;

  // The bitmap output, after complete comma tables: one column of 200 rows makes
  // 450 bytes of table and a bitmap longer than the limit.
  Show(image, MakeBitmap(1, 200, [](int, int) { return RGBColor(0, 0, 0); }));
  EXPECT_EQ(MessageInChild(limited, [&] { ExportPicture(image, dir.file("y.bmp"), 1); }),
            "Erreur d'écriture dans le flux");
  ExportPicture(image, whole.file("y.bmp"), 1);
  EXPECT_EQ(Slurp(dir, "yB.CSV"), Slurp(whole, "yB.CSV"));
  EXPECT_EQ(Slurp(dir, "yB.CSV").size(), 450u);
  EXPECT_FALSE(fs::exists(dir.path() / "y.bmp"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}
