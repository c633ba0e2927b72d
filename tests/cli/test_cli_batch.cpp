// The batch export through the real binary: input lists, kept folders, skipping
// what is done, the summary, and failures that name what could not be written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cli/cli_run.h"

using cli_testing::Cli;
using cli_testing::In;
using cli_testing::TRun;
using cli_testing::TRunOptions;
using cli_testing::WriteTarga;
using testing_support::ReadFileText;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
// Every file below Dir, as paths relative to it.
std::set<std::string> Tree(const fs::path& Dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(Dir))
    if (!e.is_directory()) names.insert(fs::relative(e.path(), Dir).string());
  return names;
}

std::set<std::string> Bsq(const std::vector<std::string>& Bases) {
  std::set<std::string> names;
  for (const std::string& b : Bases)
    for (const char* s : {"R.BSQ", "V.BSQ", "B.BSQ", ".DES"}) names.insert(b + s);
  return names;
}

// Sets a file's modification time Seconds away from now.
void Age(const std::string& Path, int Seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += Seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, Path.c_str(), times, 0), 0) << Path;
}

// Runs as an ordinary user: root writes into read-only folders.
void DropRoot() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
}
}  // namespace

// Inputs come from the command line, then from each list: a file and standard
// input; empty lines are skipped and every other byte of a name is kept.
TEST(CliBatch, InputsFromListsAndStandardInput) {
  TempDir dir;
  for (const char* name : {"plain.tga", "a b.tga", "  lead.tga", "trail .tga", "last.tga", "in.tga"})
    WriteTarga(dir.file(name), 2, 1);
  const std::string list = "a b.tga\n\n  lead.tga\n\ntrail .tga\n";
  testing_support::WriteFileBytes(dir.file("list.txt"), std::vector<uint8_t>(list.begin(), list.end()));
  TRun r = Cli({"export", "--to", "out", "--format", "bsq", "--inputs", "list.txt", "--inputs", "-", "plain.tga"},
               In(dir.path().string(), "last.tga"));  // no line end after the last name
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "5 exported, 0 failed, 0 skipped\n");
  EXPECT_EQ(Tree(dir.path() / "out"), Bsq({"plain", "a b", "  lead", "trail ", "last"}));

  // A name is a whole line: "in.tga\r" and " in.tga" are other files.
  r = Cli({"export", "--to", "out2", "--format", "csv", "--inputs", "-"},
          In(dir.path().string(), "in.tga\r\n in.tga\n"));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "in.tga\r: Extension de fichier graphique inconnue (.tga\r)\n"
            " in.tga: Impossible d'ouvrir le fichier  in.tga.\n"
            "0 exported, 2 failed, 0 skipped\n");

  // A list that cannot be read stops the run before any folder is made.
  struct Case {
    std::string list, message;
  } bad[] = {{"missing.txt", "missing.txt: cannot read the list: No such file or directory\n"},
             {".", ".: cannot read the list: Is a directory\n"}};
  for (const Case& c : bad) {
    r = Cli({"export", "--to", "out3", "--format", "csv", "--inputs", c.list, "plain.tga"}, In(dir.path().string()));
    EXPECT_EQ(r.Status, 1) << c.list;
    EXPECT_EQ(r.Err, c.message);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out3"));
}

// --keep-folders keeps each input's path below BASE under DIR, so same-named
// pictures of different folders no longer collide; an input outside BASE fails.
TEST(CliBatch, KeepFolders) {
  TempDir dir;
  const fs::path pics = dir.path() / "pics";
  fs::create_directories(pics / "a" / "b");
  fs::create_directories(pics / "c");
  WriteTarga((pics / "x.tga").string(), 1, 1, 1);
  WriteTarga((pics / "a" / "b" / "x.tga").string(), 2, 1, 2);
  WriteTarga((pics / "c" / "x.tga").string(), 3, 1, 3);
  WriteTarga((pics / "c" / "x.pbm").string(), 3, 1, 3);  // same folder and name, another extension
  WriteTarga(dir.file("outside.tga"), 1, 1);
  const std::string folder = pics.string();

  TRun r = Cli({"export", "--to", "../out", "--format", "bsq", "--keep-folders", ".", "x.tga", "a/b/x.tga",
                "./c//x.tga", "c/x.pbm", "../outside.tga", dir.file("pics/a/../c/x.tga"), "c/../../outside.tga"},
               In(folder));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "c/x.pbm: same output name as ./c//x.tga\n"
            "../outside.tga: not inside the folder . (--keep-folders)\n" +
                dir.file("pics/a/../c/x.tga") +
                ": same output name as ./c//x.tga\n"
                "c/../../outside.tga: not inside the folder . (--keep-folders)\n"
                "3 exported, 4 failed, 0 skipped\n");
  EXPECT_EQ(Tree(dir.path() / "out"), Bsq({"x", "a/b/x", "c/x"}));
  EXPECT_EQ(ReadFileText(dir.file("out/a/b/xB.BSQ")), std::string("\x02\x03", 2));
  EXPECT_EQ(ReadFileText(dir.file("out/c/xB.BSQ")), std::string("\x03\x04\x05", 3));

  // BASE given absolute, inputs relative, and the other way round.
  r = Cli({"export", "--to", dir.file("abs"), "--format", "ima", "--keep-folders", folder + "/", "a/b/x.tga"},
          In(folder));
  EXPECT_EQ(r.Status, 0) << r.Err;
  r = Cli({"export", "--to", "abs", "--format", "ima", "--keep-folders", "pics", dir.file("pics/c/x.tga")},
          In(dir.path().string()));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Tree(dir.path() / "abs"),
            (std::set<std::string>{"a/b/xR.IMA", "a/b/xV.IMA", "a/b/xB.IMA", "c/xR.IMA", "c/xV.IMA", "c/xB.IMA"}));

  // Without it, the three x.tga share one output name.
  r = Cli({"export", "--to", "../flat", "--format", "csv", "-q", "x.tga", "a/b/x.tga", "c/x.tga"}, In(folder));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "a/b/x.tga: same output name as x.tga\nc/x.tga: same output name as x.tga\n");
}

