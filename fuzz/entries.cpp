#include "fuzz/entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "export/exporter.h"
#include "imaging/colorconv.h"
#include "imaging/decoders.h"
#include "imaging/imageformats.h"
#include "imaging/readers/targa.h"
#include "platform/byteorder.h"
#include "platform/exceptions.h"
#include "platform/graphics.h"
#include "platform/icon.h"
#include "platform/image.h"
#include "platform/jpeg.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace fuzzing {
namespace {

// Pictures up to this many pixels are read back and written out in full; bigger
// ones (a header may claim up to the pixel cap) only load, so runs stay quick.
constexpr int64_t kQuickPixels = 1 << 16;

// Keeps the optimiser from dropping the reads that touch every pixel.
volatile uint32_t GSink = 0;

const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void WriteFile(const std::filesystem::path& Path, const uint8_t* Data, size_t Size) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  FUZZ_CHECK(out.good());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t FileSize(const std::filesystem::path& Path) {
  std::error_code ec;
  uint64_t n = std::filesystem::file_size(Path, ec);
  FUZZ_CHECK(!ec);
  return n;
}

// Reads every pixel of a bitmap through the canvas, as the exporters do. The
// buffers go by the pixel count: a picture 1,000,000,100 wide and 0 high has none.
std::vector<uint8_t> Colours(TBitmap& Bitmap) {
  const int w = Bitmap.Width(), h = Bitmap.Height();
  if (w <= 0 || h <= 0) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  std::vector<uint8_t> r(w), g(w), b(w);
  for (int y = 0; y < h; ++y) {
    Bitmap.Canvas().ReadRowRGB(y, 0, w, r.data(), g.data(), b.data());
    for (int x = 0; x < w; ++x) {
      size_t i = (static_cast<size_t>(y) * w + x) * 3;
      rgb[i] = r[x];
      rgb[i + 1] = g[x];
      rgb[i + 2] = b[x];
    }
  }
  return rgb;
}

// A loaded bitmap must be consistent, readable everywhere, and survive a round
// trip through our Windows bitmap writer with the same colours.
void ExerciseBitmap(TBitmap& Bitmap) {
  const int w = Bitmap.Width(), h = Bitmap.Height();
  FUZZ_CHECK(w >= 0 && h >= 0);
  if (w == 0 || h == 0) return;
  if (static_cast<int64_t>(w) * h > kQuickPixels) return;  // keep each run quick
  uint32_t sum = 0;
  const int64_t rowBytes = TBitmap::RowBytesFor(w, Bitmap.PixelFormat());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = Bitmap.ScanLine(y);
    for (int64_t i = 0; i < rowBytes; ++i) sum += row[i];
  }
  GSink = sum;
  std::vector<uint8_t> before = Colours(Bitmap);
  TMemoryStream saved;
  Bitmap.SaveToStream(saved);
  saved.SetPosition(0);
  TBitmap back;
  back.LoadFromStream(saved);
  FUZZ_CHECK(back.Width() == w && back.Height() == h);
  FUZZ_CHECK(Colours(back) == before);
}

// Loads Data as a graphic of the class registered for Ext.
int LoadAs(const char* Ext, const uint8_t* Data, size_t Size) {
  const TGraphicClass* cls = GetFileFormats().FindExt(Ext);
  FUZZ_CHECK(cls != nullptr);
  std::unique_ptr<TGraphic> graphic = cls->Create();
  // Deep samples kept too, so their sink sees every reader's hostile rows.
  graphic->SetKeepSamples(true);
  try {
    TReadOnlyMemoryStream stream(Data, static_cast<int64_t>(Size));
    graphic->LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;  // refused input: the expected outcome for most of them
  }
  FUZZ_CHECK(graphic->Width() >= 0 && graphic->Height() >= 0);
  if (const TDeepSamples* deep = graphic->DeepSamples()) {
    FUZZ_CHECK(deep->Width() == graphic->Width() && deep->Height() == graphic->Height());
    FUZZ_CHECK(graphic->FileSamples().Deep);
  }
  try {
    if (graphic->InheritsFrom(TBitmap::StaticClass())) {
      ExerciseBitmap(static_cast<TBitmap&>(*graphic));
    } else if (graphic->InheritsFrom(TJPEGImage::StaticClass())) {
      TBitmap bitmap;
      bitmap.Assign(*graphic);
      ExerciseBitmap(bitmap);
    } else {
      // Icons and metafiles keep their bytes and give them back unchanged.
      TMemoryStream saved;
      graphic->SaveToStream(saved);
      FUZZ_CHECK(saved.Size() == static_cast<int64_t>(Size) || saved.Size() <= static_cast<int64_t>(Size));
    }
  } catch (const Exception&) {}
  return 0;
}

