// Outputs take their names only when complete: what a failure leaves, what a
// replaced file keeps, which targets are written in place, and the signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "export/exporter.h"
#include "export/outputfile.h"
#include "export_fixtures.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::DropRoot;
using testing_support::MessageInChild;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
// Every output of a BSQ, IMA, CSV, TAB and bitmap export of x, with distinct
// earlier contents.
const char* const kAllOutputs[] = {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES",  "xR.IMA", "xV.IMA", "xB.IMA",
                                   "xR.CSV", "xV.CSV", "xB.CSV", "xR.TAB", "xV.TAB", "xB.TAB", "x.bmp"};

void WriteEarlierFiles(const TempDir& Dir) {
  for (const char* name : kAllOutputs) WriteFileBytes(Dir.file(name), {uint8_t(name[1]), uint8_t(name[3]), 'e'});
}

// The earlier files that are still as they were.
std::vector<std::string> Untouched(const TempDir& Dir) {
  std::vector<std::string> same;
  for (const char* name : kAllOutputs)
    if (ReadFileBytes(Dir.file(name)) == std::vector<uint8_t>{uint8_t(name[1]), uint8_t(name[3]), 'e'})
      same.push_back(name);
  return same;
}

// A picture of two buffers per band and more, so that the band writers run at once.
std::unique_ptr<TBitmap> LargePicture() { return MakeBitmap(1200, 1000, Ramp); }
}  // namespace

// The system refusing the bytes part-way, for every output in turn: the output
// failing leaves no file and no temporary, the earlier file of its name is as it
// was, and so are those of the outputs after it.
TEST(AtomicOutputs, FileSizeLimitKeepsTheEarlierFiles) {
  struct Case {
    const char* Target;
    int Filter;
    rlim_t Limit;
    const char* Message;
    std::vector<const char*> Replaced;  // outputs completed before the failure
  } cases[] = {
      {"x.bsq", 1, 4000, "Disque plein", {}},
      {"x.ima", 1, 4000, "Disque plein", {}},
      {"x.csv", 2, 2000, "Disque plein", {}},  // a table takes some 18000 bytes
      {"x.tab", 3, 40000, "Erreur d'écriture dans le flux", {"xR.TAB", "xV.TAB", "xB.TAB"}},  // the bitmap 90054
      {"x.bsq", 0, 1100000, "Disque plein", {}},  // in the second buffer of each band
      {"x.ima", 0, 700000, "Disque plein", {}},   // in the first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + " " + std::to_string(c.Limit));
    TempDir dir;
    WriteEarlierFiles(dir);
    TImage image;
    Show(image, c.Limit > 100000 ? LargePicture() : MakeBitmap(1000, 30, Ramp));
    const std::string message = MessageInChild(
        [&] {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit limit{c.Limit, c.Limit};
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        },
        [&] { ExportPicture(image, dir.file(c.Target), c.Filter); });
    EXPECT_EQ(message, c.Message);
    std::vector<std::string> expected;
    for (const char* name : kAllOutputs)
      if (std::find_if(c.Replaced.begin(), c.Replaced.end(), [&](const char* r) { return std::string(r) == name; }) ==
          c.Replaced.end())
        expected.push_back(name);
    EXPECT_EQ(Untouched(dir), expected);
    EXPECT_TRUE(Temporaries(dir.path()).empty());
  }
}

