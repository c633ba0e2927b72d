// Converter throughput in samples per second, on rows of a 4000-pixel picture,
// beside memcpy of the same rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/colorconv.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int Width = 4000, Rows = 64;  // a strip's worth, kept in cache

const Bytes& Samples() {
  static const Bytes b = [] {
    // Sized for the widest case, four channels of 16 bits: 4000 * 64 * 4 * 2 = 2,048,000 bytes. A
    // case with more channels, more bits or more rows needs a larger buffer. The fixed seed gives
    // every run the same bytes.
    Bytes v(size_t(Width) * Rows * 4 * 2);
    std::mt19937 rng(4);
    for (auto& x : v) x = uint8_t(rng());
    return v;
  }();
  return b;
}

// Counts input samples, not bytes or pixels, so 8-bit and 16-bit cases compare by samples per
// second. A four-channel row counts 16,000 even where three bytes a pixel come out.
void Report(benchmark::State& state, size_t samplesPerRow) {
  state.SetItemsProcessed(int64_t(state.iterations()) * Rows * int64_t(samplesPerRow));
}

void Memcpy(benchmark::State& state) {
  const Bytes& src = Samples();
  Bytes dst(size_t(Width) * 3);
  for (auto _ : state) {
    // Source rows advance by 12,000 bytes while the single destination row is reused, the same
    // pattern as in the converter cases.
    for (int r = 0; r < Rows; ++r) std::memcpy(dst.data(), src.data() + size_t(r) * Width * 3, dst.size());
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * 3);
}
BENCHMARK(Memcpy);

// The converter is a template argument, so each case is its own function with a direct call. The
// last argument passed to F counts samples across all channels: 12,000 for an RGB row, not 4000.
template <TRowConverter F, int Channels, int Bits>
void Interleaved(benchmark::State& state) {
  const Bytes& src = Samples();
  const size_t rowBytes = size_t(Width) * Channels * Bits / 8;
  // Room for one output row of up to four bytes a pixel.
  Bytes dst(size_t(Width) * 4);
  for (auto _ : state) {
    for (int r = 0; r < Rows; ++r) F(src.data() + size_t(r) * rowBytes, dst.data(), Bits, Width * Channels);
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * Channels);
}
BENCHMARK(Interleaved<Narrow16To8, 1, 16>)->Name("Narrow16To8");
BENCHMARK(Interleaved<RgbToBgr, 3, 8>)->Name("RgbToBgr/8");
BENCHMARK(Interleaved<RgbToBgr, 3, 16>)->Name("RgbToBgr/16");
BENCHMARK(Interleaved<RgbaToBgra, 4, 8>)->Name("RgbaToBgra/8");
BENCHMARK(Interleaved<RgbaToBgra, 4, 16>)->Name("RgbaToBgra/16");
BENCHMARK(Interleaved<CmykToBgr, 4, 8>)->Name("CmykToBgr/8");
BENCHMARK(Interleaved<CmykToBgr, 4, 16>)->Name("CmykToBgr/16");
BENCHMARK(Interleaved<LabToBgr, 3, 8>)->Name("LabToBgr");

template <int Bits>
void PlanarRgb(benchmark::State& state) {
  const Bytes& src = Samples();
  // Each row's planes lie one after another: at 16 bits a plane takes 8000 bytes, so red starts at
  // 0, green at 8000, blue at 16,000 and the next row at 24,000.
  const size_t plane = size_t(Width) * Bits / 8;
  Bytes dst(size_t(Width) * 3);
  for (auto _ : state) {
    for (int r = 0; r < Rows; ++r) {
      const uint8_t* p = src.data() + size_t(r) * plane * 3;
      // The count covers the three planes together, so it is Width * 3 and not the length of one
      // plane.
      PlanarRgbToBgr(p, p + plane, p + 2 * plane, dst.data(), Bits, Width * 3);
    }
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * 3);
}
BENCHMARK(PlanarRgb<8>)->Name("PlanarRgbToBgr/8");
BENCHMARK(PlanarRgb<16>)->Name("PlanarRgbToBgr/16");

template <int Bits>
void PlanarCmyk(benchmark::State& state) {
  const Bytes& src = Samples();
  const size_t plane = size_t(Width) * Bits / 8;
  // Four planes go in but three bytes a pixel come out.
  Bytes dst(size_t(Width) * 3);
  for (auto _ : state) {
    for (int r = 0; r < Rows; ++r) {
      const uint8_t* p = src.data() + size_t(r) * plane * 4;
      PlanarCmykToBgr(p, p + plane, p + 2 * plane, p + 3 * plane, dst.data(), Bits, Width * 4);
    }
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * 4);
}
BENCHMARK(PlanarCmyk<8>)->Name("PlanarCmykToBgr/8");
BENCHMARK(PlanarCmyk<16>)->Name("PlanarCmykToBgr/16");

void PlanarLab(benchmark::State& state) {
  const Bytes& src = Samples();
  const size_t plane = size_t(Width);
  Bytes dst(size_t(Width) * 3);
  for (auto _ : state) {
    for (int r = 0; r < Rows; ++r) {
      const uint8_t* p = src.data() + size_t(r) * plane * 3;
      PlanarLabToBgr(p, p + plane, p + 2 * plane, dst.data(), 8, Width * 3);
    }
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * 3);
}
BENCHMARK(PlanarLab)->Name("PlanarLabToBgr");

// In place: the same rows are swapped back and forth.
void SwapWords(benchmark::State& state) {
  // A private copy, because the swap writes in place and Samples() is shared by the other cases.
  Bytes buf = Samples();
  for (auto _ : state) {
    for (int r = 0; r < Rows; ++r) ByteSwapWords(buf.data() + size_t(r) * Width * 6, Width * 3);
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * 3);
}
BENCHMARK(SwapWords)->Name("ByteSwapWords");

void SwapLongs(benchmark::State& state) {
  Bytes buf = Samples();
  for (auto _ : state) {
    // The count is in 32-bit units: Width of them fill the 16,000 bytes between rows.
    for (int r = 0; r < Rows; ++r) ByteSwapLongs(buf.data() + size_t(r) * Width * 4, Width);
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width));
}
BENCHMARK(SwapLongs)->Name("ByteSwapLongs");

template <void (*F)(uint8_t*, int32_t), int Channels>
void Predictor(benchmark::State& state) {
  Bytes buf = Samples();
  for (auto _ : state) {
    // The count leaves out the first pixel of the row, which has no left neighbour to add: 3999
    // for 4000 pixels. Each pass works on what the previous one left in the buffer, so the values
    // keep changing.
    for (int r = 0; r < Rows; ++r) F(buf.data() + size_t(r) * Width * Channels, Width - 1);
    benchmark::ClobberMemory();
  }
  Report(state, size_t(Width) * Channels);
}
BENCHMARK(Predictor<UndoPredictorGray, 1>)->Name("UndoPredictorGray");
BENCHMARK(Predictor<UndoPredictorRgb, 3>)->Name("UndoPredictorRgb");
BENCHMARK(Predictor<UndoPredictorRgba, 4>)->Name("UndoPredictorRgba");

}  // namespace

BENCHMARK_MAIN();
