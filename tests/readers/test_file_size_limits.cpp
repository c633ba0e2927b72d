// Pictures above 2^24 pixels whose files cannot hold their data, even at the largest
// expansion their layout allows, are refused with the format's own message before
// anything is allocated for them: each case runs in a child process that may not
// grow by more than 128 MB, where the pictures claimed need 1 GB or more.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif_builder.h"
#include "imaging/readers/autodesk.h"
#include "imaging/readers/cut.h"
#include "imaging/readers/gif.h"
#include "imaging/readers/pcx.h"
#include "imaging/readers/png.h"
#include "imaging/readers/ppm.h"
#include "imaging/readers/psd.h"
#include "imaging/readers/rla.h"
#include "imaging/readers/sgi.h"
#include "imaging/readers/targa.h"
#include "pcx_builder.h"
#include "platform/exceptions.h"
#include "platform/jpeg.h"
#include "png_builder.h"
#include "rla_builder.h"
#include "support/jpeg_encoder.h"
#include "support/testing.h"
#include "targa_builder.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kBudget = int64_t(128) << 20;

// A Targa header of the given type, depth and size, then Data.
Bytes Targa(uint8_t Type, uint8_t Depth, uint16_t Width, uint16_t Height, const Bytes& Data) {
  targa_builder::TargaFile f;
  f.imageType = Type;
  f.depth = Depth;
  f.width = Width;
  f.height = Height;
  f.pixels = Data;
  return f.Build();
}

// The 69-byte one: an identification field and a 16-entry colour map, no pixels.
Bytes MappedTarga() {
  targa_builder::TargaFile f;
  f.id = "abc";
  f.colorMapType = 1;
  f.imageType = 9;
  f.mapLength = 16;
  f.mapEntrySize = 24;
  f.colorMap.assign(48, 0x55);
  f.depth = 8;
  f.width = 40000;
  f.height = 26000;
  return f.Build();
}

// An RLE8 bitmap file: its palette, then Rows rows of Runs runs each spanning the
// width, each row ended.
Bytes RleBitmap(int32_t Width, int32_t Height, int Runs, int Rows) {
  Bytes runs;
  for (int r = 0; r < Rows; ++r) {
    for (int k = 0; k < Runs; ++k) runs.insert(runs.end(), {uint8_t(Width / Runs), uint8_t(k)});
    runs.insert(runs.end(), {0, 0});
  }
  Bytes v = {'B', 'M'};
  PutU32LE(v, uint32_t(14 + 40 + 1024 + runs.size()));
  PutU32LE(v, 0);
  PutU32LE(v, 14 + 40 + 1024);
  PutU32LE(v, 40);
  PutU32LE(v, uint32_t(Width));
  PutU32LE(v, uint32_t(Height));
  PutU16LE(v, 1);
  PutU16LE(v, 8);
  PutU32LE(v, 1);  // BI_RLE8
  for (int i = 0; i < 5; ++i) PutU32LE(v, 0);
  v.resize(v.size() + 1024, 0);
  v.insert(v.end(), runs.begin(), runs.end());
  return v;
}

Bytes Pcx(uint16_t Width, uint16_t Height) {
  pcx_builder::PcxFile f;
  f.xMax = uint16_t(Width - 1);
  f.yMax = uint16_t(Height - 1);
  f.bytesPerLine = Width;
  f.rows.assign(1000, 7);
  return f.Build();
}

Bytes Gif(uint16_t Width, uint16_t Height) {
  gif_builder::GifFile f;
  f.Header("GIF89a", Width, Height, {{0, 0, 0}, {255, 255, 255}});
  f.Image(0, 0, Bytes(500, 1), 2).Trailer();
  return f.bytes;
}