// --skip-existing skips an input whose outputs all exist and are newer than it;
// a changed input, a missing output or an older one makes it export again.
TEST(CliBatch, SkipExisting) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 3, 2, 1);
  WriteTarga(dir.file("q.tga"), 2, 2, 2);
  const std::vector<std::string> args = {"export",          "--to", "out", "--format", "bsq,bmp",
                                         "--skip-existing", "-j",   "2",   "p.tga",    "q.tga"};
  auto run = [&] { return Cli(args, In(dir.path().string())); };
  for (const char* name : {"p.tga", "q.tga"}) Age(dir.file(name), -100);
  TRun r = run();
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "2 exported, 0 failed, 0 skipped\n");
  ASSERT_TRUE(fs::exists(dir.path() / "out" / "q.bmp"));

  struct Step {
    std::function<void()> change;
    std::string summary;
  } steps[] = {
      {[] {}, "0 exported, 0 failed, 2 skipped\n"},
      // Changed after its outputs were written (times in the past: the file system's
      // clock is coarser than the one Age sets from, so "now" could fall before the
      // next outputs' times).
      {[&] {
         for (const char* out : {"out/pR.BSQ", "out/pV.BSQ", "out/pB.BSQ", "out/p.DES", "out/p.bmp"})
           Age(dir.file(out), -60);
         Age(dir.file("p.tga"), -50);
       },
       "1 exported, 0 failed, 1 skipped\n"},
      {[&] { fs::remove(dir.path() / "out" / "q.DES"); }, "1 exported, 0 failed, 1 skipped\n"},
      {[&] { fs::remove(dir.path() / "out" / "p.bmp"); }, "1 exported, 0 failed, 1 skipped\n"},
      {[&] { Age(dir.file("out/qV.BSQ"), -200); }, "1 exported, 0 failed, 1 skipped\n"},  // older than q.tga
      {[] {}, "0 exported, 0 failed, 2 skipped\n"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].change();
    r = run();
    EXPECT_EQ(r.Status, 0) << i << ": " << r.Err;
    EXPECT_EQ(r.Err, steps[i].summary) << i;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "q.DES"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "p.bmp"));

  // A missing input is never skipped: it fails.
  r = Cli({"export", "--to", "out", "--format", "bsq", "--skip-existing", "gone.tga"}, In(dir.path().string()));
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "gone.tga: Impossible d'ouvrir le fichier gone.tga.\n0 exported, 1 failed, 0 skipped\n");
}

// -q leaves the errors only; the summary counts every end.
TEST(CliBatch, QuietAndSummary) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 1, 1);
  const std::vector<std::string> inputs = {"p.tga", "missing.tga"};
  for (bool quiet : {false, true}) {
    std::vector<std::string> args = {"export", "--to", "out", "--format", "tab"};
    if (quiet) args.push_back("-q");
    args.insert(args.end(), inputs.begin(), inputs.end());
    TRun r = Cli(args, In(dir.path().string()));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, std::string("missing.tga: Impossible d'ouvrir le fichier missing.tga.\n") +
                         (quiet ? "" : "1 exported, 1 failed, 0 skipped\n"));
  }
  TRun none = Cli({"export", "--to", "out", "--format", "tab", "--inputs", "-"}, In(dir.path().string()));
  EXPECT_EQ(none.Status, 0);
  EXPECT_EQ(none.Err, "0 exported, 0 failed, 0 skipped\n");
}

