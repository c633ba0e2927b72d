// The real corvane-cli binary: usage, info, export, batch export and convert.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "platform/icon.h"
#include "support/testing.h"

using testing_support::PutU16LE;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
// What one finished shell run left behind. status is the shell's exit status, or -1 when the shell
// did not end by exiting; out and err hold the two streams in full.
struct Result {
  int status;
  std::string out, err;
};

// Runs the binary through the shell with Args (already quoted) and the given
// shell prefix (limits); stdout and stderr are kept apart.
Result Cli(const TempDir& Dir, const std::string& Args, const std::string& Prefix = "") {
  // The capture files sit in the test's own folder under dot names, which FilesIn passes over, and
  // are deleted once read, so a later listing shows just what the test and the program made.
  const std::string out = Dir.file(".stdout"), err = Dir.file(".stderr");
  // The parentheses keep the effects of Prefix inside a subshell and let the redirections cover
  // its output as well. Args goes in as it stands, so a path with a blank or a quote in it would
  // be split or misread.
  std::string command =
      "(" + Prefix + "'" + std::string(CORVANE_CLI_PATH) + "' " + Args + ") >'" + out + "' 2>'" + err + "'";
  int raw = std::system(command.c_str());
  Result r;
  // std::system returns a wait status, not an exit code. Its own failure value, -1, does not count
  // as a normal exit either and also ends up as -1 here.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  auto text = [](const std::string& p) {
    auto b = ReadFileBytes(p);
    return std::string(b.begin(), b.end());
  };
  r.out = text(out);
  r.err = text(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// An uncompressed 24-bit Targa file, top row first; pixel (x, y) as in Pixel.
struct Rgb {
  uint8_t r, g, b;
};
// The three channels start far apart, so swapped bands show at once: pixel (2, 1) is red 12, green
// 102, blue 201. In larger pictures the casts wrap modulo 256, and Band wraps in the same way
// because it calls this too.
Rgb Pixel(int x, int y) { return {uint8_t(x + 10 * y), uint8_t(100 + x), uint8_t(200 + y)}; }

void WriteTarga(const std::string& Path, int W, int H) {
  // The first 8 of the 18 header bytes: no identification text, no colour map, type 2 for
  // uncompressed true colour, then an empty colour map description. The origin, size, depth and
  // descriptor bytes follow in that order.
  std::vector<uint8_t> f = {0, 0, 2, 0, 0, 0, 0, 0};
  PutU16LE(f, 0), PutU16LE(f, 0), PutU16LE(f, uint16_t(W)), PutU16LE(f, uint16_t(H));
  f.push_back(24);
  f.push_back(0x20);  // top-left origin
  // With W or H of 0 nothing is added and the file is the bare 18-byte header, which the test of
  // empty pictures relies on.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Rgb p = Pixel(x, y);
      // Targa stores a pixel as blue, green, red.
      f.insert(f.end(), {p.b, p.g, p.r});
    }
  WriteFileBytes(Path, f);
}

// A Targa file of the given type, top row first: 2 true colour from Colour, 1
// colour-mapped (a 256-entry palette of Colour(i, 0)) with indices from Index.
void WriteTargaOf(const std::string& Path, int W, int H, const std::function<Rgb(int, int)>& Colour,
                  const std::function<uint8_t(int, int)>& Index = nullptr) {
  // Passing Index is what selects the colour-mapped form; without it Colour is asked for each
  // pixel instead of each palette entry.
  const bool mapped = Index != nullptr;
  // A mapped file has map flag 1 and type 1, then a map of 256 entries of 24 bits and pixels of 8
  // bits. Its palette takes 256 * 3 = 768 bytes between the 18-byte header and the indices. A true
  // colour file leaves the map fields at 0.
  std::vector<uint8_t> f = {0, uint8_t(mapped ? 1 : 0), uint8_t(mapped ? 1 : 2)};
  PutU16LE(f, 0), PutU16LE(f, mapped ? 256 : 0);
  f.push_back(mapped ? 24 : 0);
  PutU16LE(f, 0), PutU16LE(f, 0), PutU16LE(f, uint16_t(W)), PutU16LE(f, uint16_t(H));
  f.push_back(mapped ? 8 : 24);
  f.push_back(0x20);
  if (mapped)
    for (int i = 0; i < 256; ++i) {
      Rgb p = Colour(i, 0);
      f.insert(f.end(), {p.b, p.g, p.r});
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (mapped) {
        f.push_back(Index(x, y));
        continue;
      }
      Rgb p = Colour(x, y);
      f.insert(f.end(), {p.b, p.g, p.r});
    }
  WriteFileBytes(Path, f);
}