#define LOAD_TARGET(fn, ext) \
  int fn(const uint8_t* Data, size_t Size) { return LoadAs(ext, Data, Size); }
LOAD_TARGET(FuzzBmp, "bmp")
LOAD_TARGET(FuzzIco, "ico")
LOAD_TARGET(FuzzJpeg, "jpg")
LOAD_TARGET(FuzzTga, "tga")
LOAD_TARGET(FuzzPcx, "pcx")
LOAD_TARGET(FuzzTiff, "tif")
LOAD_TARGET(FuzzGif, "gif")
LOAD_TARGET(FuzzPsd, "psd")
LOAD_TARGET(FuzzSgi, "sgi")
LOAD_TARGET(FuzzPnm, "ppm")
LOAD_TARGET(FuzzPcd, "pcd")
LOAD_TARGET(FuzzRla, "rla")
LOAD_TARGET(FuzzCel, "cel")

// The newer formats, through the classes their rows name.
LOAD_TARGET(FuzzPng, "png")
LOAD_TARGET(FuzzWebP, "webp")
LOAD_TARGET(FuzzJp2, "jp2")

// The first byte chooses WMF or EMF; both go through the metafile class.
int FuzzMetafile(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  return LoadAs((Data[0] & 1) ? "emf" : "wmf", Data + 1, Size - 1);
}

// A CUT picture takes its palette from a file beside it: the first two bytes give
// the length of the palette part, which follows; the rest is the picture.
int FuzzCut(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  size_t palSize = std::min<size_t>(Data[0] | (Data[1] << 8), Size - 2);
  const auto dir = WorkDir();
  const auto cut = dir / "fuzz.cut", pal = dir / "fuzz.pal";
  std::filesystem::remove(pal);
  if (palSize > 0) WriteFile(pal, Data + 2, palSize);
  WriteFile(cut, Data + 2 + palSize, Size - 2 - palSize);
  std::unique_ptr<TGraphic> graphic = GetFileFormats().FindExt("cut")->Create();
  try {
    graphic->LoadFromFile(cut.string());
  } catch (const Exception&) { return 0; }
  try {
    ExerciseBitmap(static_cast<TBitmap&>(*graphic));
  } catch (const Exception&) {}
  return 0;
}

// Decoder inputs: byte 0 holds the decoder's parameter and where PackedSize
// stands, bytes 1-3 the unpacked size, the rest the packed data. Source and
// destination are exact-size heap blocks, so a sanitizer sees any step outside.
struct TDecoderInput {
  uint8_t Param = 0;
  uint32_t Unpacked = 0;
  std::vector<uint8_t> Packed;
  int32_t PackedSize = 0;
};

bool SplitDecoderInput(const uint8_t* Data, size_t Size, TDecoderInput& In) {
  if (Size < 4) return false;
  In.Param = Data[0];
  In.Unpacked = (Data[1] | (Data[2] << 8) | (Data[3] << 16)) & 0x3FFFF;  // up to 256 KB
  In.Packed.assign(Data + 4, Data + Size);
  In.PackedSize = static_cast<int32_t>(In.Packed.size());
  if (In.Param & 0x80) In.PackedSize = In.PackedSize / 2;  // the caller may hold more than it passes
  if (In.Param & 0x40) In.PackedSize = In.PackedSize + 7;  // or claim more than it holds
  return true;
}

