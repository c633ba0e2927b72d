// Photoshop, SGI, Netpbm and Autodesk readers on pictures built in memory: the
// decoding alone, without the file system; Photoshop and SGI on one, two and
// every thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/readers/autodesk.h"
#include "imaging/readers/ppm.h"
#include "imaging/readers/psd.h"
#include "imaging/readers/sgi.h"
#include "platform/streams.h"
#include "tests/support/fixture_bytes.h"

namespace {

using testing_support::PackBits;
using testing_support::PutU16BE;
using testing_support::PutU32BE;

// Both sizes have to fit in 16 bits, since the SGI and CEL headers below store each in two bytes.
constexpr int W = 4000, H = 3000;

// A smooth picture with some noise, so that run-length codes see both runs and literals.
uint8_t Sample(int x, int y, int c) {
  // Unsigned products wrap, so a given x, y and c yield the same byte in each run.
  uint32_t n = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c) * 977u;
  // The base value steps once in 16 columns and once in 12 rows: x 160, y 120, c 1 gives 10 + 10 +
  // 40 = 60.
  int v = (x / 16 + y / 12 + c * 40) % 256;
  // About one sample in four gains 0 to 4. The sum can reach 259, which the cast below wraps to 3.
  if ((n >> 13) % 4 == 0) v += int((n >> 7) % 5);
  return uint8_t(v);
}

// Packs one row as SGI codes: a count with its high bit clear repeats the next byte, one with it
// set copies that many bytes. The row 5 5 5 7 8 becomes 03 05 82 07 08 00.
std::vector<uint8_t> SgiRow(const uint8_t* p, int n) {
  std::vector<uint8_t> out;
  int i = 0;
  while (i < n) {
    int run = 1;
    while (i + run < n && run < 127 && p[i + run] == p[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(run));
      out.push_back(p[i]);
      i += run;
      continue;
    }
    // The literal ends before a byte equal to its predecessor, so 7 8 8 8 gives the literal 7 8
    // and then a run of two 8s. The limit of 127 keeps the count clear of the high bit.
    int lit = 1;
    while (i + lit < n && lit < 127 && p[i + lit] != p[i + lit - 1]) ++lit;
    out.push_back(uint8_t(0x80 | lit));
    out.insert(out.end(), p + i, p + i + lit);
    i += lit;
  }
  // A zero count ends the row; the codes above cannot produce one, as a run is at least 2 and a
  // literal count has 0x80 set.
  out.push_back(0);
  return out;
}

std::vector<uint8_t> MakePSD() {
  std::vector<uint8_t> d(12, 0);
  d[0] = '8', d[1] = 'B', d[2] = 'P', d[3] = 'S', d[5] = 1;
  PutU16BE(d, 3);
  PutU32BE(d, H);
  PutU32BE(d, W);
  PutU16BE(d, 8);
  PutU16BE(d, 3);
  // Three zero lengths: the colour mode, image resource and layer sections are present but empty.
  // The compression code 1 that follows selects PackBits.
  PutU32BE(d, 0);
  PutU32BE(d, 0);
  PutU32BE(d, 0);
  PutU16BE(d, 1);
  std::vector<uint8_t> counts, data, row(W);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) row[size_t(x)] = Sample(x, y, c);
      std::vector<uint8_t> p = PackBits(row.data(), W);
      // The counts of every row of all three channels precede the first packed byte, hence the two
      // buffers. A count has 16 bits, so a packed row must stay below 65536 bytes.
      PutU16BE(counts, uint16_t(p.size()));
      data.insert(data.end(), p.begin(), p.end());
    }
  d.insert(d.end(), counts.begin(), counts.end());
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

