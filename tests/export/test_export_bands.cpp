// The three band writers at once: the bytes of the serial export, however the
// rows come, and the first failure of the serial order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "export/bandwriter.h"
#include "export/exporter.h"
#include "export/textout.h"
#include "export_fixtures.h"
#include "platform/exceptions.h"
#include "support/testing.h"

using namespace export_fixtures;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {
// A bitmap whose bytes vary everywhere, under a palette that is not the identity.
std::unique_ptr<TBitmap> Pattern(TPixelFormat Format, int W, int H) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(Format);
  if (TBitmap::BitsPerPixelOf(Format) <= 8) {
    TLogPalette log;
    log.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) log.palPalEntry[i] = {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3 + 1), 0};
    b->SetPalette(CreatePalette(log));
  }
  b->SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int64_t i = 0; i < b->RowBytes(); ++i) row[i] = uint8_t((uint32_t(i) * 2654435761u >> 11) + uint32_t(y) * 7);
  }
  return b;
}

std::string Band(const TBitmap& B, int Channel) {
  std::string s;
  s.reserve(size_t(B.Width()) * size_t(B.Height()));
  std::vector<uint8_t> c[3] = {std::vector<uint8_t>(size_t(B.Width())), std::vector<uint8_t>(size_t(B.Width())),
                               std::vector<uint8_t>(size_t(B.Width()))};
  for (int y = 0; y < B.Height(); ++y) {
    B.Canvas().ReadRowRGB(y, 0, B.Width(), c[0].data(), c[1].data(), c[2].data());
    s.append(c[Channel].begin(), c[Channel].end());
  }
  return s;
}
}  // namespace

// The files hold the header buffered before the bands and every sample, for
// widths that cut the writers' pieces anywhere and rows that come in steps, a
// few at a time as a loading reader tells them.
TEST(BandWriters, BytesOfTheSerialExport) {
  struct Case {
    TPixelFormat Format;
    int W, H;
    size_t Header;
    int Step;  // rows told at a time, 0 for all at once
  } cases[] = {
      {TPixelFormat::pf24bit, 1500, 900, 0, 0},    {TPixelFormat::pf8bit, 2001, 701, 512, 7},
      {TPixelFormat::pf1bit, 3001, 500, 512, 1},   {TPixelFormat::pf32bit, 1024, 1024, 0, 100},
      {TPixelFormat::pf16bit, 700, 1600, 0, 333},  {TPixelFormat::pf4bit, 1, 1100000, 0, 4096},
      {TPixelFormat::pf24bit, 1024, 2047, 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.Format)) + " " + std::to_string(c.W) + " x " + std::to_string(c.H));
    auto bitmap = Pattern(c.Format, c.W, c.H);
    TPixelSource source(*bitmap);
    TempDir dir;
    const std::string header(c.Header, 'h');
    TTextFile files[3] = {TTextFile(TBandWriter::kBandBuffer), TTextFile(TBandWriter::kBandBuffer),
                          TTextFile(TBandWriter::kBandBuffer)};
    for (int i = 0; i < 3; ++i) {
      files[i].Rewrite(dir.file(std::string(1, "RVB"[i])));
      files[i].Write(header);
    }
    {
      TBandWriter writer(files, source);
      if (c.Step)
        for (int rows = 0; rows < c.H; rows += c.Step) writer.AddRows(rows, false);
      writer.Finish();
    }
    for (int i = 0; i < 3; ++i) {
      const std::string got = Text(ReadFileBytes(dir.file(std::string(1, "RVB"[i]))));
      ASSERT_EQ(got.size(), c.Header + size_t(c.W) * size_t(c.H)) << i;
      EXPECT_EQ(got.substr(0, c.Header), header) << i;
      EXPECT_TRUE(got.substr(c.Header) == Band(*bitmap, i)) << i;
    }
    EXPECT_TRUE(Temporaries(dir.path()).empty());
  }
}

// A writer given up before the end (the picture's load failed) leaves nothing.
TEST(BandWriters, AbortedLeavesNoFile) {
  auto bitmap = Pattern(TPixelFormat::pf24bit, 2000, 1000);
  TPixelSource source(*bitmap);
  TempDir dir;
  {
    TTextFile files[3] = {TTextFile(TBandWriter::kBandBuffer), TTextFile(TBandWriter::kBandBuffer),
                          TTextFile(TBandWriter::kBandBuffer)};
    for (int i = 0; i < 3; ++i) files[i].Rewrite(dir.file(std::string(1, "RVB"[i])));
    TBandWriter writer(files, source);
    writer.AddRows(600, false);
    writer.Abort();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

namespace {
// A named pipe whose reader takes Bytes and goes away (at once when Bytes is 0:
// as soon as something comes).
class TClosingPipe {
public:
  TClosingPipe(const std::string& Path, size_t Bytes) {
    if (mkfifo(Path.c_str(), 0600) != 0) return;
    FHandle = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FThread = std::thread([this, Bytes] {
      char buffer[1 << 16];
      size_t got = 0;
      // Until the bytes are taken, or the writer has come and gone (at most 30 s).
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

// Failures in several bands: the one the serial export meets first is reported,
// whichever happens first here. The serial export writes buffer k of red, green,
// blue, then buffer k + 1 (kBandBuffer bytes each).
TEST(BandWriters, FirstFailureOfTheSerialOrder) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::signal(SIGPIPE, SIG_IGN);  // a write to a pipe without reader fails instead
  const std::string pipeBroken = "Erreur E/S " + std::to_string(EPIPE);
  struct Case {
    const char* What;
    int Pipe;          // the band on a pipe, -1 none
    size_t PipeBytes;  // what its reader takes
    int Full;          // the band on /dev/full
    std::string Message;
  } cases[] = {
      {"blue fails in buffer 0, red in buffer 2", 0, 2 * TBandWriter::kBandBuffer + 100, 2, "Disque plein"},
      {"red fails in buffer 0 before blue does", 0, 0, 2, pipeBroken},
      {"green fails in buffer 0 before blue does", 1, 1000, 2, pipeBroken},
      {"green fails in buffer 1, blue in buffer 0", 1, TBandWriter::kBandBuffer + 10, 2, "Disque plein"},
      {"red fails in buffer 0 after the header, green at once", 0, 600, 1, pipeBroken},
  };
  auto bitmap = Pattern(TPixelFormat::pf24bit, 2000, 1500);  // 3 buffers a band
  TPixelSource source(*bitmap);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const std::string names[3] = {dir.file("R"), dir.file("V"), dir.file("B")};
    fs::create_symlink("/dev/full", names[c.Full]);
    TClosingPipe pipe(names[c.Pipe], c.PipeBytes);
    std::string message = "(no error)";
    {
      TTextFile files[3] = {TTextFile(TBandWriter::kBandBuffer), TTextFile(TBandWriter::kBandBuffer),
                            TTextFile(TBandWriter::kBandBuffer)};
      for (int i = 0; i < 3; ++i) {
        files[i].Rewrite(names[i]);
        files[i].Write(std::string(512, 'h'));
      }
      try {
        TBandWriter writer(files, source);
        writer.Finish();
      } catch (const EInOutError& e) { message = e.what(); }
    }
    EXPECT_EQ(message, c.Message);
    EXPECT_TRUE(Temporaries(dir.path()).empty());
    // The third band, the one on neither, was not named.
    const int neither = 3 - c.Pipe - c.Full;
    EXPECT_FALSE(fs::exists(names[neither]));
  }
}