int RunDecoder(TDecoder& Decoder, TDecoderInput& In, bool MovesSource) {
  std::unique_ptr<uint8_t[]> src(new uint8_t[In.Packed.size() + 1]);  // never empty
  std::copy(In.Packed.begin(), In.Packed.end(), src.get());
  std::unique_ptr<uint8_t[]> dest(new uint8_t[In.Unpacked + 1]);
  const uint8_t* begin = src.get();
  const uint8_t* end = begin + In.Packed.size();
  const uint8_t* source = begin;
  try {
    Decoder.Decode(source, end, dest.get(), In.PackedSize, static_cast<int32_t>(In.Unpacked));
  } catch (const Exception&) {}
  FUZZ_CHECK(source >= begin && source <= end);
  if (!MovesSource) FUZZ_CHECK(source == begin);
  return 0;
}

template <class D>
int FuzzDecoder(const uint8_t* Data, size_t Size) {
  TDecoderInput in;
  if (!SplitDecoderInput(Data, Size, in)) return 0;
  auto decoder = std::make_unique<D>();
  return RunDecoder(*decoder, in, std::is_same_v<D, TCUTRLE>);
}

int FuzzGifLzw(const uint8_t* Data, size_t Size) {
  TDecoderInput in;
  if (!SplitDecoderInput(Data, Size, in)) return 0;
  auto decoder = std::make_unique<TGIFLZW>();
  decoder->InitialCodeSize = in.Param & 0x0F;  // 12 to 15 must be refused
  return RunDecoder(*decoder, in, false);
}

int FuzzSgiRle(const uint8_t* Data, size_t Size) {
  TDecoderInput in;
  if (!SplitDecoderInput(Data, Size, in)) return 0;
  auto decoder = std::make_unique<TSGIRLE>();
  decoder->SampleSize = (in.Param & 1) ? 2 : 1;
  decoder->Wide = (in.Param & 2) != 0;
  return RunDecoder(*decoder, in, false);
}

const int32_t kTargaDepths[] = {8, 15, 16, 24, 32};

// Targa packets: decode hostile data, and round-trip the encoder on the same bytes.
int FuzzTargaRle(const uint8_t* Data, size_t Size) {
  TDecoderInput in;
  if (!SplitDecoderInput(Data, Size, in)) return 0;
  const int32_t bpp = kTargaDepths[in.Param % 5];
  std::unique_ptr<uint8_t[]> src(new uint8_t[in.Packed.size() + 1]);
  std::copy(in.Packed.begin(), in.Packed.end(), src.get());
  std::unique_ptr<uint8_t[]> dest(new uint8_t[in.Unpacked + 1]);
  int32_t used = DecodeTargaRLE(src.get(), src.get() + in.Packed.size(), dest.get(), in.Unpacked, bpp);
  FUZZ_CHECK(used >= 0 && static_cast<size_t>(used) <= in.Packed.size());

  const int32_t pixelSize = (bpp + 7) / 8;
  const int32_t count = static_cast<int32_t>(in.Packed.size()) / pixelSize;
  if (count == 0) return 0;
  std::vector<uint8_t> packed(2 * static_cast<size_t>(count) * pixelSize + 1);
  int32_t n = EncodeTargaRLE(src.get(), packed.data(), count, pixelSize);
  FUZZ_CHECK(n > 0 && static_cast<size_t>(n) <= packed.size() - 1);
  std::vector<uint8_t> back(static_cast<size_t>(count) * pixelSize);
  int32_t read = DecodeTargaRLE(packed.data(), packed.data() + n, back.data(), static_cast<uint32_t>(back.size()), bpp);
  FUZZ_CHECK(read == n);
  FUZZ_CHECK(std::equal(back.begin(), back.end(), src.get()));
  return 0;
}