// A failure to write names the file or folder at fault, with the system's reason
// for a folder that cannot be made.
TEST(CliBatch, WriteFailuresNameTheTarget) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  WriteTarga(dir.file("x.tga"), 4, 4);
  fs::create_directories(dir.path() / "a");
  WriteTarga(dir.file("a/y.tga"), 2, 2);
  fs::create_directories(dir.path() / "ro");
  fs::create_directories(dir.path() / "full");
  fs::permissions(dir.path() / "full", fs::perms::all);
  testing_support::WriteFileBytes(dir.file("file"), {1});
  const bool haveFull = fs::exists("/dev/full");
  if (haveFull) fs::create_symlink("/dev/full", dir.path() / "full" / "xV.CSV");
  fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool needsFull = false;
  } cases[] = {
      {{"export", "--to", "full", "--format", "csv", "-q", "x.tga"}, "x.tga: full/xV.CSV: Disque plein.\n", true},
      {{"export", "x.tga", "full/x.csv"}, "x.tga: full/xV.CSV: Disque plein.\n", true},
      {{"export", "x.tga", "no/x.bsq"}, "x.tga: no/xR.BSQ: Nom de fichier incorrect.\n"},
      {{"export", "--to", "ro", "--format", "bsq", "-q", "x.tga"}, "x.tga: ro/xR.BSQ: Accès au fichier refusé.\n"},
      // The bitmap's own message names the file already: not twice.
      {{"export", "--to", "ro", "--format", "bmp", "-q", "x.tga"}, "x.tga: Impossible de créer le fichier ro/x.bmp.\n"},
      {{"export", "--to", "ro/new", "--format", "bsq", "x.tga"}, "ro/new: cannot make the folder: Permission denied\n"},
      {{"export", "--to", "file/out", "--format", "bsq", "x.tga"},
       "file/out: cannot make the folder: Not a directory\n"},
      {{"export", "--to", "file", "--format", "bsq", "x.tga"}, "file: not a folder\n"},
      {{"export", "--to", "ro", "--format", "bsq", "--keep-folders", ".", "-q", "a/y.tga"},
       "a/y.tga: ro/a: cannot make the folder: Permission denied\n"},
  };
  for (const Case& c : cases) {
    if (c.needsFull && !haveFull) continue;
    TRun r = Cli(c.args, In(dir.path().string(), "", DropRoot));
    if (r.Status == 99) GTEST_SKIP() << "cannot drop root rights here";
    EXPECT_EQ(r.Status, 1) << c.err;
    EXPECT_EQ(r.Err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "ro"));
}

// A folder whose very name the system refuses to look up (a loop of links, a name
// part too long) fails as one that cannot be made: reported, status 1, and in a
// batch the other inputs still go out. It never ends the process.
TEST(CliBatch, FoldersThatCannotBeLookedUp) {
  TempDir dir;
  WriteTarga(dir.file("x.tga"), 2, 2);
  fs::create_directories(dir.path() / "out");
  fs::create_symlink("loop", dir.path() / "loop");
  fs::create_symlink("loop", dir.path() / "out" / "loop");
  const std::string longName(300, 'n');
  const std::string loopReason = std::strerror(ELOOP), longReason = std::strerror(ENAMETOOLONG);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"export", "--to", "loop/out", "--format", "bsq", "x.tga"},
       "loop/out: cannot make the folder: " + loopReason + "\n"},
      {{"export", "--to", longName, "--format", "bsq", "x.tga"},
       longName + ": cannot make the folder: " + longReason + "\n"},
      // Below DIR, for one input: made by the worker exporting it.
      {{"export", "--to", "out", "--format", "bsq", "--keep-folders", ".", "loop/y.tga", "x.tga"},
       "loop/y.tga: out/loop: cannot make the folder: " + loopReason + "\n1 exported, 1 failed, 0 skipped\n"},
  };
  for (const Case& c : cases) {
    TRun r = Cli(c.args, In(dir.path().string()));
    EXPECT_EQ(r.Status, 1) << c.err;
    EXPECT_EQ(r.Err, c.err);
  }
  for (const char* name : {"xR.BSQ", "xV.BSQ", "xB.BSQ", "x.DES"}) EXPECT_TRUE(fs::exists(dir.path() / "out" / name));
}

// With no thread to be had for -j, the inputs are exported on the threads there
// are, as the band writers and the worker pool do; the process does not abort.
TEST(CliBatch, JobsWithoutThreads) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  WriteTarga(dir.file("p.tga"), 3, 2, 1);
  WriteTarga(dir.file("q.tga"), 2, 2, 2);
  auto noThreads = [] {
    DropRoot();  // the limit does not hold for root
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(98);
  };
  TRunOptions options = In(dir.path().string(), "", noThreads);
  // A sanitizer's leak check at exit needs a thread of its own.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  options.Env.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") +
                        "detect_leaks=0");
  TRun r = Cli({"export", "--to", "out", "--format", "bsq", "-j", "4", "p.tga", "q.tga"}, options);
  if (r.Status == 99) GTEST_SKIP() << "cannot drop root rights here";
  ASSERT_NE(r.Status, 98);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "2 exported, 0 failed, 0 skipped\n");
  EXPECT_EQ(Tree(dir.path() / "out"), Bsq({"p", "q"}));
  EXPECT_EQ(ReadFileText(dir.file("out/qB.BSQ")), std::string("\x02\x03\x02\x03", 4));
}
