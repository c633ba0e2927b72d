// Photo-CD decoding of one full-size picture from memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/readers/pcd.h"
#include "platform/streams.h"

namespace {

// Builds a synthetic Photo-CD image in memory and times decoding it, from a stream at four
// orientation values and from a temporary file. The buffer is zero except for the marker, the
// orientation byte and pseudo-random picture data from offset 196608, at one and a half bytes per
// pixel.
std::vector<uint8_t> MakePicture(uint8_t orientation) {
  std::vector<uint8_t> bytes(196608 + 3 * 768 * 512 / 2);
  std::memcpy(bytes.data() + 2048, "PCD_IPI", 7);
  bytes[194635] = orientation;
  uint32_t seed = 12345;
  for (size_t i = 196608; i < bytes.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat quickly. The fixed seed
    // gives the same data on each run.
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

void BM_PCDLoad(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakePicture(static_cast<uint8_t>(state.range(0)));
  TPCDGraphic picture;
  for (auto _ : state) {
    // A new stream per pass starts reading at the beginning again, while the picture object is
    // reused.
    TReadOnlyMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    picture.LoadFromStream(stream);
    benchmark::DoNotOptimize(picture.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * 768 * 512);
}
BENCHMARK(BM_PCDLoad)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The same picture opened from a file, as the picture container does it.
void BM_PCDLoadFromFile(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "corvane_bench_pcd.pcd").string();
  {
    // Written before the timed loop, so the file's creation is not measured.
    TMemoryStream data(MakePicture(0));
    data.SaveToFile(path);
  }
  TPCDGraphic picture;
  for (auto _ : state) {
    picture.LoadFromFile(path);
    benchmark::DoNotOptimize(picture.ScanLine(0));
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * 768 * 512);
}
BENCHMARK(BM_PCDLoadFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