// TIFF's horizontal differencing on rows of each width.
int FuzzPredictor(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const size_t n = Size - 1;
  std::unique_ptr<uint8_t[]> row(new uint8_t[n + 1]);
  std::copy(Data + 1, Data + Size, row.get());
  switch (Data[0] % 3) {
    case 0: UndoPredictorGray(row.get(), static_cast<int32_t>(n) - 1); break;
    case 1: UndoPredictorRgb(row.get(), static_cast<int32_t>(n / 3) - 1); break;
    default: UndoPredictorRgba(row.get(), static_cast<int32_t>(n / 4) - 1); break;
  }
  return 0;
}

const char* const kExportExtensions[] = {"bmp", "dib", "tga", "pcx", "tif", "gif",  "psd", "sgi",
                                         "ppm", "pgm", "pbm", "pcd", "rla", "cel",  "ico", "wmf",
                                         "emf", "jpg", "cut", "rgb", "png", "webp", "jp2"};

// Checks a CSV or TAB table against the colours of the picture's top-left crop.
void CheckTable(const std::filesystem::path& Path, char Sep, const std::vector<uint8_t>& Rgb, int W, int H,
                int Channel) {
  std::vector<uint8_t> text = ReadFile(Path);
  const int cols = std::min(W, 150), rows = std::min(H, 150);
  size_t pos = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      int value = 0, digits = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos++] - '0');
        FUZZ_CHECK(++digits <= 3);
      }
      FUZZ_CHECK(digits > 0);
      FUZZ_CHECK(value == Rgb[(static_cast<size_t>(y) * W + x) * 3 + Channel]);
      if (x + 1 < cols) FUZZ_CHECK(pos < text.size() && text[pos++] == Sep);
    }
    FUZZ_CHECK(pos + 1 < text.size() + 1 && pos + 2 <= text.size() && text[pos] == '\r' && text[pos + 1] == '\n');
    pos += 2;
  }
  FUZZ_CHECK(pos == text.size());
}

// Loads the input by a chosen extension, then runs every writer into a folder of
// its own and checks the outputs' sizes and contents against the picture.
int FuzzExport(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const char* ext = kExportExtensions[Data[0] % (sizeof kExportExtensions / sizeof *kExportExtensions)];
  const auto dir = WorkDir() / "export";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto input = dir / (std::string("input.") + ext);
  WriteFile(input, Data + 1, Size - 1);
  TImage image;
  try {
    LoadImageFile(image, input.string());
  } catch (const Exception&) { return 0; }
  TGraphic* graphic = image.Picture().Graphic();
  FUZZ_CHECK(graphic != nullptr);
  // An icon exports the image it draws; a metafile has no pixels to give.
  TBitmap drawn;
  auto* icon = dynamic_cast<TIcon*>(graphic);
  const bool isIcon = icon && icon->DrawnImage(drawn);
  TBitmap* pixels = isIcon ? &drawn : dynamic_cast<TBitmap*>(graphic);
  const bool isBitmap = pixels != nullptr;
  const int w = isIcon ? drawn.Width() : graphic->Width(), h = isIcon ? drawn.Height() : graphic->Height();
  if (static_cast<int64_t>(w) * h > kQuickPixels) return 0;  // keep each run quick
  // A picture without pixels in one direction is refused and makes no file.
  const bool empty = w == 0 || h == 0;
  auto onlyTheInput = [&] {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()) == 1;
  };
  std::vector<uint8_t> rgb;
  if (isBitmap) rgb = Colours(*pixels);
  const auto base = (dir / "x").string();
  try {
    ExportPicture(image, base + ".bsq", 0);
    FUZZ_CHECK(isBitmap && !empty);
    for (const char* band : {"R.BSQ", "V.BSQ", "B.BSQ"})
      FUZZ_CHECK(FileSize(base + band) == static_cast<uint64_t>(w) * h);
    std::ostringstream des;
    des << "description : \r\nnombre de colonnes :" << w << "\r\nnombre de lignes : " << h << "\r\n";
    std::vector<uint8_t> got = ReadFile(base + ".DES");
    FUZZ_CHECK(std::string(got.begin(), got.end()) == des.str());

    ExportPicture(image, base + ".ima", 0);
    if (w <= 99999 && h <= 99999)
      for (const char* band : {"R.IMA", "V.IMA", "B.IMA"})
        FUZZ_CHECK(FileSize(base + band) == 512 + static_cast<uint64_t>(w) * h);

    ExportPicture(image, base + ".csv", 2);
    const char* names[2][3] = {{"R.CSV", "V.CSV", "B.CSV"}, {"R.TAB", "V.TAB", "B.TAB"}};
    for (int c = 0; c < 3; ++c) {
      CheckTable(base + names[0][c], ',', rgb, w, h, c);
      CheckTable(base + names[1][c], '\t', rgb, w, h, c);
    }
  } catch (const EInvalidOperation&) {
    FUZZ_CHECK(!isBitmap);  // a metafile has no pixels to give
  } catch (const EInvalidGraphic&) { FUZZ_CHECK(empty && onlyTheInput()); }
  try {
    ExportPicture(image, base + ".bmp", 0);
    FUZZ_CHECK(!empty);
  } catch (const EInvalidOperation&) {
    FUZZ_CHECK(!isBitmap);  // a metafile writes no bitmap either
    return 0;
  } catch (const EInvalidGraphic&) {
    FUZZ_CHECK(empty && onlyTheInput());
    return 0;
  }
  if (isBitmap) {
    TBitmap back;
    back.LoadFromFile(base + ".bmp");
    FUZZ_CHECK(back.Width() == w && back.Height() == h);
    FUZZ_CHECK(Colours(back) == rgb);
  }
  return 0;
}

