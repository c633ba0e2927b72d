// corvane-cli's outputs whatever its threads: the same bytes with 1, 2 and 7,
// the serial path's failures, loads that fail while the bands are written, and
// a batch stopped by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "support/testing.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

namespace {
struct TRun {
  int Status;  // the exit status, or 1000 + the signal that ended it
  std::string Err;
};

// Starts corvane-cli with Args, CORVANE_THREADS=Threads (0: unset), stderr into
// ErrFile, after Setup in the child.
pid_t Start(const std::vector<std::string>& Args, int Threads, const std::string& ErrFile,
            const std::function<void()>& Setup = nullptr) {
  pid_t child = fork();
  if (child != 0) return child;
  int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int null = open("/dev/null", O_RDWR);
  if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0 || dup2(null, 0) < 0) _exit(100);
  close_range(3, ~0u, 0);  // no end of the test's pipes stays open in the program
  if (Threads > 0) setenv("CORVANE_THREADS", std::to_string(Threads).c_str(), 1);
  else unsetenv("CORVANE_THREADS");
  if (Setup) Setup();
  std::vector<char*> argv = {const_cast<char*>(CORVANE_CLI_PATH)};
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(CORVANE_CLI_PATH, argv.data());
  _exit(101);
}

int WaitFor(pid_t Child) {
  int status = 0;
  if (waitpid(Child, &status, 0) != Child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
}

TRun RunCli(const std::vector<std::string>& Args, int Threads, const std::function<void()>& Setup = nullptr) {
  TempDir scratch;
  const std::string err = scratch.file("err");
  TRun r;
  r.Status = WaitFor(Start(Args, Threads, err, Setup));
  auto bytes = ReadFileBytes(err);
  r.Err.assign(bytes.begin(), bytes.end());
  return r;
}

// Every file of a folder and its bytes, temporaries included.
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& Dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(Dir))
    files[e.path().filename().string()] =
        e.is_regular_file() ? ReadFileBytes(e.path().string()) : std::vector<uint8_t>{'?'};
  return files;
}

bool HaveImageMagick() { return std::system("convert -version >/dev/null 2>&1") == 0; }

// A photograph-like picture of W x H as a binary PPM.
void WritePpm(const std::string& Path, int W, int H) {
  const std::string head = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<uint8_t> f(head.begin(), head.end());
  f.reserve(f.size() + size_t(W) * size_t(H) * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      f.push_back(uint8_t((x * 3 + y) / 7 + ((x * y) >> 11)));
      f.push_back(uint8_t((x + 2 * y) / 5));
      f.push_back(uint8_t(255 - (x ^ y) / 9));
    }
  WriteFileBytes(Path, f);
}
}  // namespace

// Every fixture format, written by ImageMagick from one picture: BSQ and IMA are
// the same bytes with 1 thread (the serial path), 2 and 7 (writers at once, the
// bands written while the readers that tell their rows work).
TEST(CliThreads, SameFilesWithOneTwoAndSevenThreads) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  WritePpm(dir.file("p.ppm"), 1300, 1000);
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"p.ppm", ""},
      {"g.pgm", "-colorspace Gray"},
      {"p.jpg", "-quality 92"},
      {"g.jpg", "-colorspace Gray -quality 80"},
      {"p.tif", "-compress none"},
      {"l.tif", "-compress lzw"},
      {"p.bmp", ""},
      {"p.tga", ""},
      {"r.tga", "-compress RLE"},
      {"p.pcx", ""},
      {"p.gif", "-colors 200"},
      {"p.sgi", ""},
      {"p.psd", ""},
  };
  for (const auto& [name, options] : formats) {
    if (name == "p.ppm") continue;
    const std::string command =
        "convert " + dir.file("p.ppm") + " " + options + " " + dir.file(name) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  for (const auto& [name, options] : formats) {
    for (const char* target : {"x.bsq", "x.ima"}) {
      SCOPED_TRACE(name + " " + target);
      std::map<std::string, std::vector<uint8_t>> serial;
      for (int threads : {1, 2, 7}) {
        TempDir out;
        TRun r = RunCli({"export", dir.file(name), out.file(target)}, threads);
        ASSERT_EQ(r.Status, 0) << r.Err;
        auto files = Contents(out.path());
        if (threads == 1) {
          serial = files;
          EXPECT_EQ(files.size(), target == std::string("x.bsq") ? 4u : 3u);
          continue;
        }
        EXPECT_TRUE(files == serial) << threads << " threads";
      }
    }
  }
}

