#include "imaging/readers/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/readers/reader_helpers.h"
#include "platform/exceptions.h"
#include "platform/threads.h"

CORVANE_GRAPHIC_CLASS(TJPEG2000Graphic, TBitmap)

namespace {
constexpr const char* kNotJPEG2000 = "JPEG 2000: not a JPEG 2000 file.";
constexpr const char* kBadSize = "JPEG 2000: invalid image or tile size.";
constexpr const char* kTooManyTiles = "JPEG 2000: too many tiles or components.";
constexpr const char* kSubsampled = "JPEG 2000: subsampled components are not supported.";
constexpr const char* kTooDeep = "JPEG 2000: components of more than 16 bits are not supported.";
constexpr const char* kPalette = "JPEG 2000: palette images are not supported.";
constexpr const char* kMissingTiles = "JPEG 2000: the codestream ends before its last tile.";
constexpr const char* kBadTile = "JPEG 2000: invalid tile.";
constexpr const char* kFailed = "JPEG 2000: decoding failed.";

constexpr uint8_t kJP2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
// Tile-parts are numbered in 16 bits; OpenJPEG keeps a record per tile and component.
constexpr uint64_t kMaxTiles = 65535;
constexpr uint64_t kMaxTileComponents = 65536;
constexpr OPJ_SIZE_T kStreamChunk = OPJ_J2K_STREAM_CHUNK_SIZE;
// Smaller pictures decode in less time than OpenJPEG's threads take to start.
constexpr uint64_t kThreadedPixels = uint64_t(1) << 20;

// The image and tile grid of the SIZ marker, all on the reference grid.
struct TSiz {
  uint32_t X1 = 0, Y1 = 0, X0 = 0, Y0 = 0;  // image area [X0, X1) x [Y0, Y1)
  uint32_t TileW = 0, TileH = 0, TileX0 = 0, TileY0 = 0;
  uint32_t Components = 0;
  uint64_t TilesAcross = 0, TilesDown = 0;
};

// Where the codestream starts, and whether the file is a .jp2 with a palette.
struct TLayoutFound {
  bool JP2 = false;
  bool Palette = false;
  int64_t Codestream = 0;  // from the start of the file
};

bool ReadAt(TStream& S, int64_t At, uint8_t* Dest, int64_t Count) {
  if (At < 0 || S.Seek(At, TSeekOrigin::soBeginning) != At) return false;
  return S.Read(Dest, Count) == Count;
}

// The top-level boxes of a .jp2 file, up to its codestream box; the header box is
// looked through for a palette. Every box moves on by at least its 8-byte header.
TLayoutFound FindCodestream(TStream& S, int64_t Start, int64_t Length) {
  TLayoutFound found;
  uint8_t head[16];
  if (!ReadAt(S, Start, head, 12)) throw EInvalidGraphic(kNotJPEG2000);
  if (head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) return found;
  if (std::memcmp(head, kJP2Signature, 12) != 0) throw EInvalidGraphic(kNotJPEG2000);
  found.JP2 = true;
  auto boxes = [&](int64_t From, int64_t End, auto&& visit) {
    for (int64_t at = From; at + 8 <= End;) {
      if (!ReadAt(S, Start + at, head, 8)) break;
      uint64_t size = GetU32BE(head);
      int64_t header = 8;
      if (size == 1) {
        if (at + 16 > End || !ReadAt(S, Start + at + 8, head + 8, 8)) break;
        size = GetU64BE(head + 8);
        header = 16;
      } else if (size == 0) {
        size = uint64_t(End - at);
      }
      if (size < uint64_t(header)) break;
      // A box cut short by the file's end is visited as far as it goes; OpenJPEG
      // then names what is missing from a cut codestream.
      size = std::min<uint64_t>(size, uint64_t(End - at));
      if (visit(head + 4, at + header, at + int64_t(size))) return;
      at += int64_t(size);
    }
  };
  found.Codestream = -1;
  boxes(12, Length, [&](const uint8_t* Type, int64_t Body, int64_t End) {
    if (std::memcmp(Type, "jp2h", 4) == 0)
      boxes(Body, End, [&](const uint8_t* Inner, int64_t, int64_t) {
        if (std::memcmp(Inner, "pclr", 4) == 0) found.Palette = true;
        return false;
      });
    if (std::memcmp(Type, "jp2c", 4) != 0) return false;
    found.Codestream = Body;
    return true;
  });
  // Without a codestream box OpenJPEG names what is missing.
  if (found.Codestream < 0) found.Codestream = 0;
  return found;
}

// The SIZ marker segment, checked before OpenJPEG sees the file: the sizes and the
// number of tiles and components that it allocates records for.
TSiz ReadSiz(TStream& S, int64_t At) {
  uint8_t b[42];
  if (!ReadAt(S, At, b, sizeof b)) throw EInvalidGraphic(kNotJPEG2000);
  if (b[0] != 0xFF || b[1] != 0x4F || b[2] != 0xFF || b[3] != 0x51) throw EInvalidGraphic(kNotJPEG2000);
  TSiz z;
  const uint32_t length = GetU16BE(b + 4);
  z.X1 = GetU32BE(b + 8);
  z.Y1 = GetU32BE(b + 12);
  z.X0 = GetU32BE(b + 16);
  z.Y0 = GetU32BE(b + 20);
  z.TileW = GetU32BE(b + 24);
  z.TileH = GetU32BE(b + 28);
  z.TileX0 = GetU32BE(b + 32);
  z.TileY0 = GetU32BE(b + 36);
  z.Components = GetU16BE(b + 40);
  if (z.Components == 0 || z.Components > 16384 || length != 38 + 3 * z.Components) throw EInvalidGraphic(kBadSize);
  if (z.X1 <= z.X0 || z.Y1 <= z.Y0 || z.TileW == 0 || z.TileH == 0 || z.TileX0 > z.X0 || z.TileY0 > z.Y0 ||
      uint64_t(z.TileX0) + z.TileW <= z.X0 || uint64_t(z.TileY0) + z.TileH <= z.Y0)
    throw EInvalidGraphic(kBadSize);
  CheckBitmapSize(int64_t(z.X1) - z.X0, int64_t(z.Y1) - z.Y0);
  z.TilesAcross = (uint64_t(z.X1) - z.TileX0 + z.TileW - 1) / z.TileW;
  z.TilesDown = (uint64_t(z.Y1) - z.TileY0 + z.TileH - 1) / z.TileH;
  const uint64_t tiles = z.TilesAcross * z.TilesDown;
  if (tiles > kMaxTiles || tiles * z.Components > kMaxTileComponents) throw EInvalidGraphic(kTooManyTiles);
  return z;
}

// The stream OpenJPEG reads: the TStream from the file's start, for Length bytes.
struct TSource {
  TStream* Stream;
  int64_t Start, Length, Position;
};

OPJ_SIZE_T ReadSource(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto& s = *static_cast<TSource*>(User);
  try {
    const int64_t n = std::min<int64_t>(int64_t(std::min<OPJ_SIZE_T>(Count, INT64_MAX)), s.Length - s.Position);
    if (n <= 0) return OPJ_SIZE_T(-1);
    if (s.Stream->Seek(s.Start + s.Position, TSeekOrigin::soBeginning) != s.Start + s.Position) return OPJ_SIZE_T(-1);
    const int64_t got = s.Stream->Read(Buffer, n);
    if (got <= 0) return OPJ_SIZE_T(-1);
    s.Position += got;
    return OPJ_SIZE_T(got);
  } catch (...) { return OPJ_SIZE_T(-1); }
}

OPJ_OFF_T SkipSource(OPJ_OFF_T Count, void* User) {
  auto& s = *static_cast<TSource*>(User);
  if (Count < 0 || Count > s.Length - s.Position) return -1;
  s.Position += Count;
  return Count;
}

OPJ_BOOL SeekSource(OPJ_OFF_T To, void* User) {
  auto& s = *static_cast<TSource*>(User);
  if (To < 0 || To > s.Length) return OPJ_FALSE;
  s.Position = To;
  return OPJ_TRUE;
}

// OpenJPEG's first error message: the cause, before the messages about its effects.
void KeepFirstError(const char* Message, void* User) {
  auto& text = *static_cast<std::string*>(User);
  if (!text.empty() || !Message) return;
  text = Message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
}
void Ignore(const char*, void*) {}

struct TCodecFree {
  void operator()(opj_codec_t* C) const { opj_destroy_codec(C); }
};
struct TStreamFree {
  void operator()(opj_stream_t* S) const { opj_stream_destroy(S); }
};
struct TImageFree {
  void operator()(opj_image_t* I) const { opj_image_destroy(I); }
};

// Bytes per sample in decoded tile data, as OpenJPEG packs it.
uint64_t SampleBytes(uint32_t Precision) { return Precision <= 8 ? 1 : Precision <= 16 ? 2 : 4; }

uint64_t CeilDiv(uint64_t A, uint64_t B) { return (A + B - 1) / B; }

// Samples of a component over the reference-grid columns [X0, X1).
uint64_t ComponentSpan(uint64_t X0, uint64_t X1, uint32_t Step) { return CeilDiv(X1, Step) - CeilDiv(X0, Step); }

// The shown byte of each value of a component, its sign offset applied.
struct TShownValues {
  std::vector<uint8_t> Table;  // indexed by the value plus Offset
  int32_t Offset = 0;
  int32_t Max = 0;
  uint8_t operator()(int32_t V) const { return Table[size_t(std::clamp(V + Offset, 0, Max))]; }
};

TShownValues ShownValues(const opj_image_comp_t& C) {
  TShownValues t;
  const uint32_t p = C.prec;
  t.Max = int32_t((1u << p) - 1);
  t.Offset = C.sgnd ? int32_t(1u << (p - 1)) : 0;
  t.Table.resize(size_t(t.Max) + 1);
  for (uint32_t u = 0; u <= uint32_t(t.Max); ++u)
    t.Table[u] = p > 8 ? uint8_t(u >> (p - 8)) : p == 8 ? uint8_t(u) : uint8_t(u * 255 / uint32_t(t.Max));
  return t;
}

// Sample I of a tile component's data, packed as OpenJPEG packs it.
inline int32_t TileSample(const uint8_t* Data, uint64_t I, uint64_t Bytes, bool Signed) {
  if (Bytes == 1) return Signed ? int32_t(int8_t(Data[I])) : int32_t(Data[I]);
  if (Bytes == 2) {
    uint16_t v;
    std::memcpy(&v, Data + 2 * I, 2);
    return Signed ? int32_t(int16_t(v)) : int32_t(v);
  }
  int32_t v;
  std::memcpy(&v, Data + 4 * I, 4);
  return v;
}
}  // namespace

