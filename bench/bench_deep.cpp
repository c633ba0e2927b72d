// What keeping the file's own samples costs: a 16-bit greymap loaded with and
// without them, and its BSQ bands written at depth 8 and 16, in the same run and
// folder. The side-by-side figure against GDAL is bench/deep_vs_gdal.sh's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/exporter.h"
#include "imaging/imageformats.h"
#include "imaging/readers/ppm.h"
#include "platform/streams.h"

namespace {
// Times two steps on one synthetic 4000 x 3000 16-bit greymap: loading it from memory, and writing
// it out as BSQ bands. The greymap bytes and the temporary folder are function-local statics built
// on first use, so the benchmarks share them. The folder goes at the end of main, before the
// shutdown call.
constexpr int kWidth = 4000, kHeight = 3000;

const std::vector<uint8_t>& Greymap() {
  static const std::vector<uint8_t> file = [] {
    const std::string head = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n65535\n";
    std::vector<uint8_t> f(head.begin(), head.end());
    f.reserve(f.size() + size_t(2) * kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The 32-bit product wraps and the cast keeps the low 16 bits; x = 1, y = 0 gives 0x79B1,
        // stored as 0x79 then 0xB1, since PGM puts the high byte first.
        const uint16_t v = uint16_t(uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u);
        f.push_back(uint8_t(v >> 8));
        f.push_back(uint8_t(v));
      }
    return f;
  }();
  return file;
}

// The keep choice is set before the load. The stream reads the static greymap in place and ends
// with this call.
std::unique_ptr<TPPMGraphic> Load(bool Keep) {
  auto g = std::make_unique<TPPMGraphic>();
  g->SetKeepSamples(Keep);
  TReadOnlyMemoryStream s(Greymap().data(), int64_t(Greymap().size()));
  g->LoadFromStream(s);
  return g;
}

const std::string& Folder() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-deep-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern, so the string returned is the real folder name.
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
}

void BM_LoadGrey16(benchmark::State& State) {
  const bool keep = State.range(0) != 0;
  for (auto _ : State) benchmark::DoNotOptimize(Load(keep));
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Greymap().size()));
  State.SetLabel(keep ? "samples kept" : "8-bit picture only");
}
BENCHMARK(BM_LoadGrey16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BsqBands(benchmark::State& State) {
  // Loaded once with its samples, outside the timed loop, and shared by both depths.
  static const std::unique_ptr<TPPMGraphic> picture = Load(true);
  TExportOutputs o;
  o.Bsq = true;
  o.Depth = int(State.range(0));
  const std::string base = Folder() + "/x";
  for (auto _ : State) ExportOutputs(*picture, base, o);
  // Three bands of depth / 8 bytes a pixel: 36,000,000 bytes per pass at depth 8, 72,000,000 at
  // 16.
  State.SetBytesProcessed(int64_t(State.iterations()) * 3 * (o.Depth / 8) * kWidth * kHeight);
  State.SetLabel(o.Depth == 16 ? "two bytes a sample" : "one byte a sample");
}
BENCHMARK(BM_BsqBands)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv) {
  CorvaneStartup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  CorvaneShutdown();
  return 0;
}