// A file system that fills up: a small tmpfs mounted for the test (root only).
TEST(AtomicOutputs, FullFileSystemKeepsTheEarlierFiles) {
  TempDir dir;
  const std::string mountPoint = dir.file("small");
  fs::create_directory(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string Path;
    ~Unmount() { umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  // 1.2 MB a band: the second band no longer fits beside the earlier files.
  for (const char* name : {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES"}) WriteFileBytes(mountPoint + "/" + name, {'e'});
  TImage image;
  Show(image, LargePicture());
  try {
    ExportPicture(image, mountPoint + "/x.bsq", 0);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) { EXPECT_STREQ(e.what(), "Disque plein"); }
  for (const char* name : {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES"})
    EXPECT_EQ(Slurp(mountPoint + "/" + name), "e") << name;
  EXPECT_TRUE(Temporaries(mountPoint).empty());
  // A picture that fits replaces them all.
  Show(image, MakeBitmap(300, 200, Ramp));
  ExportPicture(image, mountPoint + "/x.bsq", 0);
  EXPECT_EQ(fs::file_size(mountPoint + "/xR.BSQ"), 60000u);
  EXPECT_EQ(PendingTemporaries(), 0);
}

// A replaced file keeps its permission bits but the set-ID ones (and, for root,
// its owner and group); a new file gets the mode a plain creation gives it.
TEST(AtomicOutputs, ReplacedFilesKeepTheirModeAndOwner) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(3, 2, Ramp));
  WriteFileBytes(dir.file("xR.BSQ"), {1});
  WriteFileBytes(dir.file("xV.BSQ"), {1});
  chmod(dir.file("xR.BSQ").c_str(), 0640);
  chmod(dir.file("xV.BSQ").c_str(), 0604);
  const bool root = geteuid() == 0;
  if (root) { ASSERT_EQ(chown(dir.file("xV.BSQ").c_str(), 65534, 65534), 0); }
  const mode_t mask = umask(027);
  ExportPicture(image, dir.file("x.bsq"), 0);
  umask(mask);
  struct stat r, v, b;
  ASSERT_EQ(stat(dir.file("xR.BSQ").c_str(), &r), 0);
  ASSERT_EQ(stat(dir.file("xV.BSQ").c_str(), &v), 0);
  ASSERT_EQ(stat(dir.file("xB.BSQ").c_str(), &b), 0);
  EXPECT_EQ(r.st_mode & 07777, 0640u);
  EXPECT_EQ(v.st_mode & 07777, 0604u);
  EXPECT_EQ(b.st_mode & 07777, 0640u);  // 0666 under the mask 027
  if (root) { EXPECT_TRUE(v.st_uid == 65534 && v.st_gid == 65534); }
  EXPECT_EQ(Slurp(dir.file("xR.BSQ")), std::string({0, 1, 2, 10, 11, 12}));

  // Set-user-ID and set-group-ID bits do not carry over to the new content.
  WriteFileBytes(dir.file("sR.BSQ"), {1});
  chmod(dir.file("sR.BSQ").c_str(), 06755);
  ExportPicture(image, dir.file("s.bsq"), 0);
  ASSERT_EQ(stat(dir.file("sR.BSQ").c_str(), &r), 0);
  EXPECT_EQ(r.st_mode & 07777, 0755u);
}

// Targets that are not regular files are written in place, as before: the node
// stays what it was. A symbolic link to a file replaces the file and stays a link.
TEST(AtomicOutputs, PipesDevicesAndLinks) {
  TempDir dir;
  TImage image;
  Show(image, LargePicture());
  ASSERT_EQ(mkfifo(dir.file("xR.BSQ").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir.path() / "xV.BSQ");
  WriteFileBytes(dir.file("blue"), {'e'});
  fs::create_symlink("blue", dir.path() / "xB.BSQ");
  // The reader is there before the export opens its end, which does not wait.
  const int fd = open(dir.file("xR.BSQ").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string piped;
  std::thread reader([&] {
    char buffer[1 << 16];
    for (int idle = 0; idle < 3000;) {
      pollfd ready{fd, POLLIN, 0};
      poll(&ready, 1, 10);
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) piped.append(buffer, size_t(n)), idle = 0;
      else if (n == 0 && !piped.empty()) break;  // the writer has closed
      else ++idle;
    }
    close(fd);
  });
  ExportPicture(image, dir.file("x.bsq"), 0);
  reader.join();
  std::string red, blue;
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1200; ++x) red += char(GetRValue(Ramp(x, y))), blue += char(GetBValue(Ramp(x, y)));
  EXPECT_TRUE(piped == red);
  EXPECT_TRUE(fs::is_fifo(dir.path() / "xR.BSQ"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "xV.BSQ"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "xB.BSQ"));
  EXPECT_TRUE(Slurp(dir.file("blue")) == blue);
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

// A folder that takes no new file (the user may not write in it) holding a file
// the user may write: written in place, as a plain open did. A file the user may
// not write is refused with today's message, however writable its folder.
TEST(AtomicOutputs, FolderWithoutRoomForTemporaries) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string folder = dir.file("closed");
  fs::create_directory(folder);
  WriteFileBytes(folder + "/xR.CSV", {'e'});
  WriteFileBytes(folder + "/xV.CSV", {'e'});
  WriteFileBytes(folder + "/xB.CSV", {'e'});
  if (geteuid() == 0) {
    for (const char* n : {"/xR.CSV", "/xV.CSV", "/xB.CSV"}) ASSERT_EQ(chown((folder + n).c_str(), 65534, 65534), 0);
  }
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Reopen {
    std::string Path;
    ~Reopen() { fs::permissions(Path, fs::perms::owner_all); }
  } reopen{folder};
  TImage image;
  Show(image, MakeBitmap(2, 1, Ramp));
  EXPECT_EQ(MessageInChild(DropRoot, [&] { ExportPicture(image, folder + "/x.csv", 0); }), "(no error)");
  EXPECT_EQ(Slurp(folder + "/xR.CSV"), "0,1\r\n");
  // A new file there cannot be made at all.
  EXPECT_EQ(MessageInChild(DropRoot, [&] { ExportPicture(image, folder + "/y.csv", 0); }), "Accès au fichier refusé");
  EXPECT_FALSE(fs::exists(folder + "/yR.CSV"));
  EXPECT_TRUE(Temporaries(folder).empty());
}

// A name as long as a file name may be: the temporary's is shortened to fit.
TEST(AtomicOutputs, LongestNames) {
  TempDir dir;
  TImage image;
  Show(image, MakeBitmap(2, 2, Ramp));
  const std::string base = std::string(250, 'n');  // + "R.CSV": 255 bytes
  ExportPicture(image, dir.file(base + ".csv"), 0);
  EXPECT_EQ(Slurp(dir.file(base + "R.CSV")), "0,1\r\n10,11\r\n");
  WriteFileBytes(dir.file(base + "V.CSV"), {'e'});
  ExportPicture(image, dir.file(base + ".csv"), 0);
  EXPECT_EQ(Slurp(dir.file(base + "V.CSV")), "100,101\r\n100,101\r\n");
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

// The signal handler removes the temporaries still pending and the process ends
// by the signal; completed files stay.
TEST(AtomicOutputs, SignalsRemovePendingTemporaries) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    WriteFileBytes(dir.file("b"), {'e'});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(signal, SIG_DFL);  // not left ignored by whoever started the tests
      RemoveTemporariesOnSignals();
      TOutputFile done(TOutputFile::TErrors::InOut), open(TOutputFile::TErrors::InOut),
          other(TOutputFile::TErrors::Stream);
      done.Open(dir.file("a"));
      if (done.Write("done", 4) != 4) _exit(3);
      done.Commit();
      open.Open(dir.file("b"));
      other.Open(dir.file("c"));
      if (open.Write("half", 4) != 4 || PendingTemporaries() != 2) _exit(3);
      raise(signal);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Slurp(dir.file("a")), "done");
    EXPECT_EQ(Slurp(dir.file("b")), "e");
    EXPECT_FALSE(fs::exists(dir.file("c")));
    EXPECT_TRUE(Temporaries(dir.path()).empty());
  }
}
