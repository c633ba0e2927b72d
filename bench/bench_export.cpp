// The export writers against the floor: the same bytes written with one large
// write per file, in the same run and the same temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "export/exporter.h"
#include "imaging/imageformats.h"

// Heap bytes in use and their peak, counted for the export's memory figure.
static std::atomic<int64_t> gHeapNow{0}, gHeapPeak{0};
// fetch_add returns the old total, so n is added again to get the new one. A failed exchange
// reloads peak: with now at 300 and peak at 200, another thread storing 350 makes the exchange
// fail, peak becomes 350 and the loop ends without lowering it.
static void CountAlloc(int64_t n) {
  int64_t now = gHeapNow.fetch_add(n) + n;
  int64_t peak = gHeapPeak.load();
  while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {}
}
// Puts the requested size in a 16-byte header ahead of the block so that delete can subtract the
// same amount. Sixteen bytes, rather than the size of a size_t, keep the returned pointer as
// aligned as malloc's on 64-bit platforms. The header itself is not counted.
void* operator new(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  CountAlloc(int64_t(n));
  return static_cast<char*>(p) + 16;
}
void* operator new[](size_t n) { return operator new(n); }
// Steps back to the header written by operator new, so the pointer must have come from there. Null
// has no header and returns first.
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  gHeapNow.fetch_sub(int64_t(*reinterpret_cast<size_t*>(base)));
  std::free(base);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size passed in is ignored because the header already holds it.
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {
constexpr int kSide = 10000;

std::string gDir;
TImage* gImage = nullptr;

// Builds the 300,000,000-byte picture on the first call and returns the same one afterwards, so
// the benchmarks that share it must leave it unchanged. gImage owns it until main deletes it.
TImage& BigPicture() {
  if (!gImage) {
    gImage = new TImage;
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf24bit);
    b->SetSize(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
      uint8_t* row = b->ScanLine(y);
      for (int x = 0; x < kSide; ++x) {
        uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
      }
    }
    gImage->Picture().SetGraphic(std::move(b));
  }
  return *gImage;
}

// write may accept fewer bytes than asked, so the loop continues from done until the buffer is
// out. An error or a zero return aborts, since a partial file would make the floor look faster
// than it is.
void WriteWhole(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < Bytes.size()) {
    ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  ::close(fd);
}

// The files an export writes, made once from the export's own output.
struct Floor {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> bytes;
};

// Loads whole files into memory so that no reading falls inside the timed loop. names[i] and
// bytes[i] belong together, and the .floor suffix keeps the rewritten files apart from the
// export's own.
Floor ReadBack(const std::vector<std::string>& Names) {
  Floor f;
  for (const std::string& n : Names) {
    FILE* in = std::fopen(n.c_str(), "rb");
    if (!in) std::abort();
    std::vector<uint8_t> data(std::filesystem::file_size(n));
    if (std::fread(data.data(), 1, data.size(), in) != data.size()) std::abort();
    std::fclose(in);
    f.names.push_back(n + ".floor");
    f.bytes.push_back(std::move(data));
  }
  return f;
}

void BM_ExportBsq(benchmark::State& state) {
  TImage& image = BigPicture();
  for (auto _ : state) ExportPicture(image, gDir + "/x.bsq", 0);
  // One byte per pixel in three bands, 300,000,000 per pass; the 64-bit casts keep the running
  // product from overflowing int.
  state.SetBytesProcessed(int64_t(state.iterations()) * 3 * kSide * int64_t(kSide));
}

void BM_ExportIma(benchmark::State& state) {
  TImage& image = BigPicture();
  for (auto _ : state) ExportPicture(image, gDir + "/x.ima", 0);
  // Counts 512 bytes more per band than the BSQ figure, 300,001,536 per pass.
  state.SetBytesProcessed(int64_t(state.iterations()) * 3 * (512 + kSide * int64_t(kSide)));
}