// A run-length RGB document whose rows each hold one run of 128 bytes.
Bytes Psd(uint32_t Width, uint32_t Height) {
  Bytes v = {'8', 'B', 'P', 'S'};
  PutU16BE(v, 1);
  v.resize(v.size() + 6, 0);
  PutU16BE(v, 3);
  PutU32BE(v, Height);
  PutU32BE(v, Width);
  PutU16BE(v, 8);
  PutU16BE(v, 3);
  for (int i = 0; i < 3; ++i) PutU32BE(v, 0);  // mode data, resources, layers
  PutU16BE(v, 1);
  for (uint32_t i = 0; i < 3 * Height; ++i) PutU16BE(v, 2);
  for (uint32_t i = 0; i < 3 * Height; ++i) v.insert(v.end(), {0x81, 0x00});
  return v;
}

Bytes Sgi(uint8_t Storage, uint16_t Width, uint16_t Height, size_t Extra) {
  Bytes v;
  PutU16BE(v, 474);
  v.push_back(Storage);
  v.push_back(1);
  PutU16BE(v, 2);
  PutU16BE(v, Width);
  PutU16BE(v, Height);
  PutU16BE(v, 1);
  v.resize(512 + Extra, 0);
  return v;
}

Bytes Cut(uint16_t Width, uint16_t Height) {
  Bytes v;
  PutU16LE(v, Width);
  PutU16LE(v, Height);
  PutU16LE(v, 0);
  Bytes row = {4, 0, 0xFF, 9, 0};  // a run of 127, end of row
  for (int i = 0; i < 20; ++i) v.insert(v.end(), row.begin(), row.end());
  return v;
}

// An offset table that points every row at one row of three empty runs.
Bytes Rla(int16_t Width, int16_t Height) {
  rla_fixture::TRLABuilder b;
  b.Right = int16_t(Width - 1);
  b.Top = int16_t(Height - 1);
  Bytes v = b.Header();
  const uint32_t row = uint32_t(v.size()) + 4 * uint32_t(Height);
  for (int r = 0; r < Height; ++r) PutU32BE(v, row);
  for (int c = 0; c < 3; ++c) PutU16BE(v, 0);
  return v;
}

Bytes Autodesk(uint16_t Width, uint16_t Height) {
  Bytes v = {0x19, 0x91};
  PutU16LE(v, Width);
  PutU16LE(v, Height);
  v.resize(32 + 768 + 100, 0);
  return v;
}

// A flat grey 8 x 8 JPEG, Huffman or arithmetic coded, whose frame then claims Width x Height.
Bytes Jpeg(bool Arithmetic, uint16_t Width, uint16_t Height) {
  Bytes v = EncodeJpeg(8, 8, 1, JCS_GRAYSCALE, Bytes(64, 100),
                       [&](jpeg_compress_struct& c) { c.arith_code = Arithmetic ? TRUE : FALSE; });
  for (size_t i = 0; i + 9 < v.size(); ++i)
    if (v[i] == 0xFF && (v[i + 1] == 0xC0 || v[i + 1] == 0xC9)) {
      v[i + 5] = uint8_t(Height >> 8), v[i + 6] = uint8_t(Height);
      v[i + 7] = uint8_t(Width >> 8), v[i + 8] = uint8_t(Width);
      break;
    }
  return v;
}

// A PNG of Width x Height grey samples of Depth bits, every one 0, filter byte 0
// on each row; its data a zlib stream of Stored bytes only when Stored is set.
Bytes Png(uint32_t Width, uint32_t Height, int Depth, size_t Stored = 0) {
  using namespace png_test;
  Bytes z;
  if (Stored) {
    z = ZlibStored(Bytes(Stored, 0));
  } else {
    const Bytes raw(size_t(Height) * ((uint64_t(Width) * Depth + 7) / 8 + 1), 0);
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    z.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    z.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
  }
  return Build({{"IHDR", Ihdr(Width, Height, Depth, 0)}, {"IDAT", z}, {"IEND", {}}});
}

struct Case {
  const char* what;
  std::function<std::unique_ptr<TGraphic>()> make;
  Bytes file;
  std::string message;  // "" when it loads
};

template <class G>
std::function<std::unique_ptr<TGraphic>()> Make() {
  return [] { return std::make_unique<G>(); };
}

}  // namespace