std::vector<uint8_t> MakeSGI() {
  std::vector<uint8_t> d;
  PutU16BE(d, 474);
  d.push_back(1);  // run-length
  d.push_back(1);  // one byte per sample
  PutU16BE(d, 3);
  PutU16BE(d, W);
  PutU16BE(d, H);
  PutU16BE(d, 3);
  d.resize(512, 0);
  std::vector<uint32_t> offsets, lengths;
  std::vector<uint8_t> data, row(W);
  // Row data starts after the header and two tables of 4-byte entries, one entry per row and
  // channel: 512 + 8 * 9000 = 72512. Offsets count from the start of the file.
  uint32_t base = 512 + 8 * 3 * H;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) row[size_t(x)] = Sample(x, y, c);
      std::vector<uint8_t> p = SgiRow(row.data(), W);
      offsets.push_back(base + uint32_t(data.size()));
      lengths.push_back(uint32_t(p.size()));
      data.insert(data.end(), p.begin(), p.end());
    }
  for (uint32_t o : offsets) PutU32BE(d, o);
  for (uint32_t l : lengths) PutU32BE(d, l);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

std::vector<uint8_t> MakeRawPPM() {
  std::string h = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<uint8_t> d(h.begin(), h.end());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) d.push_back(Sample(x, y, c));
  return d;
}

std::vector<uint8_t> MakePlainPGM() {
  std::string s = "P2\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      s += std::to_string(Sample(x, y, 0));
      // A break after 17 numbers of at most three digits keeps a line within 17 * 4 = 68
      // characters, under the 70 that plain Netpbm files allow.
      s += (x % 17 == 16) ? '\n' : ' ';
    }
    s += '\n';
  }
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> MakeCEL() {
  std::vector<uint8_t> d = {0x19, 0x91, uint8_t(W & 0xFF), uint8_t(W >> 8), uint8_t(H & 0xFF), uint8_t(H >> 8)};
  // The pixels start at byte 800; resize keeps the six bytes above and fills the rest with 0x20.
  d.resize(800, 0x20);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) d.push_back(Sample(x, y, 0));
  return d;
}

template <typename Graphic>
void Decode(benchmark::State& state, const std::vector<uint8_t>& file, int threads = 0) {
  for (auto _ : state) {
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    Graphic g;
    // Settled at compile time: a reader without SetThreadLimit still compiles here, and the
    // argument then has no effect.
    if constexpr (requires { g.SetThreadLimit(threads); }) g.SetThreadLimit(threads);
    g.LoadFromStream(s);
    benchmark::DoNotOptimize(g.ScanLine(0));
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(double(W) * H * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
  // Counts encoded bytes, so this rate depends on how well the file packs, while Mpix/s does not.
  state.SetBytesProcessed(int64_t(file.size()) * int64_t(state.iterations()));
}

void BM_PSD_PackBits_RGB(benchmark::State& state) {
  // Static, because the library calls this function several times while it settles the iteration
  // count and for each Arg; the picture is built once, outside the timed loop.
  static const std::vector<uint8_t> file = MakePSD();
  Decode<TPSDGraphic>(state, file, int(state.range(0)));
}
void BM_SGI_RLE_RGB(benchmark::State& state) {
  static const std::vector<uint8_t> file = MakeSGI();
  Decode<TSGIGraphic>(state, file, int(state.range(0)));
}
void BM_PPM_Raw(benchmark::State& state) {
  static const std::vector<uint8_t> file = MakeRawPPM();
  Decode<TPPMGraphic>(state, file);
}
void BM_PGM_Plain(benchmark::State& state) {
  static const std::vector<uint8_t> file = MakePlainPGM();
  Decode<TPPMGraphic>(state, file);
}
void BM_CEL(benchmark::State& state) {
  static const std::vector<uint8_t> file = MakeCEL();
  Decode<TAutodeskGraphic>(state, file);
}

}  // namespace

// The argument is the most threads the load may use (0: every worker thread).
BENCHMARK(BM_PSD_PackBits_RGB)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is needed because CPU time would cover the calling thread alone and miss work done on
// others.
BENCHMARK(BM_SGI_RLE_RGB)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PPM_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PGM_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CEL)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
