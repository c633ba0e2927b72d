/*
 * Turns fixtures, failures and pictures into vectors and strings that tests can compare directly.
 * Fixture bytes go through Load, which may keep a copy as a fuzzing seed before reading them from
 * a memory stream; LoadError and Failure wrap it and turn exceptions into text. Two helpers fork a
 * child that sends its message back over a pipe, so a memory limit or dropped rights stay out of
 * the test process. A static object registers the picture services' start and shutdown around the
 * test run.
 */
#include "support/testing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "imaging/imageformats.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made the folder read-only, which would stop its entries from being removed.
  // The error code keeps both calls from throwing out of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty vector rather than an exception, just as an empty
// file does.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> Temporaries(const std::filesystem::path& Dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    // The length test leaves out a file called just ".tmp"; ".a.tmp" is listed.
    if (name.size() > 4 && name[0] == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

std::optional<std::filesystem::path> CorpusDir() {
  std::filesystem::path p = std::filesystem::path(CORVANE_SOURCE_DIR) / ".." / "shared" / "corpus";
  // The manifest decides, not the folder: a corpus folder without it counts as absent.
  if (std::filesystem::exists(p / "MANIFEST.tsv")) return std::filesystem::weakly_canonical(p);
  return std::nullopt;
}

std::string Digest(const std::vector<uint8_t>& data) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : data) h = (h ^ b) * 1099511628211ull;
  // Sixteen hex digits and the terminating zero; small values are padded, so 0x2a prints as
  // 000000000000002a and digests have equal length.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

namespace {

// With CORVANE_FIXTURE_DIR set, every fixture a test loads is also written there,
// named with an extension of its class, so the fuzzers can start from them.
void KeepFixture(const TGraphic& g, const std::vector<uint8_t>& data) {
  static const char* dir = std::getenv("CORVANE_FIXTURE_DIR");
  // Large fixtures (the thread tests' pictures of megabytes) make slow seeds: the
  // fuzzer would spend its time on a few of them.
  constexpr size_t kLargestSeed = 256 * 1024;
  if (!dir || data.empty() || data.size() > kLargestSeed) return;
  for (const auto& row : GetFileFormats().Rows()) {
    // The first row of the graphic's class gives the extension. With the digest in the name,
    // loading the same bytes again rewrites one file instead of adding another.
    if (std::string(row.GraphicClass->ClassName) != g.ClassName()) continue;
    WriteFileBytes(
        (std::filesystem::path(dir) / (g.ClassName() + std::string("-") + Digest(data) + "." + row.Extension)).string(),
        data);
    return;
  }
}

}  // namespace

void Load(TGraphic& g, const std::vector<uint8_t>& data, int64_t at) {
  // Kept before loading, so that fixtures the reader refuses become seeds too.
  KeepFixture(g, data);
  TMemoryStream s(data);
  s.SetPosition(at);
  g.LoadFromStream(s);
}

std::string LoadError(TGraphic& g, const std::vector<uint8_t>& data) {
  try {
    Load(g, data);
  } catch (const std::exception& e) { return e.what(); }
  return "";
}