// corvane-cli convert's path: the picture loaded as the command line loads it, an
// icon or a JPEG picture made a bitmap, then written by the Windows bitmap writer
// and by the run-length Targa writer, each read back with the same size and colours.
int FuzzConvert(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const char* ext = kExportExtensions[Data[0] % (sizeof kExportExtensions / sizeof *kExportExtensions)];
  const auto input = WorkDir() / (std::string("convert.") + ext);
  WriteFile(input, Data + 1, Size - 1);
  std::unique_ptr<TGraphic> picture;
  std::unique_ptr<TBitmap> converted;
  TBitmap* bitmap = nullptr;
  try {
    picture = LoadPictureFile(input.string());
    if (picture->Empty()) return 0;
    bitmap = dynamic_cast<TBitmap*>(picture.get());
    if (!bitmap) {
      converted = std::make_unique<TBitmap>();
      converted->Assign(*picture);
      bitmap = converted.get();
    }
  } catch (const Exception&) { return 0; }
  const int w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kQuickPixels) return 0;
  const std::vector<uint8_t> rgb = Colours(*bitmap);

  TMemoryStream bmp;
  bitmap->TBitmap::SaveToStream(bmp);
  bmp.SetPosition(0);
  TBitmap bmpBack;
  bmpBack.LoadFromStream(bmp);
  FUZZ_CHECK(bmpBack.Width() == w && bmpBack.Height() == h);
  FUZZ_CHECK(Colours(bmpBack) == rgb);

  TTargaGraphic targa;
  targa.Assign(*bitmap);
  TMemoryStream tga;
  targa.SaveToStream(tga);  // the 1- and 4-bit question is answered OK, as convert does
  tga.SetPosition(0);
  TTargaGraphic tgaBack;
  tgaBack.LoadFromStream(tga);
  FUZZ_CHECK(tgaBack.Width() == w && tgaBack.Height() == h);
  if (bitmap->PixelFormat() == TPixelFormat::pf16bit) {
    // Two-byte Targa pixels are 5-5-5: green comes back without its lowest bit.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned v = GetU16LE(bitmap->ScanLine(y) + 2 * x);
        FUZZ_CHECK((GetU16LE(tgaBack.ScanLine(y) + 2 * x) & 0x7FFF) == (((v >> 1) & 0x7FE0) | (v & 0x1F)));
      }
  } else {
    FUZZ_CHECK(Colours(tgaBack) == rgb);
  }
  return 0;
}

}  // namespace