// A raw bilevel portable bitmap; Bits gives the packed rows, padded to a byte.
void WritePbm(const std::string& Path, int W, int H, const std::function<uint8_t(int, int)>& Bits) {
  const std::string head = "P4\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
  std::vector<uint8_t> f(head.begin(), head.end());
  // Bits is called with a byte index within the row, not a pixel column. A width of 21 gives (21 +
  // 7) / 8 = 3 calls per row, and the last 3 bits of the third byte are padding.
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < (W + 7) / 8; ++i) f.push_back(Bits(i, y));
  WriteFileBytes(Path, f);
}

// Runs the binary in a child prepared by Setup (limits, signals), stderr into ErrFile.
pid_t Spawn(const std::vector<std::string>& Args, const std::string& ErrFile, const std::function<void()>& Setup) {
  // A failed fork returns -1 to the caller like any child id, so a test must check for a value
  // above 0 before it waits for or kills the child.
  pid_t child = fork();
  if (child != 0) return child;
  int fd = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int null = open("/dev/null", O_WRONLY);
  // 100 for a failed set-up and 101 for a failed exec stay apart from the 0, 1 and 2 that the
  // tests expect of the program. _exit leaves without running the exit handlers copied from the
  // test process.
  if (fd < 0 || dup2(fd, 2) < 0 || null < 0 || dup2(null, 1) < 0) _exit(100);
  close(fd), close(null);
  // Setup comes after the redirections, so a limit it sets cannot hinder the opens above, and it
  // may put another descriptor in place of standard error, as the terminal test does.
  Setup();
  std::vector<char*> argv = {const_cast<char*>(CORVANE_CLI_PATH)};
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(CORVANE_CLI_PATH, argv.data());
  _exit(101);
}

// Exit status, or 1000 + the signal that ended the child.
int WaitFor(pid_t Child) {
  int status = 0;
  // A failed wait gives -1. A child ended by SIGKILL gives 1009, which cannot be taken for an exit
  // status because those stop at 255.
  if (waitpid(Child, &status, 0) != Child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

// The expected bytes of one colour plane, row after row, for a picture written by WriteTarga.
// Channel 0, 1 and 2 are red, green and blue, matching the letters R, V and B in the output names.
// Band(3, 2, 0) is the bytes 0, 1, 2, 10, 11, 12.
std::string Band(int W, int H, int Channel) {
  std::string s;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Rgb p = Pixel(x, y);
      s += char(Channel == 0 ? p.r : Channel == 1 ? p.g : p.b);
    }
  return s;
}

// A whole file as a string, zero bytes included, so that it compares directly with Band and with
// text literals.
std::string Slurp(const std::string& Path) {
  auto b = ReadFileBytes(Path);
  return std::string(b.begin(), b.end());
}

// The export's temporaries left in a folder (".NAME.<pid>.<n>.tmp").
std::vector<std::string> Temporaries(const fs::path& Dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name[0] == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// Names directly inside Dir, subfolders included but not entered. Dot names are left out, so an
// export's leftovers do not show here and need the separate check with Temporaries.
std::set<std::string> FilesIn(const fs::path& Dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir))
    if (e.path().filename().string()[0] != '.') names.insert(e.path().filename().string());
  return names;
}
}  // namespace

TEST(CliUsage, HelpVersionAndBadUsage) {
  TempDir dir;
  Result help = Cli(dir, "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"info", "export", "convert"}) EXPECT_NE(help.out.find(word), std::string::npos) << word;
  Result exportHelp = Cli(dir, "export --help");
  EXPECT_EQ(exportHelp.status, 0);
  EXPECT_NE(exportHelp.out.find("--format"), std::string::npos);
  Result version = Cli(dir, "--version");
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix without fixing
  // the version that follows it.
  EXPECT_EQ(version.out.rfind("corvane-cli ", 0), 0u) << version.out;
  // A command line the program rejects ends with 2 and a message, while work that fails ends with
  // 1. The empty entry runs the program with no argument at all, since the shell adds none for it.
  for (const char* bad : {"", "frobnicate", "export onlyone", "export a b c", "export a b --filter 6",
                          "export --format csv a", "export a b.csv -j 2", "convert a"}) {
    Result r = Cli(dir, bad);
    EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << bad;
  }
}

TEST(CliInfo, ReportsSizeOrFailure) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 3, 2);
  Result ok = Cli(dir, "info " + dir.file("p.tga"));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("3 x 2"), std::string::npos) << ok.out;
  // One call with a good and a missing input: the good one is still reported on standard output,
  // the missing one on standard error, and a single failure is enough for status 1.
  Result bad = Cli(dir, "info " + dir.file("p.tga") + " " + dir.file("missing.tga"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("3 x 2"), std::string::npos);
  EXPECT_NE(bad.err.find("missing.tga: Impossible d'ouvrir le fichier"), std::string::npos) << bad.err;
}