namespace {
// A named pipe whose reader takes Bytes and goes away (as soon as something
// comes when Bytes is 0).
class TClosingPipe {
public:
  TClosingPipe(const std::string& Path, size_t Bytes) {
    if (mkfifo(Path.c_str(), 0600) != 0) return;
    FHandle = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FThread = std::thread([this, Bytes] {
      char buffer[1 << 16];
      size_t got = 0;
      for (int idle = 0; idle < 3000 && FHandle >= 0;) {
        pollfd ready{FHandle, POLLIN, 0};
        poll(&ready, 1, 10);
        const size_t want = Bytes > got ? std::min(sizeof buffer, Bytes - got) : 1;
        const ssize_t n = read(FHandle, buffer, want);
        if (n > 0) got += size_t(n), idle = 0;
        else if (n == 0 && got > 0) break;
        else ++idle;
        if (got > 0 && got >= Bytes) break;
      }
      if (FHandle >= 0) close(FHandle);
    });
  }
  ~TClosingPipe() {
    if (FThread.joinable()) FThread.join();
  }

private:
  int FHandle = -1;
  std::thread FThread;
};
}  // namespace

// The writers' failures with 7 threads: the message of the serial path (1 thread)
// and the files it leaves, for bands failing in several places at once, a read-
// only target and a missing folder.
TEST(CliThreads, FailuresOfTheSerialPath) {
  TempDir in;
  fs::permissions(in.path(), fs::perms::all);  // read by nobody too
  WritePpm(in.file("p.ppm"), 1500, 1500);      // 2.1 MB a band: three buffers
  const std::string pipeBroken = "Erreur E/S " + std::to_string(EPIPE);
  struct Case {
    const char* What;
    const char* Target;
    int Pipe;  // 0 R, 1 V, 2 B, -1 none
    size_t PipeBytes;
    int Full;  // the band on /dev/full, -1 none
    bool ReadOnlyGreen;
    std::string Message;
    const char* Failing;  // the file the failure is on
  } cases[] = {
      {"blue full at once, red's reader gone after two buffers", "x.bsq", 0, (2 << 20) + 100, 2, false, "Disque plein",
       "xB.BSQ"},
      {"red's reader gone at once, blue full", "x.bsq", 0, 0, 2, false, pipeBroken, "xR.BSQ"},
      {"green's reader gone in the second buffer, blue full", "x.ima", 1, (1 << 20) + 10, 2, false, "Disque plein",
       "xB.IMA"},
      {"green's reader gone in the first buffer, blue full", "x.ima", 1, 1000, 2, false, pipeBroken, "xV.IMA"},
      {"green read-only", "x.bsq", -1, 0, -1, true, "Accès au fichier refusé", "xV.BSQ"},
      {"missing folder", "none/x.bsq", -1, 0, -1, false, "Nom de fichier incorrect", "none/xR.BSQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::map<std::string, std::vector<uint8_t>> left[2];
    std::string messages[2];
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : 7;
      TempDir out;
      fs::permissions(out.path(), fs::perms::all);
      const std::string ext = c.Target[std::strlen(c.Target) - 1] == 'q' ? ".BSQ" : ".IMA";
      const std::string band[3] = {out.file("xR" + ext), out.file("xV" + ext), out.file("xB" + ext)};
      if (c.Full >= 0) fs::create_symlink("/dev/full", band[c.Full]);
      if (c.ReadOnlyGreen) {
        WriteFileBytes(band[1], {'e'});
        fs::permissions(band[1], fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      }
      std::unique_ptr<TClosingPipe> pipe;
      if (c.Pipe >= 0) pipe = std::make_unique<TClosingPipe>(band[c.Pipe], c.PipeBytes);
      // Root writes to read-only files: the read-only case runs as nobody.
      auto setup = [&] {
        if (c.ReadOnlyGreen && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(102);
      };
      TRun r = RunCli({"export", in.file("p.ppm"), out.file(c.Target)}, threads, setup);
      pipe.reset();
      if (r.Status == 102) GTEST_SKIP() << "cannot drop root rights here";
      EXPECT_EQ(r.Status, 1) << threads;
      // The message, with the run's own folder as OUT where it names the file.
      messages[t] = r.Err;
      for (size_t at; (at = messages[t].find(out.path().string())) != std::string::npos;)
        messages[t].replace(at, out.path().string().size(), "OUT");
      left[t] = Contents(out.path());
    }
    EXPECT_EQ(messages[1], messages[0]);
    const std::string named = in.file("p.ppm") + ": OUT/" + c.Failing + ": " + c.Message + ".\n";
    const std::string plain = in.file("p.ppm") + ": " + c.Message + ".\n";
    EXPECT_TRUE(messages[1] == named || messages[1] == plain) << messages[1];
    EXPECT_TRUE(left[0] == left[1]);
    for (const auto& [name, bytes] : left[1]) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

// Loads that fail part-way, with the bands being written (7 threads) or not (1):
// the same message, and nothing of the export left; earlier files as they were.
TEST(CliThreads, LoadsFailingPartWay) {
  TempDir in;
  WritePpm(in.file("full.ppm"), 1400, 1200);
  auto ppm = ReadFileBytes(in.file("full.ppm"));
  ppm.resize(ppm.size() * 3 / 4);
  WriteFileBytes(in.file("cut.ppm"), ppm);
  std::vector<std::string> inputs = {in.file("cut.ppm")};
  if (HaveImageMagick()) {
    for (const char* name : {"full.jpg", "full.tif"}) {
      const std::string command = "convert " + in.file("full.ppm") + " " + in.file(name) + " >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    auto jpeg = ReadFileBytes(in.file("full.jpg"));
    jpeg.resize(jpeg.size() / 2);
    WriteFileBytes(in.file("cut.jpg"), jpeg);
    auto tiff = ReadFileBytes(in.file("full.tif"));
    tiff.resize(tiff.size() / 2);
    WriteFileBytes(in.file("cut.tif"), tiff);
    inputs.push_back(in.file("cut.jpg"));
    inputs.push_back(in.file("cut.tif"));
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    std::string messages[2];
    for (int t = 0; t < 2; ++t) {
      TempDir out;
      for (const char* name : {"xR.BSQ", "x.DES", "xB.IMA"}) WriteFileBytes(out.file(name), {'e'});
      TRun r = RunCli({"export", input, out.file("x.bsq")}, t == 0 ? 1 : 7);
      EXPECT_EQ(r.Status, 1);
      messages[t] = r.Err;
      auto files = Contents(out.path());
      EXPECT_EQ(files.size(), 3u);
      for (const auto& [name, bytes] : files) EXPECT_EQ(bytes, std::vector<uint8_t>{'e'}) << name;
    }
    EXPECT_EQ(messages[0], messages[1]);
    EXPECT_EQ(messages[1].rfind(input + ": ", 0), 0u) << messages[1];
  }
}

// SIGTERM in the middle of a batch: the pictures completed keep their files, the
// one being written leaves no temporary, and the process ends by the signal.
TEST(CliThreads, SignalDuringABatchLeavesNoTemporary) {
  TempDir in, out;
  WritePpm(in.file("a.ppm"), 20, 10);
  // A picture that takes a while to read: a plain PPM is parsed number by number.
  {
    const int w = 1500, h = 1000;
    std::string text = "P3\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    text.reserve(size_t(w) * h * 12);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) text += std::to_string(x % 256) + " " + std::to_string(y % 256) + " 77 ";
      text += "\n";
    }
    WriteFileBytes(in.file("slow.ppm"), std::vector<uint8_t>(text.begin(), text.end()));
  }
  auto temporaryOfSlow = [&] {
    for (const auto& e : fs::directory_iterator(out.path() / "o"))
      if (e.path().filename().string().rfind(".slow", 0) == 0) return true;
    return false;
  };
  const std::string err = in.file("err");
  for (int threads : {1, 7}) {
    SCOPED_TRACE(threads);
    fs::remove_all(out.path() / "o");
    pid_t child = Start({"export", "--to", out.file("o"), "--format", "bsq,csv", in.file("a.ppm"), in.file("slow.ppm")},
                        threads, err);
    ASSERT_GT(child, 0);
    // The first picture done, and the second one read (1 thread) or its bands
    // being written as it is read (7 threads).
    bool ready = false;
    for (int i = 0; i < 10000 && !ready; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ready = fs::exists(out.path() / "o" / "aB.CSV") && (threads == 1 || temporaryOfSlow());
    }
    kill(child, SIGTERM);
    EXPECT_EQ(WaitFor(child), 1000 + SIGTERM);
    ASSERT_TRUE(ready);
    auto files = Contents(out.path() / "o");
    for (const char* name : {"aR.BSQ", "aV.BSQ", "aB.BSQ", "a.DES", "aR.CSV", "aV.CSV", "aB.CSV"})
      EXPECT_EQ(files.count(name), 1u) << name;
    for (const auto& [name, bytes] : files) {
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
      EXPECT_NE(name.rfind("slow", 0), 0u) << name;
    }
  }
}

// An icon whose first entry is a PNG converts, and exports, as the image the
// window draws: the PNG over white, its alpha from an RGBA image or from a palette
// image's transparency chunk. Needs a PNG reader in the program.
TEST(CliIcons, PngEntryConvertsAndExports) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  for (const char* kind : {"PNG32", "PNG8"}) {
    SCOPED_TRACE(kind);
    // 5 x 4, from clear to opaque.
    const std::string make = "convert -size 5x4 gradient:'rgba(250,20,90,0)-rgba(10,200,40,1)' " + std::string(kind) +
                             ":" + dir.file("e.png") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    if (RunCli({"info", dir.file("e.png")}, 0).Status != 0) GTEST_SKIP() << "no PNG reader in this program";
    const std::string rgba = "convert " + dir.file("e.png") + " -depth 8 rgba:" + dir.file("e.rgba");
    ASSERT_EQ(std::system(rgba.c_str()), 0);
    const auto png = ReadFileBytes(dir.file("e.png")), samples = ReadFileBytes(dir.file("e.rgba"));
    ASSERT_EQ(samples.size(), 5u * 4 * 4);
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 5, 4, 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {uint32_t(png.size()), 22u}) testing_support::PutU32LE(ico, v);
    ico.insert(ico.end(), png.begin(), png.end());
    WriteFileBytes(dir.file("i.ico"), ico);
    std::string bands[3];
    for (size_t i = 0; i < samples.size(); i += 4)
      for (int c = 0; c < 3; ++c)
        bands[c] += char((samples[i + c] * samples[i + 3] + 255 * (255 - samples[i + 3]) + 127) / 255);

    TRun converted = RunCli({"convert", dir.file("i.ico"), dir.file("c.bmp")}, 0);
    ASSERT_EQ(converted.Status, 0) << converted.Err;
    TRun exported = RunCli({"export", dir.file("c.bmp"), dir.file("c.bsq")}, 0);
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    TRun direct = RunCli({"export", dir.file("i.ico"), dir.file("d.bsq")}, 0);
    ASSERT_EQ(direct.Status, 0) << direct.Err;
    for (int c = 0; c < 3; ++c) {
      const std::string suffix = std::string(1, "RVB"[c]) + ".BSQ";
      auto fromBitmap = ReadFileBytes(dir.file("c" + suffix)), fromIcon = ReadFileBytes(dir.file("d" + suffix));
      EXPECT_EQ(std::string(fromBitmap.begin(), fromBitmap.end()), bands[c]) << c;
      EXPECT_EQ(fromIcon, fromBitmap) << c;
    }
  }
}

// convert's output too takes its name only when complete: past a file-size limit
// the earlier file of that name stays as it was, and nothing else is left.
TEST(CliConvertOutput, EarlierFileKeptOnFailure) {
  TempDir dir;
  WritePpm(dir.file("p.ppm"), 300, 200);
  for (const char* name : {"c.bmp", "c.tga"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(dir.file(name), {'e'});
    TRun r = RunCli({"convert", dir.file("p.ppm"), dir.file(name)}, 0, [] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{10000, 10000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(102);
    });
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(ReadFileBytes(dir.file(name)), std::vector<uint8_t>{'e'});
    TRun whole = RunCli({"convert", dir.file("p.ppm"), dir.file(name)}, 0);
    EXPECT_EQ(whole.Status, 0) << whole.Err;
    EXPECT_GT(fs::file_size(dir.file(name)), 10000u);
  }
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().string().ends_with(".tmp"));
}
