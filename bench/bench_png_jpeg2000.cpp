// The PNG and JPEG 2000 readers beside their libraries working alone on the same
// data, in one program so the ratios come from one run:
//   PNG: a 4000 x 3000 RGB picture in memory, libspng decoding it to RGB on its own
//   against the reader loading it into a bitmap.
//   JPEG 2000: a 10980 x 10980 16-bit grey file in 1024 x 1024 tiles (a Sentinel-2
//   band's shape), OpenJPEG decoding the whole image as opj_decompress does, the
//   opj_decompress program itself (when installed), and the reader. Threads on
//   every side: WorkerThreads(). The file is made once, with OpenJPEG, and kept as
//   $TMPDIR/corvane-bench-s2.jp2; CORVANE_BENCH_JP2 names another one.
#include <benchmark/benchmark.h>
#include <openjpeg.h>
#include <spng.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/readers/jpeg2000.h"
#include "imaging/readers/png.h"
#include "platform/streams.h"
#include "platform/threads.h"

namespace {

constexpr int kPngW = 4000, kPngH = 3000;
constexpr uint32_t kJp2Side = 10980, kJp2Tile = 1024;

// A smooth picture with fine noise, so the filters and the deflate coder both work.
uint8_t PhotoSample(int x, int y, int c) {
  uint32_t n = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c) * 977u;
  n ^= n >> 13;
  const double v = 128 + 60 * std::sin(x / 97.0 + c) * std::cos(y / 131.0) + 30 * std::sin((x + 2 * y) / 23.0);
  return uint8_t(std::lround(v) + int(n % 9) - 4);
}

const std::vector<uint8_t>& PngFile() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> rgb(size_t(kPngW) * kPngH * 3);
    for (int y = 0; y < kPngH; ++y)
      for (int x = 0; x < kPngW; ++x)
        for (int c = 0; c < 3; ++c) rgb[(size_t(y) * kPngW + x) * 3 + c] = PhotoSample(x, y, c);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {uint32_t(kPngW), uint32_t(kPngH), 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    int error = spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    void* png = spng_get_png_buffer(ctx, &size, &error);
    std::vector<uint8_t> out(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
    std::free(png);
    spng_ctx_free(ctx);
    if (error || out.empty()) std::fprintf(stderr, "PNG fixture: %s\n", spng_strerror(error));
    return out;
  }();
  return file;
}

void BM_PNG_LibspngAlone(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  std::vector<uint8_t> out(size_t(kPngW) * kPngH * 3);
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, file.data(), file.size());
    if (int e = spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0)) state.SkipWithError(spng_strerror(e));
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(out.size()) * int64_t(state.iterations()));
}

void BM_PNG_Reader(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  for (auto _ : state) {
    TPNGGraphic g;
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    g.LoadFromStream(s);
    benchmark::DoNotOptimize(g.ScanLine(kPngH - 1));
  }
  state.SetBytesProcessed(int64_t(kPngW) * kPngH * 3 * int64_t(state.iterations()));
}

// Writes the Sentinel-2-shaped file with OpenJPEG's encoder, tile by tile.
bool WriteJp2(const std::string& Path) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;  // lossless
  p.cp_disto_alloc = 1;
  p.tile_size_on = OPJ_TRUE;
  p.cp_tdx = int(kJp2Tile);
  p.cp_tdy = int(kJp2Tile);
  opj_image_cmptparm_t comp = {};
  comp.dx = comp.dy = 1;
  comp.w = comp.h = kJp2Side;
  comp.prec = 16;
  opj_image_t* image = opj_image_tile_create(1, &comp, OPJ_CLRSPC_GRAY);
  image->x1 = image->y1 = kJp2Side;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_stream_t* stream = opj_stream_create_default_file_stream(Path.c_str(), OPJ_FALSE);
  bool ok = codec && stream && opj_setup_encoder(codec, &p, image);
  if (ok) opj_codec_set_threads(codec, WorkerThreads());
  ok = ok && opj_start_compress(codec, image, stream);
  const uint32_t across = (kJp2Side + kJp2Tile - 1) / kJp2Tile;
  std::vector<uint16_t> tile;
  for (uint32_t t = 0; ok && t < across * across; ++t) {
    const uint32_t x0 = t % across * kJp2Tile, y0 = t / across * kJp2Tile;
    const uint32_t w = std::min(kJp2Tile, kJp2Side - x0), h = std::min(kJp2Tile, kJp2Side - y0);
    tile.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t gx = x0 + x, gy = y0 + y;
        const double v = 3000 + 1500 * std::sin(gx / 300.0) * std::cos(gy / 410.0) + 800 * std::sin((gx + gy) / 57.0);
        tile[size_t(y) * w + x] = uint16_t(std::lround(v) + int((gx * 2654435761u ^ gy * 40503u) % 121) - 60);
      }
    ok = opj_write_tile(codec, t, reinterpret_cast<OPJ_BYTE*>(tile.data()), OPJ_UINT32(tile.size() * 2), stream);
  }
  ok = ok && opj_end_compress(codec, stream);
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok;
}

const std::string& Jp2File() {
  static const std::string path = [] {
    if (const char* named = std::getenv("CORVANE_BENCH_JP2")) return std::string(named);
    const std::string made = (std::filesystem::temp_directory_path() / "corvane-bench-s2.jp2").string();
    std::error_code ec;
    if (!std::filesystem::exists(made, ec) && !WriteJp2(made))
      std::fprintf(stderr, "could not write %s\n", made.c_str());
    return made;
  }();
  return path;
}

// What opj_decompress does before it writes its output: the whole image decoded.
void BM_JP2_OpenJpegAlone(benchmark::State& state) {
  const std::string& path = Jp2File();
  for (auto _ : state) {
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_image_t* image = nullptr;
    bool ok = opj_setup_decoder(codec, &p) && opj_codec_set_threads(codec, WorkerThreads()) &&
              opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
              opj_end_decompress(codec, stream);
    if (!ok) state.SkipWithError("OpenJPEG failed");
    if (image) opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
  }
  state.SetItemsProcessed(int64_t(kJp2Side) * kJp2Side * int64_t(state.iterations()));
}

// The opj_decompress program, output to a raw file beside the picture.
void BM_JP2_OpjDecompressProgram(benchmark::State& state) {
  if (std::system("command -v opj_decompress >/dev/null 2>&1") != 0) {
    state.SkipWithError("opj_decompress missing");
    return;
  }
  const std::string& path = Jp2File();
  const std::string out = (std::filesystem::temp_directory_path() / "corvane-bench-s2-out.raw").string();
  const std::string command = "opj_decompress -quiet -threads " + std::to_string(WorkerThreads()) + " -i " + path +
                              " -o " + out + " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("opj_decompress failed");
  std::filesystem::remove(out);
  state.SetItemsProcessed(int64_t(kJp2Side) * kJp2Side * int64_t(state.iterations()));
}

void BM_JP2_Reader(benchmark::State& state) {
  const std::string& path = Jp2File();
  for (auto _ : state) {
    TJPEG2000Graphic g;
    g.LoadFromFile(path);
    benchmark::DoNotOptimize(g.ScanLine(g.Height() - 1));
  }
  state.SetItemsProcessed(int64_t(kJp2Side) * kJp2Side * int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_PNG_LibspngAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNG_Reader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JP2_OpenJpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JP2_OpjDecompressProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JP2_Reader)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