// Runs one untimed export, reads its files back and deletes them, then times nothing but plain
// writes of those bytes. The BSQ set includes the .DES file beside the three bands; any other
// extension is taken as IMA.
void BM_FloorOneWritePerFile(benchmark::State& state, const char* Extension) {
  TImage& image = BigPicture();
  ExportPicture(image, gDir + "/f" + Extension, 0);
  std::vector<std::string> names;
  if (std::string(Extension) == ".bsq") names = {gDir + "/fR.BSQ", gDir + "/fV.BSQ", gDir + "/fB.BSQ", gDir + "/f.DES"};
  else names = {gDir + "/fR.IMA", gDir + "/fV.IMA", gDir + "/fB.IMA"};
  Floor floor = ReadBack(names);
  for (const std::string& n : names) std::filesystem::remove(n);
  for (auto _ : state)
    for (size_t i = 0; i < floor.names.size(); ++i) WriteWhole(floor.names[i], floor.bytes[i]);
  for (const std::string& n : floor.names) std::filesystem::remove(n);
}

// A palette picture of the same size: one table lookup per sample.
void BM_ExportBsqPalette(benchmark::State& state) {
  // This picture is local, so it is freed on return while the shared one stays in memory.
  TImage image;
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(TPixelFormat::pf8bit);
  TLogPalette log;
  log.palNumEntries = 256;
  // The middle value wraps at 256: entry 100 becomes 100, 44, 155.
  for (int i = 0; i < 256; ++i) log.palPalEntry[i] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0};
  b->SetPalette(CreatePalette(log));
  b->SetSize(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    uint8_t* row = b->ScanLine(y);
    // The index wraps too, so x = 40, y = 0 gives 280 - 256 = 24, and no index falls outside the
    // 256 entries.
    for (int x = 0; x < kSide; ++x) row[x] = uint8_t(x * 7 + y);
  }
  image.Picture().SetGraphic(std::move(b));
  for (auto _ : state) ExportPicture(image, gDir + "/p.bsq", 0);
  for (const char* f : {"/pR.BSQ", "/pV.BSQ", "/pB.BSQ", "/p.DES"}) std::filesystem::remove(gDir + f);
}

// Sets no byte count, so the result is a time without a throughput; the same holds for the tab
// export below.
void BM_ExportCsv150(benchmark::State& state) {
  TImage& image = BigPicture();
  for (auto _ : state) ExportPicture(image, gDir + "/t.csv", 0);
}

void BM_ExportTab150(benchmark::State& state) {
  TImage& image = BigPicture();
  for (auto _ : state) ExportPicture(image, gDir + "/t.tab", 0);
}

// ru_maxrss is a high-water mark, in KiB on Linux. It never falls, so a difference shows only
// growth past the earlier peak.
long MaxRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  CorvaneStartup();
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-export-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  gDir = pattern;

  // Memory of one export beyond the picture, before the floor's buffers exist.
  BigPicture();
  long rssBefore = MaxRssKiB();
  int64_t heapBefore = gHeapNow.load();
  // Restarts the peak from the current level; otherwise a higher peak from building the picture
  // would hide what the export uses.
  gHeapPeak = heapBefore;
  ExportPicture(*gImage, gDir + "/m.bsq", 1);
  ExportPicture(*gImage, gDir + "/m.ima", 2);
  std::printf("export memory beyond the picture: heap peak %.2f MiB, peak RSS growth %.2f MiB\n",
              double(gHeapPeak.load() - heapBefore) / (1 << 20), double(MaxRssKiB() - rssBefore) / 1024);
  for (const char* f : {"mR.BSQ", "mV.BSQ", "mB.BSQ", "mR.IMA", "mV.IMA", "mB.IMA"})
    std::filesystem::remove(gDir + "/" + f);

  // Registered here rather than by macro, after gDir is set and the memory figure is taken. The
  // large exports and their floors run a fixed five iterations; the CSV and tab ones leave the
  // count to the library.
  benchmark::RegisterBenchmark("ExportBsq_10000x10000", BM_ExportBsq)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("FloorBsq_OneWritePerFile", BM_FloorOneWritePerFile, ".bsq")
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("ExportIma_10000x10000", BM_ExportIma)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("FloorIma_OneWritePerFile", BM_FloorOneWritePerFile, ".ima")
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("ExportBsq_10000x10000_8bitPalette", BM_ExportBsqPalette)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("ExportCsv_150x150", BM_ExportCsv150)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ExportTab_150x150", BM_ExportTab150)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(gDir);
  // The picture goes before the shutdown call, mirroring its creation after startup.
  delete gImage;
  CorvaneShutdown();
  return 0;
}