std::string Failure(const std::function<void()>& load) {
  try {
    // Anything that is neither EReadError nor Exception passes through to the caller.
    load();
  } catch (const EReadError&) { return "EReadError"; } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

std::string Failure(TGraphic& g, const std::vector<uint8_t>& data) {
  return Failure([&] { Load(g, data); });
}

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Tested in a nested #if because a compiler without __has_feature could not parse the call on the
// #elif line.
#define CORVANE_TEST_SANITIZER 1
#endif
#endif

std::optional<std::string> FailureWithinMemory(int64_t Budget, const std::function<void()>& Load) {
#ifdef CORVANE_TEST_SANITIZER
  (void)Budget;
  (void)Load;
  return std::nullopt;
#else
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    // The address space in use now: the first number of statm, in pages.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // The limit covers the whole address space, so what the child already uses is added to Budget:
    // 50000 pages of 4096 bytes and a Budget of 1000000 give 205800000.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(Budget);
    const rlimit r{limit, limit};
    std::string message;
    if (pages <= 0 || setrlimit(RLIMIT_AS, &r) != 0) {
      message = "no limit";
    } else {
      // The alarm's signal kills a child that hangs; it then has not exited normally, and the
      // parent reports "crashed".
      alarm(60);
      try {
        Load();
      } catch (const std::bad_alloc&) { message = "out of memory"; } catch (const std::exception& e) {
        message = e.what();
      }
    }
    if (write(fds[1], message.data(), message.size()) != ssize_t(message.size())) _exit(2);
    // _exit skips the exit handlers and stream buffers inherited from the test program, which
    // belong to the parent.
    _exit(0);
  }
  // The parent's write end must be closed, or read would never see the end of the pipe. Reading
  // comes before waitpid because a child with a message larger than the pipe holds would block
  // until someone reads it.
  close(fds[1]);
  std::string message;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "crashed";
  return message;
#endif
}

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
    // Status 3 marks a message not fully written, distinct from the 2 with which Setup says it
    // cannot prepare the child.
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
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return "(skipped)";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? message : "(child failed)";
}

void DropRoot() {
  // The group goes first: once the user is no longer root, setgid would be refused.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
}

void LoadPlainAndKept(TBitmap& Plain, TBitmap& Kept, const std::vector<uint8_t>& Bytes, bool Deep) {
  // Set before the load, since the request has to stand when the file is read.
  Kept.SetKeepSamples(true);
  ASSERT_EQ(Failure(Plain, Bytes), "");
  ASSERT_EQ(Failure(Kept, Bytes), "");
  EXPECT_EQ(RgbBytes(Kept), RgbBytes(Plain));
  EXPECT_EQ(Plain.DeepSamples(), nullptr);
  EXPECT_EQ(Kept.FileSamples().Deep, Deep);
  if (Deep) {
    ASSERT_NE(Kept.DeepSamples(), nullptr);
  } else {
    EXPECT_EQ(Kept.DeepSamples(), nullptr);
  }
}

std::vector<uint8_t> RgbBytes(const TBitmap& b, uint8_t mask) {
  std::vector<uint8_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TColor c = b.PixelColor(x, y);
      // The mask applies to each channel alone: with 0xF8, 0x87 becomes 0x80, so differences in
      // the low three bits vanish.
      v.insert(v.end(), {uint8_t(GetRValue(c) & mask), uint8_t(GetGValue(c) & mask), uint8_t(GetBValue(c) & mask)});
    }
  return v;
}

std::vector<TColor> Pixels(const TBitmap& b) {
  std::vector<TColor> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) v.push_back(b.PixelColor(x, y));
  return v;
}

// The caller must keep n within the bytes the scan line holds; nothing here checks it.
std::vector<uint8_t> ScanLineBytes(const TBitmap& b, int y, size_t n) {
  const uint8_t* p = b.ScanLine(y);
  return std::vector<uint8_t>(p, p + n);
}

std::string SavedBytes(TGraphic& g) {
  TMemoryStream s;
  try {
    g.SaveToStream(s);
  } catch (const std::exception& e) { return std::string("error: ") + e.what(); }
  return std::string(s.Bytes().begin(), s.Bytes().end());
}

void ExpectSavesAsPlainBitmap(TGraphic& g) {
  TBitmap plain;
  plain.Assign(g);
  const std::string mine = SavedBytes(g);
  EXPECT_EQ(mine, SavedBytes(plain));
  // When both saves fail alike, the text is an error message and has no file signature to look at.
  if (mine.rfind("error: ", 0) != 0) { EXPECT_EQ(mine.substr(0, 2), "BM"); }
}

// Every test program starts the picture services as the application does.
class StartupEnvironment : public ::testing::Environment {
public:
  void SetUp() override { CorvaneStartup(); }
  void TearDown() override { CorvaneShutdown(); }
};
// Initialised before main, so the registration is in place when the tests start; GoogleTest owns
// and deletes the environment.
static ::testing::Environment* const gStartup = ::testing::AddGlobalTestEnvironment(new StartupEnvironment);

}  // namespace testing_support