TEST(CliExport, OneTargetByExtensionAndFilter) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 3, 2);
  // The mixed case of "out.Csv" checks that the extension is recognised whatever its case and that
  // the outputs carry their own upper-case one. This single target yields seven files: three
  // tables, three raw bands and a description.
  Result r = Cli(dir, "export " + dir.file("p.tga") + " " + dir.file("out.Csv") + " --filter 5");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"p.tga", "outR.CSV", "outV.CSV", "outB.CSV", "outR.BSQ",
                                                        "outV.BSQ", "outB.BSQ", "out.DES"}));
  // Red is x + 10 * y, so row 0 reads 0,1,2 and row 1 reads 10,11,12, with both line ends written
  // as CR LF.
  EXPECT_EQ(Slurp(dir.file("outR.CSV")), "0,1,2\r\n10,11,12\r\n");
  // "RVB"[c] turns a channel number into its file letter: channel 1, green, is looked up in
  // outV.BSQ.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(Slurp(dir.file(std::string("out") + "RVB"[c] + ".BSQ")), Band(3, 2, c));
  EXPECT_EQ(Slurp(dir.file("out.DES")), "description : \r\nnombre de colonnes :3\r\nnombre de lignes : 2\r\n");

  Result ima = Cli(dir, "export " + dir.file("p.tga") + " " + dir.file("t.ima"));
  ASSERT_EQ(ima.status, 0) << ima.err;
  // The band's bytes start after 512 bytes of header. substr throws when the file is shorter than
  // that, which fails the test as well.
  EXPECT_EQ(Slurp(dir.file("tV.IMA")).substr(512), Band(3, 2, 1));
}

TEST(CliExport, FailuresNameTheInputAndExitWithOne) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 3, 2);
  struct Case {
    std::string args, prefix, message;
  } cases[] = {
      {"export " + dir.file("p.tga") + " " + dir.file("no/x.csv"), "",
       "p.tga: " + dir.file("no/xR.CSV") + ": Nom de fichier incorrect."},
      {"export " + dir.file("missing.tga") + " " + dir.file("x.csv"), "", "Impossible d'ouvrir le fichier"},
      {"export " + dir.file("p.tga") + " " + dir.file("x.txt"), "", "nothing to write"},
      {"export " + dir.file("p.tga") + " " + dir.file("x.bmp.png"), "", "nothing to write"},
  };
  // The message is searched for within the error text, so each case fixes only the part that
  // matters. The first one shows that a missing folder is not created for a single target and that
  // the failing band file is named after the input.
  for (const Case& c : cases) {
    Result r = Cli(dir, c.args, c.prefix);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x.txt"));
}

