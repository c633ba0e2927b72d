// Reading whole rows of a picture through its canvas as red, green and blue bytes,
// per pixel format, against a memcpy of the same number of pixel bytes. The window
// paints and the player draws bitmaps through this path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gdi.h"
#include "platform/graphics.h"

namespace {

constexpr int kWidth = 4000, kHeight = 1000;

TBitmap& Picture(TPixelFormat Format) {
  static TBitmap pictures[9];
  TBitmap& b = pictures[static_cast<int>(Format)];
  if (b.Empty()) {
    b.SetPixelFormat(Format);
    if (TBitmap::BitsPerPixelOf(Format) <= 8) {
      std::vector<TPaletteEntry> entries(1u << TBitmap::BitsPerPixelOf(Format));
      for (size_t i = 0; i < entries.size(); ++i) entries[i] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7), 0};
      b.SetPalette(std::make_unique<TPalette>(entries));
    }
    b.SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = b.ScanLine(y);
      for (int64_t i = 0; i < b.RowBytes(); ++i) row[i] = uint8_t(i * 7 + y * 13);
    }
  }
  return b;
}

void BM_ReadRows(benchmark::State& state, TPixelFormat Format) {
  TBitmap& b = Picture(Format);
  std::vector<uint8_t> r(kWidth), g(kWidth), bl(kWidth);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      b.Canvas().ReadRowRGB(y, 0, kWidth, r.data(), g.data(), bl.data());
      benchmark::DoNotOptimize(r.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(BM_ReadRows, pf1bit, TPixelFormat::pf1bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, pf4bit, TPixelFormat::pf4bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, pf8bit, TPixelFormat::pf8bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, pf15bit, TPixelFormat::pf15bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, pf16bit, TPixelFormat::pf16bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, pf24bit, TPixelFormat::pf24bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRows, pf32bit, TPixelFormat::pf32bit)->Unit(benchmark::kMillisecond);

// The floor: the three output rows written by memcpy from a row of the picture.
void BM_MemcpyRows(benchmark::State& state) {
  TBitmap& b = Picture(TPixelFormat::pf24bit);
  std::vector<uint8_t> r(kWidth), g(kWidth), bl(kWidth);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* row = b.ScanLine(y);
      std::memcpy(r.data(), row, kWidth);
      std::memcpy(g.data(), row + kWidth, kWidth);
      std::memcpy(bl.data(), row + 2 * kWidth, kWidth);
      benchmark::DoNotOptimize(r.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_MemcpyRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
