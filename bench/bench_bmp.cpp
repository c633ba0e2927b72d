// Reading a 4000 x 3000 24-bit Windows bitmap against a memcpy of its pixel bytes.
// The target: a read costs at most 1.5 times the copy. Both run in one program, so
// the ratio holds on any machine; run.sh prints them side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/graphics.h"
#include "platform/streams.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& BmpFile() {
  static const std::vector<uint8_t> file = [] {
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b.ScanLine(y);
      for (int64_t i = 0; i < b.RowBytes(); ++i) row[i] = uint8_t(i * 7 + y * 13);
    }
    TMemoryStream s;
    b.SaveToStream(s);
    return s.Bytes();
  }();
  return file;
}

int64_t PixelBytes() { return TBitmap::RowBytesFor(kWidth, TPixelFormat::pf24bit) * kHeight; }

void BM_MemcpyPixels(benchmark::State& state) {
  const std::vector<uint8_t>& file = BmpFile();
  std::vector<uint8_t> dest(static_cast<size_t>(PixelBytes()));
  const uint8_t* src = file.data() + (file.size() - dest.size());
  for (auto _ : state) {
    std::memcpy(dest.data(), src, dest.size());
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes());
}
BENCHMARK(BM_MemcpyPixels)->Unit(benchmark::kMillisecond);

// From memory: header checks, allocation of a new bitmap, rows copied bottom-up.
void BM_ReadBmp24FromMemory(benchmark::State& state) {
  const std::vector<uint8_t>& file = BmpFile();
  for (auto _ : state) {
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    TBitmap b;
    b.LoadFromStream(s);
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes());
}
BENCHMARK(BM_ReadBmp24FromMemory)->Unit(benchmark::kMillisecond);

// From a file (in the page cache after the first run), as a user's load does.
void BM_ReadBmp24FromFile(benchmark::State& state) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "corvane-bench-4000x3000.bmp";
  {
    TFileStream f(path.string(), fmCreate);
    f.WriteBuffer(BmpFile().data(), int64_t(BmpFile().size()));
    f.Flush();
  }
  for (auto _ : state) {
    TFileStream f(path.string(), fmOpenRead);
    TBitmap b;
    b.LoadFromStream(f);
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes());
  std::error_code ec;
  std::filesystem::remove(path, ec);
}
BENCHMARK(BM_ReadBmp24FromFile)->Unit(benchmark::kMillisecond);

// From a file into memory fresh from the system, as the first load of a run gets:
// the page faults of the new pixel buffer count. A bitmap of the same size is held
// outside the timing so the freed buffer kept for reuse does not serve the load.
void BM_ReadBmp24FromFileFresh(benchmark::State& state) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "corvane-bench-fresh-4000x3000.bmp";
  {
    TFileStream f(path.string(), fmCreate);
    f.WriteBuffer(BmpFile().data(), int64_t(BmpFile().size()));
    f.Flush();
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      TBitmap hold;
      hold.SetPixelFormat(TPixelFormat::pf24bit);
      hold.SetSize(kWidth, kHeight);
      state.ResumeTiming();
      TFileStream f(path.string(), fmOpenRead);
      TBitmap b;
      b.LoadFromStream(f);
      benchmark::DoNotOptimize(b.ScanLine(0));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes());
  std::error_code ec;
  std::filesystem::remove(path, ec);
}
BENCHMARK(BM_ReadBmp24FromFileFresh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