// A picture of width or height 0 is not exported: the command fails, names the
// input and its size, and makes no file, alone or in a batch.
TEST(CliExport, EmptyPicturesAreRefusedAndWriteNothing) {
  TempDir dir;
  WriteTarga(dir.file("thin.tga"), 0, 5);
  // A screen and a descriptor of 0 x 0, two colours, a clear and an end code.
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0,    0, 255,
                                    255, 255, ',', 0,   0,   0,   0, 0, 0, 0, 0,    0, 2, 1, 0x2C, 0, ';'};
  WriteFileBytes(dir.file("none.gif"), gif);
  // The folder exists beforehand, so a missing one cannot be the reason for a failure and the
  // listing at the end has something to read.
  fs::create_directory(dir.path() / "out");
  struct Case {
    std::string args, message;
  } cases[] = {
      {"export " + dir.file("thin.tga") + " " + dir.file("out/x.csv"), "thin.tga: Image vide (0 x 5)"},
      {"export " + dir.file("thin.tga") + " " + dir.file("out/x.bmp"), "thin.tga: Image vide (0 x 5)"},
      {"export " + dir.file("none.gif") + " " + dir.file("out/x.bsq"), "none.gif: Image vide (0 x 0)"},
      {"export --to " + dir.file("out") + " --format csv,ima,bmp " + dir.file("thin.tga") + " " + dir.file("none.gif"),
       "none.gif: Image vide (0 x 0)"},
  };
  for (const Case& c : cases) {
    Result r = Cli(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_TRUE(FilesIn(dir.path() / "out").empty());
}

// Three standard streams and room for three more files: the fourth output of a BSQ
// export, its description, cannot be opened.
TEST(CliExport, TooManyOpenFiles) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 3, 2);
  const std::string err = dir.file("err.txt");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(100);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(100);
    // Descriptors inherited from the test runner would use up the few numbers the limit leaves, so
    // everything from 3 upwards is closed first.
    close_range(3, ~0u, 0);
    // The limit is one more than the highest descriptor number allowed: 6 permits 0 to 5, and with
    // the three standard streams in place 3, 4 and 5 remain.
    rlimit limit{6, 6};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(100);
    std::string in = dir.file("p.tga"), out = dir.file("f.bsq");
    execl(CORVANE_CLI_PATH, CORVANE_CLI_PATH, "export", in.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The whole error text is compared, so one failure must give exactly one line, naming the input
  // first and then the output that could not be opened.
  EXPECT_EQ(Slurp(err), dir.file("p.tga") + ": " + dir.file("f.DES") + ": Trop de fichiers ouverts.\n");
  // The bands were opened before the description failed, and they must go too: an export that
  // fails leaves no partial set behind.
  EXPECT_FALSE(fs::exists(dir.path() / "fR.BSQ"));
  EXPECT_FALSE(fs::exists(dir.path() / "f.DES"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

TEST(CliExport, BatchWritesEveryInputAndReportsEachFailure) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back(dir.file("in" + std::to_string(i) + ".tga"));
    // Widths run from 3 to 8, so with three jobs at work a picture written under another input's
    // name would show by its size.
    WriteTarga(names.back(), 3 + i, 2);
  }
  WriteFileBytes(dir.file("broken.tga"), {1, 2, 3});
  fs::create_directory(dir.path() / "sub");
  WriteTarga(dir.file("sub/in0.tga"), 1, 1);  // same base name as in0
  // A comma list and a repeated --format are used together, and the format's case does not matter.
  std::string args = "export --to " + dir.file("out") + " --format csv,bsq --format BMP -j 3";
  for (const std::string& n : names) args += " " + n;
  args += " " + dir.file("broken.tga") + " " + dir.file("sub/in0.tga") + " " + dir.file("missing.gif");
  Result r = Cli(dir, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("broken.tga: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing.gif: Impossible d'ouvrir le fichier"), std::string::npos) << r.err;
  // The later of two inputs with one output name is refused. The loop below also proves that it
  // wrote nothing over the first: in0R.BSQ must still be the 3 x 2 band, not the single pixel of
  // sub/in0.tga.
  EXPECT_NE(r.err.find("sub/in0.tga: same output name as"), std::string::npos) << r.err;
  for (int i = 0; i < 6; ++i) {
    const std::string base = dir.file("out/in" + std::to_string(i));
    EXPECT_EQ(Slurp(base + "R.BSQ"), Band(3 + i, 2, 0)) << i;
    EXPECT_EQ(Slurp(base + "B.BSQ"), Band(3 + i, 2, 2)) << i;
    EXPECT_TRUE(fs::exists(base + "V.CSV")) << i;
    EXPECT_TRUE(fs::exists(base + ".DES")) << i;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "brokenR.CSV"));

  // More jobs than inputs, and a format that writes three band files and no description.
  Result good = Cli(dir, "export --to " + dir.file("out2") + " --format ima -j 4 " + names[0] + " " + names[5]);
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(FilesIn(dir.path() / "out2"),
            (std::set<std::string>{"in0R.IMA", "in0V.IMA", "in0B.IMA", "in5R.IMA", "in5V.IMA", "in5B.IMA"}));
  // The inputs right after --format are inputs, not formats.
  Result plain = Cli(dir, "export --to " + dir.file("out4") + " --format tab " + names[1] + " " + names[2]);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(FilesIn(dir.path() / "out4"),
            (std::set<std::string>{"in1R.TAB", "in1V.TAB", "in1B.TAB", "in2R.TAB", "in2V.TAB", "in2B.TAB"}));
  // One unknown name spoils the whole list even beside a valid one, and counts as wrong usage,
  // hence 2 and not 1.
  Result badFormat = Cli(dir, "export --to " + dir.file("out3") + " --format csv,png " + names[0]);
  EXPECT_EQ(badFormat.status, 2);
  EXPECT_NE(badFormat.err.find("png"), std::string::npos);
}