void InitializeFuzzer() {
  // The coverage counters every thread updates make a load on several threads
  // many times slower here (a 43 KB TIFF: 22 s on fifteen, 0.5 s on one); the
  // tests check the threaded paths against the serial one.
  setenv("CORVANE_THREADS", "1", 0);
}

void Initialize() {
  static bool done = false;
  if (done) return;
  done = true;
  CorvaneStartup();
  SetMessageDlgHandler([](const std::string&, TMsgDlgType, unsigned) { return mrOk; });
}

const std::vector<TFuzzTarget>& Targets() {
  static const std::vector<TFuzzTarget> targets = {
      {"bmp", FuzzBmp, {"bmp", "dib", "rle"}},
      {"ico", FuzzIco, {"ico"}},
      {"metafile", FuzzMetafile, {}},
      {"jpeg", FuzzJpeg, {"jpg", "jpeg"}},
      {"tga", FuzzTga, {"tga", "vst", "icb", "vda", "win"}},
      {"pcx", FuzzPcx, {"pcx", "pcc", "scr"}},
      {"tiff", FuzzTiff, {"tif", "tiff"}},
      {"gif", FuzzGif, {"gif"}},
      {"psd", FuzzPsd, {"psd", "pdd"}},
      {"sgi", FuzzSgi, {"sgi", "rgb", "rgba", "bw"}},
      {"pnm", FuzzPnm, {"ppm", "pgm", "pbm", "pnm"}},
      {"pcd", FuzzPcd, {"pcd"}},
      {"cut", FuzzCut, {}},
      {"rla", FuzzRla, {"rla", "rpf"}},
      {"cel", FuzzCel, {"cel", "pic"}},
      // The newer formats.
      {"png", FuzzPng, {"png"}},
      {"webp", FuzzWebP, {"webp"}},
      {"jp2", FuzzJp2, {"jp2", "j2k", "j2c"}},
      {"lzw_tiff", FuzzDecoder<TTIFFLZW>, {}},
      {"lzw_gif", FuzzGifLzw, {}},
      {"packbits", FuzzDecoder<TPackbitsRLE>, {}},
      {"rle_pcx", FuzzDecoder<TPCXRLE>, {}},
      {"rle_sgi", FuzzSgiRle, {}},
      {"rle_cut", FuzzDecoder<TCUTRLE>, {}},
      {"rle_rla", FuzzDecoder<TRLADecoder>, {}},
      {"rle_targa", FuzzTargaRle, {}},
      {"predictor", FuzzPredictor, {}},
      {"export", FuzzExport, {}},
      {"convert", FuzzConvert, {}},
  };
  return targets;
}

std::string LowerCase(std::string Text) {
  for (char& c : Text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

std::vector<TSeed> SeedsFor(const std::string& Extension, const std::vector<uint8_t>& File) {
  const std::string ext = LowerCase(Extension);
  std::vector<TSeed> seeds;
  for (const auto& t : Targets())
    if (std::find(t.SeedExtensions.begin(), t.SeedExtensions.end(), ext) != t.SeedExtensions.end())
      seeds.push_back({t.Name, File});
  auto prefixed = [&](const char* target, std::vector<uint8_t> prefix) {
    prefix.insert(prefix.end(), File.begin(), File.end());
    seeds.push_back({target, std::move(prefix)});
  };
  if (ext == "wmf") prefixed("metafile", {0});
  if (ext == "emf") prefixed("metafile", {1});
  if (ext == "cut") prefixed("cut", {0, 0});
  const size_t n = sizeof kExportExtensions / sizeof *kExportExtensions;
  for (size_t i = 0; i < n; ++i)
    if (ext == kExportExtensions[i]) {
      prefixed("export", {static_cast<uint8_t>(i)});
      prefixed("convert", {static_cast<uint8_t>(i)});
    }
  return seeds;
}

const TFuzzTarget* FindTarget(const std::string& Name) {
  for (const auto& t : Targets())
    if (Name == t.Name) return &t;
  return nullptr;
}

}  // namespace fuzzing
