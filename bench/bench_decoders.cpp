// Decoder throughput beside memcpy of the same output, and beside libtiff's and
// giflib's own LZW decoding of the same data when those are available. The LZW
// cases use a generated photograph unless CORVANE_BENCH_TIFF / CORVANE_BENCH_GIF
// name a file; each checks its output against the library's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv.h"
#include "imaging/decoders.h"

#ifdef HAVE_LIBTIFF
#include <tiffio.h>
#endif
#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// 3000 rows in strips of 16 make 188 strips, the last holding only 3000 - 187 * 16 = 8 rows.
constexpr int Width = 4000, Height = 3000, RowsPerStrip = 16;

// Smooth shapes with fine noise: compresses about as badly as a photograph does.
const Bytes& Photo() {
  // Built on the first call and kept, so the cost falls outside the timed loops as long as a case
  // fetches it before its loop. The fixed seed makes the picture the same on each run.
  static const Bytes img = [] {
    Bytes p(size_t(Width) * Height * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        for (int c = 0; c < 3; ++c) {
          // The noise runs from -3 to 3, so values stay between 120 - 70 - 35 - 3 = 12 and 228.
          // The clamp below matters only if these amplitudes are raised.
          double v = 120 + 70 * std::sin(x / (140.0 + 30 * c) + c) * std::cos(y / 95.0) +
                     35 * std::sin((x + 2 * y) / 41.0) + int(rng() % 7) - 3;
          p[(size_t(y) * Width + x) * 3 + c] = uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
        }
    return p;
  }();
  return img;
}

// One byte per pixel for the GIF case: the photograph's green channel.
const Bytes& PhotoIndexed() {
  static const Bytes img = [] {
    Bytes p(size_t(Width) * Height);
    // Samples are interleaved red, green, blue, so 3 * i + 1 is the green byte of pixel i.
    for (size_t i = 0; i < p.size(); ++i) p[i] = Photo()[3 * i + 1];
    return p;
  }();
  return img;
}

void Memcpy(benchmark::State& state) {
  const Bytes& src = Photo();
  Bytes dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

#ifdef HAVE_LIBTIFF
// An in-memory TIFF for libtiff's client interface, mapped so no read copies.
struct MemFile {
  Bytes data;
  // Shared by reading, writing and seeking, so it has to be set back to 0 before the same data is
  // opened again.
  toff_t pos = 0;
};
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // Clips the request at the end of the data: with 100 bytes and pos at 96, a request for 8 copies
  // 4 and returns 4. A position past the end leaves 0.
  tsize_t left = tsize_t(f->data.size() - std::min<size_t>(f->pos, f->data.size()));
  if (n > left) n = left;
  std::memcpy(buf, f->data.data() + f->pos, size_t(n));
  f->pos += toff_t(n);
  return n;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // Grows the buffer only when the write ends past it. Writes into the existing part overwrite in
  // place, which libtiff needs when it goes back to fill in offsets.
  if (f->pos + size_t(n) > f->data.size()) f->data.resize(f->pos + size_t(n));
  std::memcpy(f->data.data() + f->pos, buf, size_t(n));
  f->pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  if (whence == SEEK_SET) f->pos = off;
  if (whence == SEEK_CUR) f->pos += off;
  if (whence == SEEK_END) f->pos = f->data.size() + off;
  return f->pos;
}
// Nothing to close: the MemFile belongs to the caller and keeps its bytes after TIFFClose().
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
// Hands out the vector's own storage. The pointer holds only until the vector is resized, so
// nothing may write to the file while it is mapped. Returning 1 tells libtiff that the mapping
// worked.
int MemMap(thandle_t h, tdata_t* base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  *base = f->data.data();
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff keeps the address of f and passes it to each callback, so f must stay in place until
// TIFFClose().
TIFF* OpenMem(MemFile& f, const char* mode) {
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// Everything the two TIFF cases need, prepared once: the file for libtiff, and its strips already
// cut out for the decoder called directly. An empty strips vector means that no TIFF could be
// opened.
struct LzwTiff {
  MemFile file;
  std::vector<Bytes> strips;  // raw LZW data of each strip
  // Decoded bytes of each strip; the last one can be shorter than the others.
  std::vector<size_t> stripSizes;
  size_t rowBytes = 0, rowsPerStrip = 0, outSize = 0;
  bool predictor = false;  // horizontal differencing on 8-bit RGB
  Bytes expected;          // libtiff's decoding
};

// A file that cannot be opened gives an empty result, which the fixtures then turn into a skipped
// case.
Bytes ReadAll(const char* path) {
  Bytes b;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return b;
}

// The generated photograph, or the LZW TIFF named by CORVANE_BENCH_TIFF (one
// strip-organised RGB or grey image, 8 bits per sample).
const LzwTiff& TiffFixture() {
  static const LzwTiff t = [] {
    LzwTiff r;
    if (const char* path = std::getenv("CORVANE_BENCH_TIFF")) {
      r.file.data = ReadAll(path);
    } else {
      TIFF* w = OpenMem(r.file, "w");
      TIFFSetField(w, TIFFTAG_IMAGEWIDTH, Width);
      TIFFSetField(w, TIFFTAG_IMAGELENGTH, Height);
      TIFFSetField(w, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(w, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(w, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(w, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      // No predictor is set, so the generated file is plain LZW. The differencing path runs only
      // for a file named by the environment variable.
      TIFFSetField(w, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(w, TIFFTAG_ROWSPERSTRIP, RowsPerStrip);
      const Bytes& img = Photo();
      for (int y = 0; y < Height; ++y)
        TIFFWriteScanline(w, const_cast<uint8_t*>(&img[size_t(y) * Width * 3]), uint32_t(y), 0);
      // Closing writes out the last strip and the directory; before this the bytes in r.file are
      // not a complete TIFF.
      TIFFClose(w);
    }
    r.file.pos = 0;
    // The "m" turns memory mapping off, so this pass reads through MemRead. The timed case opens
    // with plain "r" and gets the mapping.
    TIFF* rd = OpenMem(r.file, "rm");
    if (!rd) return r;
    uint32_t width = 0, height = 0, rps = 0;
    uint16_t spp = 1, pred = 1;
    TIFFGetField(rd, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(rd, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(rd, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(rd, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetFieldDefaulted(rd, TIFFTAG_PREDICTOR, &pred);
    r.rowBytes = size_t(width) * spp;
    // A TIFF without this tag reports the largest 32-bit value, meaning one strip for the whole
    // picture, so it is cut down to the height.
    r.rowsPerStrip = std::min(rps, height);
    r.outSize = r.rowBytes * height;
    // 2 is TIFF's horizontal differencing. Three samples are required because UndoPredictorRgb is
    // what undoes it later.
    r.predictor = pred == 2 && spp == 3;
    r.expected.resize(r.outSize);
    const tstrip_t n = TIFFNumberOfStrips(rd);
    for (tstrip_t s = 0; s < n; ++s) {
      Bytes raw(size_t(TIFFRawStripSize(rd, s)));
      // Fetches the strip still compressed; the encoded read further down decodes the same strip
      // into expected.
      TIFFReadRawStrip(rd, s, raw.data(), tsize_t(raw.size()));
      r.strips.push_back(std::move(raw));
      // For strip 187 of the generated picture this is min(16, 3000 - 2992) = 8 rows, or 96,000
      // bytes instead of 192,000.
      const uint32_t rows = std::min<uint32_t>(uint32_t(r.rowsPerStrip), height - s * uint32_t(r.rowsPerStrip));
      r.stripSizes.push_back(size_t(rows) * r.rowBytes);
      TIFFReadEncodedStrip(rd, s, r.expected.data() + s * r.rowsPerStrip * r.rowBytes, tsize_t(r.stripSizes[s]));
    }
    TIFFClose(rd);
    return r;
  }();
  return t;
}

void TiffLzwLibtiff(benchmark::State& state) {
  // Reading moves file.pos through the callbacks, so the shared fixture has to be writable here.
  // Its bytes are not changed.
  LzwTiff& t = const_cast<LzwTiff&>(TiffFixture());
  if (t.strips.empty()) return state.SkipWithError("no TIFF");
  Bytes out(t.outSize);
  const size_t stripBytes = t.rowBytes * t.rowsPerStrip;
  t.file.pos = 0;
  // Opened once, outside the loop, so that parsing the header and directory is not timed.
  TIFF* rd = OpenMem(t.file, "r");
  for (auto _ : state) {
    for (tstrip_t s = 0; s < t.strips.size(); ++s)
      TIFFReadEncodedStrip(rd, s, out.data() + s * stripBytes, tsize_t(t.stripSizes[s]));
    benchmark::ClobberMemory();
  }
  TIFFClose(rd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(TiffLzwLibtiff)->Unit(benchmark::kMillisecond);

void TiffLzwOurs(benchmark::State& state) {
  const LzwTiff& t = TiffFixture();
  if (t.strips.empty()) return state.SkipWithError("no TIFF");
  Bytes out(t.outSize);
  const size_t stripBytes = t.rowBytes * t.rowsPerStrip;
  size_t packed = 0;
  for (const Bytes& s : t.strips) packed += s.size();
  // One decoder serves all strips and passes, so its construction is not part of the measured
  // time.
  TTIFFLZW lzw;
  for (auto _ : state) {
    for (size_t s = 0; s < t.strips.size(); ++s) {
      const uint8_t* src = t.strips[s].data();
      uint8_t* dst = out.data() + s * stripBytes;
      lzw.Decode(src, src + t.strips[s].size(), dst, int32_t(t.strips[s].size()), int32_t(t.stripSizes[s]));
      // Undone inside the timed loop because TIFFReadEncodedStrip() does it as well. The count
      // leaves out the first pixel of a row: 12,000 / 3 - 1 = 3999.
      if (t.predictor)
        for (size_t row = 0; row < t.stripSizes[s] / t.rowBytes; ++row)
          UndoPredictorRgb(dst + row * t.rowBytes, int32_t(t.rowBytes / 3 - 1));
    }
    benchmark::ClobberMemory();
  }
  // Checked after the loop, so the comparison costs no measured time. It sees the output of the
  // last pass.
  if (out != t.expected) state.SkipWithError("decoded something else than libtiff");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  // Compressed size over decoded size: 0.5 means the data packed to half.
  state.counters["ratio"] = double(packed) / double(out.size());
}
BENCHMARK(TiffLzwOurs)->Unit(benchmark::kMillisecond);
#endif

#ifdef HAVE_GIFLIB
struct GifFixture {
  Bytes file;
  // 0 doubles as "no image found", since a real stream lies behind at least the 13 header bytes.
  size_t dataAt = 0;  // the first sub-block of the first image
  uint8_t minCodeSize = 8;
  size_t pixels = 0;
  Bytes expected;  // giflib's decoding
};

// UserData is the pointer given to EGifOpen(), here the Bytes that collects the file.
int GifWrite(GifFileType* g, const GifByteType* b, int n) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), b, b + n);
  return n;
}

struct GifReader {
  // Borrowed, not owned: the bytes must outlive the reader.
  const Bytes* data;
  size_t pos;
};
int GifRead(GifFileType* g, GifByteType* b, int n) {
  auto* r = static_cast<GifReader*>(g->UserData);
  // At the end of the data a short count goes back, which giflib takes as a failed read.
  const size_t k = std::min<size_t>(size_t(n), r->data->size() - r->pos);
  std::memcpy(b, r->data->data() + r->pos, k);
  r->pos += k;
  return int(k);
}

// The first image of a GIF through giflib, rows as stored.
bool GiflibDecode(const Bytes& file, Bytes& out) {
  GifReader rd{&file, 0};
  int err = 0;
  GifFileType* g = DGifOpen(&rd, GifRead, &err);
  if (!g) return false;
  GifRecordType type;
  bool done = false;
  do {
    if (DGifGetRecordType(g, &type) == GIF_ERROR) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      // Has to come before the buffer is sized, because it fills in Image.Width and Image.Height.
      DGifGetImageDesc(g);
      out.resize(size_t(g->Image.Width) * size_t(g->Image.Height));
      // giflib counts pixels rather than lines, so one call can fetch the whole image. Rows of an
      // interlaced file therefore stay in file order, which is also what the direct decoder
      // produces.
      done = DGifGetLine(g, out.data(), int(out.size())) == GIF_OK;
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      // An extension's blocks must be read until ext becomes null, or the next record type would
      // be looked for in the middle of them.
      DGifGetExtension(g, &code, &ext);
      while (ext) DGifGetExtensionNext(g, &ext);
    }
  } while (type != TERMINATE_RECORD_TYPE);
  DGifCloseFile(g, &err);
  return done;
}

// Gathers the sub-blocks of the code stream, as a reader has to.
void GatherBlocks(const Bytes& file, size_t p, Bytes& lzw) {
  // Keeps the capacity, so repeated calls with the same buffer do not allocate again.
  lzw.clear();
  while (p < file.size() && file[p] != 0) {
    // A length byte is followed by that many data bytes, and a length of 0 ends the stream: 3 a b
    // c 2 d e 0 gathers a b c d e. The minimum stops a cut-off last block at the end of the file.
    const size_t n = std::min<size_t>(file[p], file.size() - p - 1);
    lzw.insert(lzw.end(), file.begin() + long(p + 1), file.begin() + long(p + 1 + n));
    p += 1 + n;
  }
}

// The generated picture's green channel, or the GIF named by CORVANE_BENCH_GIF.
const GifFixture& Gif() {
  static const GifFixture f = [] {
    GifFixture r;
    if (const char* path = std::getenv("CORVANE_BENCH_GIF")) {
      r.file = ReadAll(path);
    } else {
      int err = 0;
      GifFileType* g = EGifOpen(&r.file, GifWrite, &err);
      ColorMapObject* map = GifMakeMapObject(256, nullptr);
      // A grey ramp; the comparison is between indices, so these colours do not affect the result.
      for (int i = 0; i < 256; ++i) map->Colors[i] = GifColorType{uint8_t(i), uint8_t(i), uint8_t(i)};
      EGifPutScreenDesc(g, Width, Height, 8, 0, map);
      EGifPutImageDesc(g, 0, 0, Width, Height, false, nullptr);
      // A copy, because EGifPutLine() takes a writable line and the shared picture must stay as it
      // is.
      Bytes img = PhotoIndexed();
      for (int y = 0; y < Height; ++y) EGifPutLine(g, &img[size_t(y) * Width], Width);
      // Flushes the last codes and writes the trailer, which completes r.file.
      EGifCloseFile(g, &err);
      GifFreeMapObject(map);
    }
    // Leaves pixels and dataAt at 0, so both GIF cases report an error instead of running.
    if (!GiflibDecode(r.file, r.expected)) return r;
    r.pixels = r.expected.size();
    // Walk to the first image: screen descriptor, colour table, extensions.
    size_t p = 13;
    // The signature and screen descriptor take 6 + 7 = 13 bytes. Bit 7 of byte 10 announces a
    // global colour table of 3 * 2^(n + 1) bytes, n being the low three bits: n = 7 gives 768, so
    // p becomes 781.
    if (r.file.size() > 10 && (r.file[10] & 0x80)) p += 3u << ((r.file[10] & 7) + 1);
    // 0x21 opens an extension. The code steps over that byte and the label, then over each length
    // byte with its data, and last over the closing zero.
    while (p < r.file.size() && r.file[p] == 0x21) {
      p += 2;
      while (p < r.file.size() && r.file[p] != 0) p += 1 + r.file[p];
      ++p;
    }
    // 0x2C opens an image descriptor of 10 bytes, whose last byte holds the flags. Anything else
    // here leaves dataAt at 0, and the direct decoder's case is skipped.
    if (p + 10 >= r.file.size() || r.file[p] != 0x2C) return r;
    const uint8_t flags = r.file[p + 9];
    p += 10;
    if (flags & 0x80) p += 3u << ((flags & 7) + 1);
    // After the descriptor and an optional local colour table comes one byte with the code size,
    // then the first sub-block.
    r.minCodeSize = r.file[p];
    r.dataAt = p + 1;
    return r;
  }();
  return f;
}

void GifLzwGiflib(benchmark::State& state) {
  const GifFixture& f = Gif();
  if (!f.pixels) return state.SkipWithError("no GIF");
  Bytes out;
  for (auto _ : state) {
    // The measured time covers opening, headers and colour tables too, though these are small
    // beside 12 million pixels.
    GiflibDecode(f.file, out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.pixels));
}
BENCHMARK(GifLzwGiflib)->Unit(benchmark::kMillisecond);

void GifLzwOurs(benchmark::State& state) {
  const GifFixture& f = Gif();
  if (!f.dataAt) return state.SkipWithError("no GIF");
  Bytes out(f.pixels), lzw;
  // The gathered codes cannot be longer than the file, so the buffer does not grow inside the
  // loop.
  lzw.reserve(f.file.size());
  TGIFLZW gif;
  // The code size is not part of the gathered bytes, so the decoder has to be told before
  // Decode().
  gif.InitialCodeSize = f.minCodeSize;
  for (auto _ : state) {
    // Timed on purpose, since giflib also has to take the sub-blocks apart while decoding.
    GatherBlocks(f.file, f.dataAt, lzw);
    const uint8_t* src = lzw.data();
    gif.Decode(src, src + lzw.size(), out.data(), int32_t(lzw.size()), int32_t(out.size()));
    benchmark::ClobberMemory();
  }
  if (out != f.expected) state.SkipWithError("decoded something else than giflib");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
  state.counters["ratio"] = double(lzw.size()) / double(out.size());
}
BENCHMARK(GifLzwOurs)->Unit(benchmark::kMillisecond);
#endif

// Long runs: the longest run each scheme allows, values changing from run to run.
constexpr size_t RunOutput = size_t(Width) * Height * 3;

// Calls make once per run with the run's length and value. The value goes up by one each time and
// wraps after 255, so neighbouring runs differ. The last run is cut to fit: with 63 bytes a run,
// the 571,429th holds only 36.
template <class Make>
Bytes MakeRuns(size_t maxRun, Make make) {
  Bytes packed;
  uint8_t v = 0;
  for (size_t done = 0; done < RunOutput; done += maxRun) make(packed, std::min(maxRun, RunOutput - done), v++);
  return packed;
}

void RunDecoder(benchmark::State& state, TDecoder& d, const Bytes& packed) {
  Bytes out(RunOutput);
  for (auto _ : state) {
    // Set afresh on each pass, because Decode() receives a variable that it can move forward.
    const uint8_t* src = packed.data();
    d.Decode(src, src + packed.size(), out.data(), int32_t(packed.size()), int32_t(out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void PackbitsRuns(benchmark::State& state) {
  static const Bytes packed = MakeRuns(128, [](Bytes& p, size_t n, uint8_t v) {
    // PackBits marks a run with a signed header of 1 - n: 128 bytes give -127, stored as 0x81.
    p.push_back(uint8_t(1 - int(n)));
    p.push_back(v);
  });
  TPackbitsRLE d;
  RunDecoder(state, d, packed);
}
BENCHMARK(PackbitsRuns)->Unit(benchmark::kMillisecond);

void PcxRuns(benchmark::State& state) {
  static const Bytes packed = MakeRuns(63, [](Bytes& p, size_t n, uint8_t v) {
    // The top two bits mark a run and the low six hold its length, hence the limit of 63: a full
    // run is 0xFF, a run of 36 is 0xE4.
    p.push_back(uint8_t(0xC0 | n));
    p.push_back(v);
  });
  TPCXRLE d;
  RunDecoder(state, d, packed);
}
BENCHMARK(PcxRuns)->Unit(benchmark::kMillisecond);

// The photograph in PCX runs as encoders write it: a run for two or more equal
// bytes and for every byte of 0xC0 or above, the rest as themselves; about one
// packet in seven a run, so nothing predicts which comes next.
const Bytes& PcxPhoto() {
  static const Bytes packed = [] {
    const Bytes& d = Photo();
    Bytes p;
    // There is no step in the loop header; i moves on by the run length at the bottom. Runs are
    // not broken at row ends, since the picture is decoded as one stream.
    for (size_t i = 0; i < d.size();) {
      size_t n = 1;
      while (i + n < d.size() && n < 63 && d[i + n] == d[i]) ++n;
      // A single byte of 0xC0 or above would be read as a run header, so it is written as a run of
      // one: 200 becomes 0xC1, 200.
      if (n > 1 || d[i] >= 0xC0) {
        p.push_back(uint8_t(0xC0 | n));
        p.push_back(d[i]);
      } else {
        p.push_back(d[i]);
      }
      i += n;
    }
    return p;
  }();
  return packed;
}

void PcxPhotoWhole(benchmark::State& state) {
  TPCXRLE d;
  const Bytes& packed = PcxPhoto();
  Bytes out(Photo().size());
  for (auto _ : state) {
    const uint8_t* src = packed.data();
    d.Decode(src, src + packed.size(), out.data(), int32_t(packed.size()), int32_t(out.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(PcxPhotoWhole)->Unit(benchmark::kMillisecond);

// The same through the PCX reader's expander: data fed 256 KB at a time, rows
// taken 128 KB at a time into a buffer that stays in the cache.
void PcxPhotoPieces(benchmark::State& state) {
  const Bytes& packed = PcxPhoto();
  constexpr size_t kInput = size_t(256) << 10, kPiece = size_t(128) << 10;
  Bytes input(kInput), piece(kPiece);
  for (auto _ : state) {
    // Made anew on each pass, so no state from the end of the previous pass is carried over.
    TPCXExpander runs;
    size_t fed = 0, read = 0;
    // Starts with no input and the last-data flag off, so the first Next() comes up short and the
    // refill below does the first real feed.
    runs.Feed(nullptr, nullptr, false);
    for (size_t done = 0; done < Photo().size(); done += kPiece) {
      const size_t want = std::min(kPiece, Photo().size() - done);
      // A short count from Next() means that the input ran out. The loop refills and asks for the
      // remainder until the piece is full, so packed must expand to at least the size of the
      // photograph.
      for (size_t got = runs.Next(piece.data(), want); got < want; got += runs.Next(piece.data() + got, want - got)) {
        const size_t keep = runs.Unused();
        // Input not yet used sits at the end of the last feed and moves to the front, so a packet
        // split between two feeds stays whole. memmove is needed because the ranges can overlap.
        std::memmove(input.data(), input.data() + fed - keep, keep);
        // Takes what fits behind the kept bytes: with 1 byte kept, up to 262,143 new ones.
        const size_t n = std::min(packed.size() - read, kInput - keep);
        std::memcpy(input.data() + keep, packed.data() + read, n);
        read += n;
        fed = keep + n;
        // The flag turns true with the feed that contains the end of the packed data.
        runs.Feed(input.data(), input.data() + fed, read == packed.size());
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Photo().size()));
}
BENCHMARK(PcxPhotoPieces)->Unit(benchmark::kMillisecond);

void SgiRuns(benchmark::State& state) {
  static const Bytes packed = [] {
    Bytes p = MakeRuns(127, [](Bytes& q, size_t n, uint8_t v) {
      // With the high bit clear the low seven bits are a run length, so 127 is the longest.
      q.push_back(uint8_t(n));
      q.push_back(v);
    });
    // A count of zero ends the SGI stream.
    p.push_back(0);
    return p;
  }();
  TSGIRLE d;
  // One byte per sample; set before decoding, as the runs above repeat single bytes.
  d.SampleSize = 1;
  RunDecoder(state, d, packed);
}
BENCHMARK(SgiRuns)->Unit(benchmark::kMillisecond);

void RlaRuns(benchmark::State& state) {
  static const Bytes packed = MakeRuns(128, [](Bytes& p, size_t n, uint8_t v) {
    // The header holds the length less one, so a run of 128 is stored as 127.
    p.push_back(uint8_t(n - 1));
    p.push_back(v);
  });
  TRLADecoder d;
  RunDecoder(state, d, packed);
}
BENCHMARK(RlaRuns)->Unit(benchmark::kMillisecond);

// CUT and Targa are called once per row, as their readers do.
void CutRuns(benchmark::State& state) {
  static const Bytes packed = [] {
    Bytes p;
    uint8_t v = 0;
    for (size_t row = 0; row < RunOutput / Width; ++row) {
      Bytes body;
      for (size_t done = 0; done < Width; done += 127) {
        // The high bit marks a run. A row of 4000 takes 31 runs of 127 and one of 63, the last
        // with header 0xBF.
        body.push_back(uint8_t(0x80 | std::min<size_t>(127, Width - done)));
        body.push_back(v++);
      }
      body.push_back(0);
      // Each row starts with its length in two bytes, low byte first, counting the closing zero:
      // 32 runs * 2 + 1 = 65.
      p.push_back(uint8_t(body.size()));
      p.push_back(uint8_t(body.size() >> 8));
      p.insert(p.end(), body.begin(), body.end());
    }
    return p;
  }();
  Bytes out(RunOutput);
  TCUTRLE d;
  for (auto _ : state) {
    const uint8_t* src = packed.data();
    // src is not set again between rows, so the loop relies on Decode() to leave it at the start
    // of the next row.
    for (size_t row = 0; row < RunOutput / Width; ++row)
      d.Decode(src, packed.data() + packed.size(), out.data() + row * Width, 0, Width);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(CutRuns)->Unit(benchmark::kMillisecond);

void TargaRuns(benchmark::State& state) {
  const size_t rowBytes = size_t(Width) * 3;
  static const Bytes packed = [&] {
    Bytes p;
    uint8_t v = 0;
    for (size_t row = 0; row < Height; ++row)
      for (size_t done = 0; done < size_t(Width); done += 128) {
        // The high bit marks a run and the low seven bits hold its pixel count less one. A row
        // takes 31 packets of 128 pixels (0xFF) and one of 32 (0x9F), so no packet crosses into
        // the next row.
        p.push_back(uint8_t(0x80 | (std::min<size_t>(128, Width - done) - 1)));
        // The repeated unit is a whole 24-bit pixel, so three bytes follow each header.
        p.insert(p.end(), {v, uint8_t(v + 1), uint8_t(v + 2)});
        ++v;
      }
    return p;
  }();
  Bytes out(rowBytes * Height);
  for (auto _ : state) {
    const uint8_t* src = packed.data();
    const uint8_t* end = packed.data() + packed.size();
    // DecodeTargaRLE() returns how many packed bytes it used, and adding that to src finds the
    // next row: here 32 packets * 4 = 128 bytes.
    for (size_t row = 0; row < Height; ++row)
      src += DecodeTargaRLE(src, end, out.data() + row * rowBytes, uint32_t(rowBytes), 24);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(TargaRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