TEST(CliConvert, BitmapAndTargaFiles) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 5, 3);
  // The Windows bitmap carries the pixels: exported back, the bands are the same.
  Result bmp = Cli(dir, "convert " + dir.file("p.tga") + " " + dir.file("q.BMP"));
  ASSERT_EQ(bmp.status, 0) << bmp.err;
  auto bytes = ReadFileBytes(dir.file("q.BMP"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_TRUE(bytes[0] == 'B' && bytes[1] == 'M');
  Result back = Cli(dir, "export " + dir.file("q.BMP") + " " + dir.file("q.bsq"));
  ASSERT_EQ(back.status, 0) << back.err;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(Slurp(dir.file(std::string("q") + "RVB"[c] + ".BSQ")), Band(5, 3, c));

  // The Targa file: run-length true colour of the picture's size, which loads.
  Result tga = Cli(dir, "convert " + dir.file("q.BMP") + " " + dir.file("r.tga"));
  ASSERT_EQ(tga.status, 0) << tga.err;
  auto t = ReadFileBytes(dir.file("r.tga"));
  ASSERT_GE(t.size(), 18u);
  EXPECT_EQ(t[2], 10);
  // Targa sizes are 16-bit with the low byte first: 5 is stored as 5, 0.
  EXPECT_EQ(t[12] | (t[13] << 8), 5);
  EXPECT_EQ(t[14] | (t[15] << 8), 3);
  EXPECT_EQ(t[16], 24);
  Result info = Cli(dir, "info " + dir.file("r.tga"));
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("5 x 3"), std::string::npos) << info.out;

  // An output extension that convert does not know is wrong usage and gives 2, whereas export
  // answers an unknown one with 1. An input that cannot be opened gives 1 here as well.
  Result bad = Cli(dir, "convert " + dir.file("p.tga") + " " + dir.file("q.png"));
  EXPECT_EQ(bad.status, 2);
  Result missing = Cli(dir, "convert " + dir.file("none.tga") + " " + dir.file("n.bmp"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.tga: Impossible d'ouvrir le fichier"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(dir.path() / "n.bmp"));
}

// An icon exports and converts as the image it draws; a metafile does neither.
TEST(CliConvert, IconAndMetafile) {
  auto corpus = testing_support::CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const std::string icon = (*corpus / "ico" / "hopper.ico").string(), wmf = (*corpus / "wmf" / "clock.wmf").string();
  if (!fs::exists(icon) || !fs::exists(wmf)) GTEST_SKIP() << "corpus files missing";
  TempDir dir;
  Result pixels = Cli(dir, "export " + icon + " " + dir.file("i.csv"));
  EXPECT_EQ(pixels.status, 0) << pixels.err;
  Result own = Cli(dir, "export " + icon + " " + dir.file("i.bmp"));
  EXPECT_EQ(own.status, 0) << own.err;
  Result converted = Cli(dir, "convert " + icon + " " + dir.file("c.bmp"));
  ASSERT_EQ(converted.status, 0) << converted.err;
  // The same picture everywhere: the one the window draws, over white.
  TIcon loaded;
  // The expected picture is drawn in the test process through the icon class itself, so the
  // program's output is compared with real pixels and not with a stored copy.
  loaded.LoadFromFile(icon);
  TBitmap drawn;
  ASSERT_TRUE(loaded.DrawnImage(drawn));
  std::string table;
  // Builds the text of the green table: values separated by commas, CR LF after the last of each
  // row. Green is what iV.CSV must hold.
  for (int y = 0; y < drawn.Height(); ++y)
    for (int x = 0; x < drawn.Width(); ++x)
      table += std::to_string(GetGValue(drawn.Canvas().Pixel(x, y))) + (x + 1 < drawn.Width() ? "," : "\r\n");
  EXPECT_EQ(Slurp(dir.file("iV.CSV")), table);
  // Exporting to a bitmap and converting to one must give the same file byte for byte.
  EXPECT_EQ(ReadFileBytes(dir.file("i.bmp")), ReadFileBytes(dir.file("c.bmp")));
  Result info = Cli(dir, "info " + dir.file("c.bmp"));
  EXPECT_NE(info.out.find("TBitmap"), std::string::npos) << info.out;
  Result metafile = Cli(dir, "convert " + wmf + " " + dir.file("m.bmp"));
  EXPECT_EQ(metafile.status, 1);
  Result metafileExport = Cli(dir, "export " + wmf + " " + dir.file("m.bmp"));
  EXPECT_EQ(metafileExport.status, 1);
  EXPECT_EQ(metafileExport.err, wmf + ": Ne peut modifier une image que si elle contient un bitmap.\n");
  EXPECT_FALSE(fs::exists(dir.path() / "m.bmp"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

// A write past the file-size limit, or into a pipe whose reader has gone, is a
// failure reported like any other; the files it stopped are dropped.
TEST(CliExport, WritesRefusedByTheSystemAreReported) {
  TempDir dir;
  WriteTarga(dir.file("p.tga"), 100, 100);
  const std::string err = dir.file("err.txt");
  // Each band of the 100 x 100 picture needs 10000 bytes, so the limit of 4096 stops the first one
  // part way.
  pid_t child = Spawn({"export", dir.file("p.tga"), dir.file("f.bsq")}, err, [] {
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
  });
  ASSERT_GT(child, 0);
  // Passing the limit raises SIGXFSZ, whose default action ends the process. A status of 1, and
  // not 1000 plus that signal, shows that the program turned it into an ordinary error.
  EXPECT_EQ(WaitFor(child), 1);
  EXPECT_EQ(Slurp(err), dir.file("p.tga") + ": " + dir.file("fR.BSQ") + ": Disque plein.\n");
  EXPECT_FALSE(fs::exists(dir.path() / "fR.BSQ"));
  EXPECT_FALSE(fs::exists(dir.path() / "fV.BSQ"));
  EXPECT_FALSE(fs::exists(dir.path() / "f.DES"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());

  // The bitmap output through a full file-size limit names its file too.
  child = Spawn({"export", dir.file("p.tga"), dir.file("f.bmp")}, err, [] {
    rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitFor(child), 1);
  EXPECT_EQ(Slurp(err), dir.file("p.tga") + ": " + dir.file("f.bmp") + ": Erreur d'écriture dans le flux.\n");
  EXPECT_FALSE(fs::exists(dir.path() / "f.bmp"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());

  // The red IMA file is a pipe: its reader takes the first bytes and goes away
  // while the writer still has most of the picture to send.
  WriteTarga(dir.file("big.tga"), 600, 500);
  // The pipe stands under the output's name before the export starts. The band is 600 * 500 =
  // 300000 bytes, more than a Linux pipe holds by default (65536), so the writer cannot finish
  // before the reader leaves.
  ASSERT_EQ(mkfifo(dir.file("gR.IMA").c_str(), 0600), 0);
  // O_NONBLOCK lets the open return although no writer exists yet. O_CLOEXEC keeps this read end
  // out of the program: holding a copy itself, it would never see the pipe break.
  int reader = open(dir.file("gR.IMA").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  child = Spawn({"export", dir.file("big.tga"), dir.file("g.ima")}, err, [] {});
  ASSERT_GT(child, 0);
  pollfd ready{reader, POLLIN, 0};
  const bool gotData = poll(&ready, 1, 30000) == 1;
  char first[512];
  ssize_t n = gotData ? read(reader, first, sizeof first) : 0;
  // This was the only read end, so from here on the child's writes fail with EPIPE. It has to be
  // closed before WaitFor, or the child would block on the full pipe and the test with it.
  close(reader);
  // Without data in 30 seconds the child is killed before the assertion ends the test, so that it
  // is not left running.
  if (!gotData) kill(child, SIGKILL);
  ASSERT_TRUE(gotData);
  // Fewer than 14 bytes, or a read error of -1, becomes an empty string and a plain mismatch; a
  // negative count turned into size_t would be a huge length.
  EXPECT_EQ(std::string(first, size_t(n > 13 ? 13 : 0)), "Essai d'image");
  EXPECT_EQ(WaitFor(child), 1);
  EXPECT_EQ(Slurp(err),
            dir.file("big.tga") + ": " + dir.file("gR.IMA") + ": Erreur E/S " + std::to_string(EPIPE) + ".\n");
  EXPECT_FALSE(fs::exists(dir.path() / "gV.IMA"));
  EXPECT_FALSE(fs::exists(dir.path() / "gB.IMA"));
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}

namespace {
// Pixels of a decoded Targa body: one value of PixelSize bytes per pixel.
struct TargaBody {
  std::vector<uint8_t> Pixels;
  int Runs = 0, Literals = 0;
  bool Exact = false;  // the packets end where the file ends, no packet crossing a row
};

// Unpacks the packets from Start and counts both kinds. Data that ends early or a packet that runs
// over its row makes it return at once with Exact still false, so callers check Exact before they
// trust Pixels.
TargaBody DecodeRunLength(const std::vector<uint8_t>& File, size_t Start, int W, int H, int PixelSize) {
  TargaBody body;
  size_t p = Start;
  const size_t rowBytes = size_t(W) * size_t(PixelSize);
  for (int y = 0; y < H; ++y) {
    const size_t rowEnd = body.Pixels.size() + rowBytes;
    while (body.Pixels.size() < rowEnd) {
      if (p >= File.size()) return body;
      const uint8_t head = File[p++];
      // The low 7 bits hold the count less one and the top bit the kind: 0x83 is one pixel value
      // repeated 4 times, 0x03 is 4 pixels given one by one. A packet covers at most 128 pixels.
      const size_t count = size_t(head & 0x7F) + 1;
      const size_t bytes = count * size_t(PixelSize);
      if (body.Pixels.size() + bytes > rowEnd) return body;
      if (head & 0x80) {
        if (p + size_t(PixelSize) > File.size()) return body;
        for (size_t i = 0; i < count; ++i) body.Pixels.insert(body.Pixels.end(), &File[p], &File[p] + PixelSize);
        p += size_t(PixelSize);
        ++body.Runs;
      } else {
        if (p + bytes > File.size()) return body;
        body.Pixels.insert(body.Pixels.end(), &File[p], &File[p] + bytes);
        p += bytes;
        ++body.Literals;
      }
    }
  }
  // Bytes left over after the last row make this false too.
  body.Exact = p == File.size();
  return body;
}
}  // namespace

// convert to .tga writes run-length packets; decoded by hand they hold the
// picture's pixels, and the Targa reader reads the file back to the same bands.
TEST(CliConvert, TargaRunLengthDataReadsBack) {
  TempDir dir;
  // Runs and literal stretches in every row; a run longer than one packet.
  auto colour = [](int x, int y) {
    // The first 150 pixels of a row are equal, more than the 128 one packet can hold, so the run
    // must be split. From there on no two neighbours are equal, which calls for literal packets.
    return x < 150      ? Rgb{uint8_t(40 + y), 7, 9}
           : x % 3 == 0 ? Rgb{1, 2, 3}
                        : Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
  };
  WriteTargaOf(dir.file("true.tga"), 170, 4, colour);
  // Colour-mapped, indices with runs.
  WriteTargaOf(
      dir.file("mapped.tga"), 33, 5,
      [](int i, int) {
        return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
      },
      [](int x, int y) { return uint8_t(x < 10 ? y : x * 7); });
  // One bit per pixel: written with 8-bit indices.
  WritePbm(dir.file("bits.pbm"), 21, 3, [](int i, int y) { return uint8_t(i == 0 ? 0xF0 : 0x5A ^ y); });
  struct Case {
    const char* input;
    int w, h, type, depth;
  } cases[] = {{"true.tga", 170, 4, 10, 24}, {"mapped.tga", 33, 5, 9, 8}, {"bits.pbm", 21, 3, 9, 8}};
  for (const Case& c : cases) {
    const std::string out = dir.file(std::string("rle-") + c.input + ".tga");
    Result r = Cli(dir, "convert " + dir.file(c.input) + " " + out);
    ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
    const std::vector<uint8_t> t = ReadFileBytes(out);
    ASSERT_GE(t.size(), 18u) << c.input;
    EXPECT_EQ(t[2], c.type) << c.input;
    EXPECT_EQ(t[12] | (t[13] << 8), c.w) << c.input;
    EXPECT_EQ(t[14] | (t[15] << 8), c.h) << c.input;
    EXPECT_EQ(t[16], c.depth) << c.input;
    const bool mapped = c.type == 9;
    // The pixel data begins after the 18-byte header, the identification text, whose length is in
    // byte 0, and the palette at 3 bytes per entry. A palette of 256 entries without text puts it
    // at 18 + 768 = 786.
    const size_t start = 18 + t[0] + (mapped ? size_t(t[5] | (t[6] << 8)) * 3 : 0);
    const TargaBody body = DecodeRunLength(t, start, c.w, c.h, c.depth / 8);
    EXPECT_TRUE(body.Exact) << c.input;
    EXPECT_GT(body.Runs, 0) << c.input;
    EXPECT_GT(body.Literals, 0) << c.input;
    // Only the true colour case is compared pixel by pixel here. The mapped ones hold indices, so
    // their colours are checked through the exported bands below.
    if (c.type == 10) {
      ASSERT_EQ(body.Pixels.size(), size_t(c.w) * c.h * 3);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const uint8_t* q = &body.Pixels[(size_t(y) * c.w + x) * 3];
          const Rgb e = colour(x, y);
          ASSERT_TRUE(q[0] == e.b && q[1] == e.g && q[2] == e.r) << x << ", " << y;
        }
    }
    // Read back through the Targa reader: the same bands as the source.
    Result a = Cli(dir, "export " + dir.file(c.input) + " " + dir.file("a.bsq"));
    Result b = Cli(dir, "export " + out + " " + dir.file("b.bsq"));
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    for (const char* band : {"R.BSQ", "V.BSQ", "B.BSQ"})
      EXPECT_EQ(Slurp(dir.file(std::string("b") + band)), Slurp(dir.file(std::string("a") + band))) << c.input << band;
  }
  // a.bsq is written anew in each round, so this sees the last case, the 21 x 3 bitmap, with one
  // byte per pixel: 63.
  EXPECT_EQ(Slurp(dir.file("aR.BSQ")).size(), 63u);

  // A size the format cannot hold fails before the file is made; a bitmap can hold it.
  WritePbm(dir.file("wide.pbm"), 70000, 1, [](int i, int) { return uint8_t(i); });
  Result wide = Cli(dir, "convert " + dir.file("wide.pbm") + " " + dir.file("wide.tga"));
  EXPECT_EQ(wide.status, 1);
  // The width field has 16 bits and ends at 65535, so 70000 does not fit.
  EXPECT_EQ(wide.err, dir.file("wide.pbm") + ": too large for a Targa file (70000 x 1)\n");
  EXPECT_FALSE(fs::exists(dir.path() / "wide.tga"));
  Result wideBmp = Cli(dir, "convert " + dir.file("wide.pbm") + " " + dir.file("wide.bmp"));
  EXPECT_EQ(wideBmp.status, 0) << wideBmp.err;
}

// The batch's progress line goes to stderr only when stderr is a terminal; the
// summary always.
TEST(CliExport, BatchProgressOnATerminalOnly) {
  TempDir dir;
  WriteTarga(dir.file("a.tga"), 2, 2);
  WriteTarga(dir.file("b.tga"), 3, 2);
  const std::vector<std::string> args = {"export",          "--to",           dir.file("out"), "--format", "csv",
                                         dir.file("a.tga"), dir.file("b.tga")};
  pid_t child = Spawn(args, dir.file("err.txt"), [] {});
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitFor(child), 0);
  // With a plain file as standard error the text must be the summary alone; any progress output
  // would break the equality.
  EXPECT_EQ(Slurp(dir.file("err.txt")), "2 exported, 0 failed, 0 skipped\n");

  int terminal = -1, side = -1;
  if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal";
  // Spawn has already pointed standard error at the file; this puts the terminal there instead.
  child = Spawn(args, dir.file("err.txt"), [side] {
    if (dup2(side, 2) < 0) _exit(100);
  });
  // The test must give up its own copy of this side, or the read loop below would wait for ever
  // after the child has exited.
  close(side);
  ASSERT_GT(child, 0);
  std::string shown;
  char buffer[512];
  ssize_t n;
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) shown.append(buffer, size_t(n));  // EIO once it exits
  close(terminal);
  // The child is waited for only after its output is drained, since it could block on a full
  // terminal buffer while nobody reads.
  EXPECT_EQ(WaitFor(child), 0);
  EXPECT_NE(shown.find("export: 1/2 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("export: 2/2 "), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "bB.CSV"));
}