TEST(FileSizeLimits, PicturesTheirFilesCannotHoldAreRefusedBeforeAllocation) {
  const std::string targa = "Targa: invalid image", bitmap = "Image bitmap incorrecte";
  const Case cases[] = {
      {"19-byte run-length Targa of 41792 x 25443", Make<TTargaGraphic>(), Targa(10, 24, 41792, 25443, {0}), targa},
      {"69-byte colour-mapped Targa of 40000 x 26000", Make<TTargaGraphic>(), MappedTarga(), targa},
      {"plain Targa cut short", Make<TTargaGraphic>(), Targa(2, 24, 32000, 32000, Bytes(100, 1)), targa},
      // The limit itself: 4096 x 4096 loads from one packet, a row more does not.
      {"Targa of 2^24 pixels from one packet", Make<TTargaGraphic>(), Targa(11, 8, 4096, 4096, {0xFF, 3}), ""},
      {"Targa of 4096 x 4097 from one packet", Make<TTargaGraphic>(), Targa(11, 8, 4096, 4097, {0xFF, 3}), targa},
      {"5 KB RLE8 bitmap of 32000 x 32000", Make<TBitmap>(), RleBitmap(32000, 32000, 128, 15), bitmap},
      // Above the limit, but every row there in runs of 255.
      {"RLE8 bitmap of 4080 x 4200", Make<TBitmap>(), RleBitmap(4080, 4200, 16, 4200), ""},
      {"PCX of 32000 x 32000", Make<TPCXGraphic>(), Pcx(32000, 32000), "Not a PCX or SCR file."},
      {"GIF of 32000 x 32000", Make<TGIFGraphic>(), Gif(32000, 32000), "Not a valid GIF file."},
      {"PSD of 20000 x 20000, a run a row", Make<TPSDGraphic>(), Psd(20000, 20000), "Not a valid psd file."},
      {"run-length SGI without its tables", Make<TSGIGraphic>(), Sgi(1, 32000, 32000, 0),
       "Not a valid sgi, bw or rgb(a) image."},
      {"plain SGI cut short", Make<TSGIGraphic>(), Sgi(0, 32000, 32000, 1000), "Not a valid sgi, bw or rgb(a) image."},
      {"CUT of 32000 x 32000", Make<TCUTGraphic>(), Cut(32000, 32000), bitmap},
      {"RLA of 32000 x 32000, every row one empty row", Make<TRLAGraphic>(), Rla(32000, 32000), "RLA: invalid image."},
      {"Autodesk picture of 32000 x 32000", Make<TAutodeskGraphic>(), Autodesk(32000, 32000), bitmap},
      {"PPM of 32000 x 32000", Make<TPPMGraphic>(),
       [] {
         const std::string s = "P5 32000 32000 255\n0123456789";
         return Bytes(s.begin(), s.end());
       }(),
       "PPM: Stream read error."},
      // Deflate gives at most 1032 bytes from one.
      {"PNG of 32000 x 32000 from 100 bytes", Make<TPNGGraphic>(), Png(32000, 32000, 8, 100), "PNG: end of stream."},
      {"PNG of 4096 x 4097 at 1 bit, every row there", Make<TPNGGraphic>(), Png(4096, 4097, 1), ""},
      {"Huffman JPEG of 30000 x 30000", Make<TJPEGImage>(), Jpeg(false, 30000, 30000), "Erreur JPEG #120"},
      // The arithmetic coder codes a flat picture in a few bytes, 125 for 64 M pixels:
      // a small file may hold a large one.
      {"arithmetic JPEG of 8000 x 8000", Make<TJPEGImage>(), Jpeg(true, 8000, 8000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TGraphic> g = c.make();
    const std::optional<std::string> bounded = FailureWithinMemory(kBudget, [&] { Load(*g, c.file); });
    EXPECT_EQ(bounded ? *bounded : LoadError(*g, c.file), c.message) << c.file.size() << " bytes";
  }
}