void TJPEG2000Graphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FFileSamples = {};
  const int64_t start = Stream.Position();
  const int64_t length = std::max<int64_t>(0, Stream.Size() - start);
  const TLayoutFound layout = FindCodestream(Stream, start, length);
  const TSiz siz = ReadSiz(Stream, start + layout.Codestream);
  if (layout.Palette) throw EInvalidGraphic(kPalette);

  std::string error;
  auto fail = [&](const char* Fallback) -> void {
    throw EInvalidGraphic(error.empty() ? std::string(Fallback) : "JPEG 2000: " + error + ".");
  };
  std::unique_ptr<opj_codec_t, TCodecFree> codec(opj_create_decompress(layout.JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) throw EInvalidGraphic(kFailed);
  opj_set_error_handler(codec.get(), KeepFirstError, &error);
  opj_set_warning_handler(codec.get(), Ignore, nullptr);
  opj_set_info_handler(codec.get(), Ignore, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) fail(kFailed);
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
  const uint64_t pixels = (uint64_t(siz.X1) - siz.X0) * (uint64_t(siz.Y1) - siz.Y0);
  if (opj_has_thread_support() && WorkerThreads() > 1 && pixels >= kThreadedPixels)
    opj_codec_set_threads(codec.get(), WorkerThreads());

  TSource source{&Stream, start, length, 0};
  std::unique_ptr<opj_stream_t, TStreamFree> stream(opj_stream_create(kStreamChunk, OPJ_TRUE));
  if (!stream) throw EInvalidGraphic(kFailed);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(length));
  opj_stream_set_read_function(stream.get(), ReadSource);
  opj_stream_set_skip_function(stream.get(), SkipSource);
  opj_stream_set_seek_function(stream.get(), SeekSource);

  opj_image_t* header = nullptr;
  const OPJ_BOOL read = opj_read_header(stream.get(), codec.get(), &header);
  std::unique_ptr<opj_image_t, TImageFree> image(header);
  if (!read || !image) fail(kFailed);
  // What OpenJPEG read must be what was checked.
  if (image->x0 != siz.X0 || image->y0 != siz.Y0 || image->x1 != siz.X1 || image->y1 != siz.Y1 ||
      image->numcomps != siz.Components || !image->comps)
    throw EInvalidGraphic(kBadSize);
  const int shown = image->numcomps >= 3 ? 3 : 1;
  for (int c = 0; c < shown; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.dx != 1 || comp.dy != 1) throw EInvalidGraphic(kSubsampled);
    if (comp.prec < 1 || comp.prec > 16) throw EInvalidGraphic(kTooDeep);
  }
  for (uint32_t c = 0; c < image->numcomps; ++c)
    if (image->comps[c].dx == 0 || image->comps[c].dy == 0 || image->comps[c].prec > 38)
      throw EInvalidGraphic(kBadSize);

  // The largest tile, clipped to the image: its decoded data in every component.
  const uint64_t tileW = std::min<uint64_t>(siz.TileW, uint64_t(siz.X1) - siz.X0);
  const uint64_t tileH = std::min<uint64_t>(siz.TileH, uint64_t(siz.Y1) - siz.Y0);
  uint64_t tileSamples = 0, tileBytes = 0;
  for (uint32_t c = 0; c < image->numcomps; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    const uint64_t n = (CeilDiv(tileW, comp.dx) + 1) * (CeilDiv(tileH, comp.dy) + 1);
    tileSamples += n;
    tileBytes += n * SampleBytes(comp.prec);
  }
  if (tileSamples > 4 * uint64_t(MaxBitmapPixels()) || tileBytes > UINT32_MAX) throw EInvalidGraphic(kTooManyTiles);

  const int width = int(siz.X1 - siz.X0), height = int(siz.Y1 - siz.Y0);
  NewImage(width, height, shown == 3 ? TPixelFormat::pf24bit : TPixelFormat::pf8bit, false);
  try {
    if (shown == 1) {
      TLogPalette log;
      SetGreyRamp(log);
      if (HPALETTE p = CreatePalette(log)) SetPalette(std::move(p));
    }
    FFileSamples = {int(image->comps[0].prec), image->comps[0].sgnd != 0};
    // Components of more than 8 bits, or signed, are kept as they are when the
    // shown ones agree in sign; the widest gives the depth.
    TDeepSamples* deep = nullptr;
    {
      bool sameSign = true, deeper = false;
      int bits = 8;
      for (int c = 0; c < shown; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        sameSign = sameSign && (comp.sgnd != 0) == (image->comps[0].sgnd != 0);
        deeper = deeper || comp.prec > 8 || comp.sgnd;
        bits = std::max(bits, int(comp.prec));
      }
      if (sameSign && deeper) deep = KeepDeepSamples(shown, bits, image->comps[0].sgnd != 0);
    }
    Progress(TProgressStage::psStarting, 0);

    TShownValues values[3];
    for (int c = 0; c < shown; ++c) values[c] = ShownValues(image->comps[c]);
    const uint64_t tiles = siz.TilesAcross * siz.TilesDown;
    std::vector<bool> done(size_t(tiles), false);
    std::vector<uint64_t> doneInRow(size_t(siz.TilesDown), 0);
    uint64_t tilesDone = 0, rowsOfTilesDone = 0;
    std::vector<uint8_t> data;
    const int pixelBytes = shown == 3 ? 3 : 1;
    while (tilesDone < tiles) {
      OPJ_UINT32 index = 0, size = 0, components = 0;
      OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      OPJ_BOOL goOn = OPJ_FALSE;
      if (!opj_read_tile_header(codec.get(), stream.get(), &index, &size, &x0, &y0, &x1, &y1, &components, &goOn))
        fail(kFailed);
      if (!goOn) break;
      if (index >= tiles || done[index] || components != image->numcomps || x0 < int64_t(siz.X0) ||
          y0 < int64_t(siz.Y0) || x1 > int64_t(siz.X1) || y1 > int64_t(siz.Y1) || x0 >= x1 || y0 >= y1 ||
          size > tileBytes)
        throw EInvalidGraphic(kBadTile);
      // The shown components come first in the data, each Columns x Rows samples.
      const uint64_t columns = uint64_t(x1 - x0), rows = uint64_t(y1 - y0);
      uint64_t expected = 0;
      for (uint32_t c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        expected += ComponentSpan(uint64_t(x0), uint64_t(x1), comp.dx) *
                    ComponentSpan(uint64_t(y0), uint64_t(y1), comp.dy) * SampleBytes(comp.prec);
      }
      if (expected != size) throw EInvalidGraphic(kBadTile);
      data.resize(size);
      if (!opj_decode_tile_data(codec.get(), index, data.data(), size, stream.get())) fail(kFailed);

      const uint8_t* plane[3] = {};
      uint64_t bytes[3] = {};
      bool sign[3] = {};
      const uint8_t* p = data.data();
      for (int c = 0; c < shown; ++c) {
        plane[c] = p;
        bytes[c] = SampleBytes(image->comps[c].prec);
        sign[c] = image->comps[c].sgnd != 0;
        p += columns * rows * bytes[c];
      }
      for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* line = ScanLine(int(uint64_t(y0) - siz.Y0 + r)) + (uint64_t(x0) - siz.X0) * pixelBytes;
        const uint64_t at = r * columns;
        if (deep)
          for (int c = 0; c < shown; ++c)
            deep->Put(c, int(uint64_t(y0) - siz.Y0 + r), int(uint64_t(x0) - siz.X0), int(columns),
                      plane[c] + at * bytes[c], bytes[c] == 1 ? TSampleOrder::Byte : TSampleOrder::Host16);
        if (shown == 1) {
          for (uint64_t x = 0; x < columns; ++x) line[x] = values[0](TileSample(plane[0], at + x, bytes[0], sign[0]));
        } else {
          for (uint64_t x = 0; x < columns; ++x) {
            line[3 * x] = values[2](TileSample(plane[2], at + x, bytes[2], sign[2]));
            line[3 * x + 1] = values[1](TileSample(plane[1], at + x, bytes[1], sign[1]));
            line[3 * x + 2] = values[0](TileSample(plane[0], at + x, bytes[0], sign[0]));
          }
        }
      }
      done[index] = true;
      ++tilesDone;
      // Rows are finished when every tile across them is.
      ++doneInRow[index / siz.TilesAcross];
      const uint64_t before = rowsOfTilesDone;
      while (rowsOfTilesDone < siz.TilesDown && doneInRow[rowsOfTilesDone] == siz.TilesAcross) ++rowsOfTilesDone;
      if (rowsOfTilesDone != before) {
        const uint64_t bottom = std::min<uint64_t>(uint64_t(siz.TileY0) + rowsOfTilesDone * siz.TileH, siz.Y1);
        Progress(TProgressStage::psRunning, int(bottom - siz.Y0));
      }
    }
    if (tilesDone < tiles) fail(kMissingTiles);
  } catch (...) {
    ReleaseImage();
    FFileSamples = {};
    throw;
  }
  Progress(TProgressStage::psEnding, height);
}
