// The TIFF reader on 4000 x 3000 RGB pictures built in memory, beside libdeflate
// alone decompressing the same strips: what the reader adds to the codec (piece
// reads, the buffer handling, BGR order) on one thread, and what more threads give.
//
//   bench_tiff --benchmark_filter=Deflate
// compares BM_LibdeflateAlone with BM_TiffLoad/Deflate strips/threads:1.
#include <benchmark/benchmark.h>

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/readers/tiff.h"
#include "platform/streams.h"
#include "platform/threads.h"
#include "tests/readers/tiff_builder.h"

namespace {

using namespace tiff_test;

constexpr uint32_t W = 4000, H = 3000;

// A smooth picture with some noise, as a camera gives.
std::vector<uint32_t> Photo() {
  std::vector<uint32_t> v;
  v.reserve(size_t(W) * H * 3);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x)
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t n = x * 2654435761u ^ y * 40503u ^ c * 977u;
        v.push_back(((x / 16 + y / 12 + c * 40) + (n >> 13) % 7) & 255);
      }
  return v;
}

struct TCase {
  const char* name;
  Layout layout;
};

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = [] {
    Layout strips;
    strips.compression = 8;
    strips.rowsPerStrip = 64;
    Layout predictor = strips;
    predictor.predictor = true;
    Layout tiles = strips;
    tiles.tileWidth = tiles.tileLength = 256;
    Layout lzw = strips;
    lzw.compression = 5;
    Layout packbits = strips;
    packbits.compression = 32773;
    Layout none = strips;
    none.compression = 1;
    return std::vector<TCase>{{"Deflate strips", strips},         {"Deflate with predictor", predictor},
                              {"Deflate 256 x 256 tiles", tiles}, {"LZW strips", lzw},
                              {"PackBits strips", packbits},      {"uncompressed strips", none}};
  }();
  return cases;
}

const std::vector<uint8_t>& File(size_t Index) {
  static std::vector<std::vector<uint8_t>> files(Cases().size());
  if (files[Index].empty()) files[Index] = MakePieces(W, H, 3, 8, 2, Photo(), Cases()[Index].layout).Build();
  return files[Index];
}

// The reader, loading the same graphic again and again so that its pixels are
// reused, as one load in a process would find fresh memory.
void BM_TiffLoad(benchmark::State& State) {
  const size_t index = size_t(State.range(0));
  const int threads = int(State.range(1));
  const std::vector<uint8_t>& bytes = File(index);
  TTIFFGraphic g;
  g.SetThreadLimit(threads);
  for (auto _ : State) {
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    g.LoadFromStream(s);
    benchmark::DoNotOptimize(g.ScanLine(H - 1)[0]);
  }
  State.SetLabel(std::string(Cases()[index].name) + (threads == 1 ? ", 1 thread" : ", all threads"));
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(W) * H * 3);
}

// The same Deflate strips decompressed by libdeflate alone, each in one call into
// its place of one buffer.
void BM_LibdeflateAlone(benchmark::State& State) {
  Layout l = Cases()[0].layout;
  Builder b = MakePieces(W, H, 3, 8, 2, Photo(), l);
  const std::vector<std::vector<uint8_t>>& strips = b.Pieces();
  std::vector<uint8_t> out(size_t(W) * H * 3);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const size_t rowBytes = size_t(W) * 3;
  for (auto _ : State) {
    size_t at = 0;
    for (const auto& strip : strips) {
      const size_t bytes = std::min(out.size() - at, rowBytes * l.rowsPerStrip);
      size_t actual = 0;
      libdeflate_zlib_decompress(d, strip.data(), strip.size(), out.data() + at, bytes, &actual);
      at += bytes;
    }
    benchmark::DoNotOptimize(out[out.size() - 1]);
  }
  libdeflate_free_decompressor(d);
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(out.size()));
}

void Arguments(benchmark::internal::Benchmark* B) {
  for (int64_t i = 0; i < int64_t(Cases().size()); ++i)
    for (int64_t threads : {int64_t(1), int64_t(WorkerThreads())}) B->Args({i, threads});
}

}  // namespace

BENCHMARK(BM_LibdeflateAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLoad)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
