#include "export/exporter.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>

#include "export/bandwriter.h"
#include "export/deepwriters.h"
#include "export/envi.h"
#include "export/outputfile.h"
#include "export/textout.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/pixelrows.h"
#include "platform/threads.h"

const char* const kEmptyPicture = "Image vide (%d x %d)";
const char* const kTooLargeForIma = "Image trop grande pour un fichier IMA (%d x %d)";

const char* const SaveDialogFilter =
    "champs séparés par virgule|*.csv|champs séparés par TAB|*.tab|image bitmap|*.bmp|image Telvar|*.ima|fichier "
    "Spotimage |*.bsq";

namespace {
// Pixel files are filled a buffer at a time; the tables are small.
constexpr size_t kBandBuffer = TBandWriter::kBandBuffer;
constexpr size_t kTableBuffer = 1 << 17;
constexpr int kTableLimit = 150;
constexpr const char* kNoDeepIma = "IMA files hold one byte a sample: no 16-bit values in them";

size_t NamePartStart(const std::string& Path) {
  size_t slash = Path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The decimal texts of 0 to 255, made once.
struct TDecimalBytes {
  char Text[256][4];
  uint8_t Length[256];
  TDecimalBytes() {
    for (int v = 0; v < 256; ++v) {
      int n = 0;
      if (v >= 100) Text[v][n++] = static_cast<char>('0' + v / 100);
      if (v >= 10) Text[v][n++] = static_cast<char>('0' + v / 10 % 10);
      Text[v][n++] = static_cast<char>('0' + v % 10);
      Length[v] = static_cast<uint8_t>(n);
    }
  }
};
const TDecimalBytes kDecimal;

void WriteTableLine(TTextFile& File, const uint8_t* Values, int Count, char Separator) {
  char line[kTableLimit * 4];
  size_t n = 0;
  for (int i = 0; i < Count; ++i) {
    if (i > 0) line[n++] = Separator;
    uint8_t v = Values[i];
    for (int k = 0; k < kDecimal.Length[v]; ++k) line[n++] = kDecimal.Text[v][k];
  }
  File.Write(line, n);
  File.WriteLn();
}

void OpenChannels(TTextFile (&Files)[3], const std::string& BaseName, const TChannelSuffixes& Suffixes) {
  Files[0].Rewrite(BaseName + Suffixes.Red);
  Files[1].Rewrite(BaseName + Suffixes.Green);
  Files[2].Rewrite(BaseName + Suffixes.Blue);
}

void CloseChannels(TTextFile (&Files)[3]) {
  for (TTextFile& f : Files) f.Close();
}

// Every sample, row 0 first, one byte per sample into each channel's file. The
// three files take the same number of bytes, so their buffers fill together and
// are written red, green, blue.
void WriteBands(const TPixelSource& Source, TTextFile (&Files)[3]) {
  const int w = Source.Width(), h = Source.Height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      size_t want = static_cast<size_t>(w - x), got[3];
      uint8_t* r = Files[0].Reserve(want, got[0]);
      uint8_t* g = Files[1].Reserve(want, got[1]);
      uint8_t* b = Files[2].Reserve(want, got[2]);
      size_t n = std::min({got[0], got[1], got[2]});
      Source.ReadRow(y, x, static_cast<int>(n), r, g, b);
      for (TTextFile& f : Files) f.Commit(n);
      x += static_cast<int>(n);
    }
  }
}
}  // namespace

std::string majuscule(const std::string& Text) {
  std::string s = Text;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string sansextension(const std::string& Path) {
  size_t dot = Path.find_last_of('.');
  if (dot != std::string::npos && dot >= 1 && dot >= NamePartStart(Path)) return Path.substr(0, dot);
  return Path;
}

std::string ExportExtension(const std::string& FileName) {
  size_t dot = FileName.find_last_of('.');
  if (dot == std::string::npos || dot < NamePartStart(FileName)) return std::string();
  return FileName.substr(dot);
}

TExportOutputs ChooseOutputs(const std::string& FileName, int FilterIndex) {
  const std::string u = majuscule(ExportExtension(FileName));
  TExportOutputs o;
  o.Bsq = u == ".BSQ" || FilterIndex == 5;
  o.Ima = !o.Bsq && (u == ".IMA" || FilterIndex == 4);
  o.Csv = u == ".CSV" || FilterIndex == 1;
  o.Tab = u == ".TAB" || FilterIndex == 2;
  o.Bitmap = u == ".BMP" || FilterIndex == 3;
  return o;
}

// The canvas's bitmap is the picture itself: its size, not the control's, which
// keeps an older size when a picture of width or height 0 was loaded.
TPixelSource::TPixelSource(TImage& Image) : TPixelSource(Image.Canvas().Bitmap()) {}

TPixelSource::TPixelSource(const TBitmap& Bitmap) : FBitmap(Bitmap) {
  const TBitmap& bitmap = FBitmap;
  FWidth = bitmap.Width();
  FHeight = bitmap.Height();
  const int bpp = bitmap.BitsPerPixel();
  switch (bpp) {
    case 1: FLayout = TLayout::Index1; break;
    case 4: FLayout = TLayout::Index4; break;
    case 8: FLayout = TLayout::Index8; break;
    case 16: FLayout = TLayout::Index16; break;
    case 32: FLayout = TLayout::Split4; return;
    default: FLayout = TLayout::Split3; return;
  }
  // The tables come from the canvas itself: a one-row bitmap of the same format
  // and palette holding every pixel value in turn.
  const int values = 1 << bpp;
  TBitmap probe;
  probe.SetPixelFormat(bitmap.PixelFormat());
  if (bitmap.Palette()) probe.SetPalette(CopyPalette(bitmap.Palette()));
  probe.SetSize(values, 1);
  uint8_t* row = probe.ScanLine(0);
  for (int v = 0; v < values; ++v) {
    switch (bpp) {
      case 1: row[v >> 3] = uint8_t((row[v >> 3] & ~(0x80 >> (v & 7))) | (v ? 0x80 >> (v & 7) : 0)); break;
      case 4: row[v >> 1] = uint8_t((row[v >> 1] & ((v & 1) ? 0xF0 : 0x0F)) | (v << ((v & 1) ? 0 : 4))); break;
      case 8: row[v] = uint8_t(v); break;
      default: row[2 * v] = uint8_t(v), row[2 * v + 1] = uint8_t(v >> 8);
    }
  }
  FRed.resize(size_t(values)), FGreen.resize(size_t(values)), FBlue.resize(size_t(values));
  probe.Canvas().ReadRowRGB(0, 0, values, FRed.data(), FGreen.data(), FBlue.data());
  FColours.resize(size_t(values));
  for (size_t v = 0; v < size_t(values); ++v) FColours[v] = RGBColor(FRed[v], FGreen[v], FBlue[v]);
  FGrey = FRed == FGreen && FRed == FBlue;
  FIdentityGrey = FGrey && bpp == 8;
  for (int v = 0; FIdentityGrey && v < values; ++v) FIdentityGrey = FRed[size_t(v)] == v;
}

namespace {
template <int Bits>
inline unsigned PixelValue(const uint8_t* Row, int64_t X) {
  if constexpr (Bits == 1) return (Row[X >> 3] >> (7 - (X & 7))) & 1;
  else if constexpr (Bits == 4) return (Row[X >> 1] >> ((X & 1) ? 0 : 4)) & 15;
  else if constexpr (Bits == 8) return Row[X];
  else return unsigned(Row[2 * X]) | (unsigned(Row[2 * X + 1]) << 8);
}

// The planes, the row and the tables never overlap.
template <int Bits>
void LookUpGrey(const uint8_t* __restrict Row, int64_t X, int64_t Count, const uint8_t* __restrict Table,
                uint8_t* __restrict R) {
  for (int64_t i = 0; i < Count; ++i) R[i] = Table[PixelValue<Bits>(Row, X + i)];
}

template <int Bits>
void LookUpColour(const uint8_t* __restrict Row, int64_t X, int64_t Count, const uint32_t* __restrict Table,
                  uint8_t* __restrict R, uint8_t* __restrict G, uint8_t* __restrict B) {
  for (int64_t i = 0; i < Count; ++i) {
    uint32_t c = Table[PixelValue<Bits>(Row, X + i)];
    R[i] = uint8_t(c), G[i] = uint8_t(c >> 8), B[i] = uint8_t(c >> 16);
  }
}
}  // namespace

template <int Bits>
void TPixelSource::LookUp(const uint8_t* Row, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const {
  if (FGrey) {
    LookUpGrey<Bits>(Row, X, Count, FRed.data(), R);
    std::memcpy(G, R, size_t(Count));
    std::memcpy(B, R, size_t(Count));
    return;
  }
  LookUpColour<Bits>(Row, X, Count, FColours.data(), R, G, B);
}

void TPixelSource::ReadRow(int Y, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const {
  if (Count <= 0) return;
  if (X < 0 || Count > FWidth - X) throw EInvalidGraphic(msg::ScanLineIndex);
  const uint8_t* row = FBitmap.ScanLine(Y);
  switch (FLayout) {
    case TLayout::Split3: SplitBgr24(row + 3 * int64_t(X), Count, R, G, B); break;
    case TLayout::Split4: SplitBgr32(row + 4 * int64_t(X), Count, R, G, B); break;
    case TLayout::Index1: LookUp<1>(row, X, Count, R, G, B); break;
    case TLayout::Index4: LookUp<4>(row, X, Count, R, G, B); break;
    case TLayout::Index8:
      if (FIdentityGrey) {
        std::memcpy(R, row + X, size_t(Count));
        std::memcpy(G, row + X, size_t(Count));
        std::memcpy(B, row + X, size_t(Count));
      } else {
        LookUp<8>(row, X, Count, R, G, B);
      }
      break;
    case TLayout::Index16: LookUp<16>(row, X, Count, R, G, B); break;
  }
}

void ecrittexte(const TPixelSource& Source, const std::string& BaseName, char Separator,
                const TChannelSuffixes& Suffixes) {
  TTextFile files[3] = {TTextFile(kTableBuffer), TTextFile(kTableBuffer), TTextFile(kTableBuffer)};
  OpenChannels(files, BaseName, Suffixes);
  const int cols = std::min(Source.Width(), kTableLimit);
  const int rows = std::min(Source.Height(), kTableLimit);
  uint8_t r[kTableLimit], g[kTableLimit], b[kTableLimit];
  for (int y = 0; y < rows; ++y) {
    Source.ReadRow(y, 0, cols, r, g, b);
    WriteTableLine(files[0], r, cols, Separator);
    WriteTableLine(files[1], g, cols, Separator);
    WriteTableLine(files[2], b, cols, Separator);
  }
  CloseChannels(files);
}

namespace {
constexpr TChannelSuffixes kImaSuffixes{"R.IMA", "V.IMA", "B.IMA"};
constexpr TChannelSuffixes kBsqSuffixes{"R.BSQ", "V.BSQ", "B.BSQ"};

void WriteImaHeaders(TTextFile (&Files)[3], int Width, int Height) {
  static const char kLetters[3] = {'R', 'V', 'B'};
  for (TTextFile& f : Files) {
    f.Write("Essai d'image");
    f.Write(std::string(66, ' '));
    f.Write("* lignes");
  }
  for (int i = 0; i < 3; ++i) {
    TTextFile& f = Files[i];
    f.WriteInt(Height, 5);
    f.Write(" * colonnes");
    f.WriteInt(Width, 5);
    f.Write(" *          *         * 1\x8Are ligne");
    f.WriteByte(static_cast<uint8_t>(kLetters[i]));
    f.Write(" * 1\x8Are colonne");
    f.Write(" *       *            *           *");
  }
  for (int k = 0; k < 319; ++k)
    for (TTextFile& f : Files) f.WriteByte(' ');
}

// Three writers at once pay when each file takes more than one buffer; with one
// thread the serial path of the export stays as it was.
bool BandsAtOnce(const TPixelSource& Source, size_t Header) {
  return WorkerThreads() > 1 && Header + uint64_t(Source.Width()) * uint64_t(Source.Height()) > kBandBuffer;
}

void WriteAndCloseBands(const TPixelSource& Source, TTextFile (&Files)[3]) {
  if (BandsAtOnce(Source, Files[0].Pending())) {
    std::unique_ptr<TBandWriter> writer;
    try {
      writer = std::make_unique<TBandWriter>(Files, Source);
    } catch (const std::system_error&) {}  // no thread to be had: the serial writer does it
    if (writer) {
      writer->Finish();
      return;
    }
  }
  WriteBands(Source, Files);
  CloseChannels(Files);
}
}  // namespace

void ecritima(const TPixelSource& Source, const std::string& BaseName) {
  TTextFile files[3] = {TTextFile(kBandBuffer), TTextFile(kBandBuffer), TTextFile(kBandBuffer)};
  OpenChannels(files, BaseName, kImaSuffixes);
  WriteImaHeaders(files, Source.Width(), Source.Height());
  WriteAndCloseBands(Source, files);
}

void ecritbsq(const TPixelSource& Source, const std::string& BaseName) {
  TTextFile files[3] = {TTextFile(kBandBuffer), TTextFile(kBandBuffer), TTextFile(kBandBuffer)};
  TTextFile description(256);
  OpenChannels(files, BaseName, kBsqSuffixes);
  description.Rewrite(BaseName + ".DES");
  WriteAndCloseBands(Source, files);
  WriteDescription(description, Source.Width(), Source.Height());
}

void WriteDescription(TTextFile& Description, int Width, int Height) {
  Description.Write("description : ");
  Description.WriteLn();
  Description.Write("nombre de colonnes :");
  Description.WriteInt(Width);
  Description.WriteLn();
  Description.Write("nombre de lignes : ");
  Description.WriteInt(Height);
  Description.WriteLn();
  Description.Close();
}

void SaveBitmapOutput(TImage& Image, const std::string& FileName) {
  if (TGraphic* graphic = Image.Picture().Graphic()) SaveBitmapOutput(*graphic, FileName);
}

namespace {
// The bitmap whose pixels an export writes: the picture itself, or the image an
// icon draws (made in Drawn). A metafile has no pixels, and its own bytes are no
// bitmap either: refused, as is an icon whose image cannot be drawn.
TBitmap& PixelsOf(TGraphic& Picture, std::unique_ptr<TBitmap>& Drawn) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(&Picture)) return *bitmap;
  auto* icon = dynamic_cast<TIcon*>(&Picture);
  Drawn = std::make_unique<TBitmap>();
  if (!icon || !icon->DrawnImage(*Drawn)) throw EInvalidOperation(msg::NoBitmapCanvas);
  return *Drawn;
}
}  // namespace

void SaveBitmapOutput(TGraphic& Picture, const std::string& FileName) {
  if (Picture.Empty()) return;
  std::unique_ptr<TBitmap> drawn;
  TBitmap* bitmap = &PixelsOf(Picture, drawn);
  // The plain bitmap save, also for readers whose own save writes another format
  // or nothing: the file carries a ".bmp" name.
  TOutputStream stream(FileName);
  try {
    bitmap->TBitmap::SaveToStream(stream);
    stream.Commit();
  } catch (EStreamError& e) {
    // The stream's writes do not know the file they go to.
    if (e.FileName.empty()) e.FileName = FileName;
    throw;
  }
}

// The first band output of an export, written while its picture loads: the files
// are made when the reader has set the picture's size and format, the rows split
// as the reader reports them, and the files named only once the load and the
// export have succeeded (until then they are temporaries, removed on failure).
class TStreamedBands {
public:
  TStreamedBands(const std::string& BaseName, bool Bsq) : FBaseName(BaseName), FBsq(Bsq) {}
  ~TStreamedBands() { FWriter.reset(); }

  // The reader's progress; on the reader's thread, never raising into it.
  void Heard(const TGraphic& Loading, TGraphic::TProgressStage Stage, int RowsDone) {
    if (Stage == TGraphic::TProgressStage::psStarting) {
      if (!FStarted) Start(Loading);
      return;
    }
    if (!FWriter || &Loading != FBitmap) return;
    FWriter->AddRows(Stage == TGraphic::TProgressStage::psEnding ? FBitmap->Height() : RowsDone, false);
  }

  // Whether the bands begun are those of Picture as it has loaded; if not they
  // are dropped, and the export writes them itself.
  bool Holds(const TGraphic& Picture) {
    const bool same = FStarted && &Picture == FBitmap && FBitmap->Width() == FWidth && FBitmap->Height() == FHeight &&
                      FBitmap->PixelFormat() == FFormat && PaletteOf(*FBitmap) == FPalette;
    if (!same) Drop();
    return same;
  }

  // Ends the output as the serial writer would: the remaining rows, the files
  // named red, green, blue, then the description.
  void Finish() {
    if (FOpenError) std::rethrow_exception(FOpenError);
    FWriter->Finish();
    if (FBsq) WriteDescription(FDescription, FWidth, FHeight);
  }

private:
  static std::vector<TColor> PaletteOf(const TBitmap& Bitmap) {
    std::vector<TColor> colours;
    if (const TPalette* p = Bitmap.Palette())
      for (const TPaletteEntry& e : p->Entries()) colours.push_back(RGBColor(e.peRed, e.peGreen, e.peBlue));
    return colours;
  }

  void Start(const TGraphic& Loading) {
    FStarted = true;
    FBitmap = dynamic_cast<const TBitmap*>(&Loading);
    if (!FBitmap || FBitmap->Empty()) {
      FBitmap = nullptr;
      return;
    }
    FWidth = FBitmap->Width();
    FHeight = FBitmap->Height();
    if (!FBsq && (FWidth > kImaMaxSize || FHeight > kImaMaxSize)) {
      FBitmap = nullptr;  // refused by the export, which writes no file
      return;
    }
    FFormat = FBitmap->PixelFormat();
    FPalette = PaletteOf(*FBitmap);
    try {
      FSource.emplace(*FBitmap);
      if (!BandsAtOnce(*FSource, FBsq ? 0 : 512)) {
        // One buffer a file: written after the load as usual.
        FBitmap = nullptr;
        return;
      }
      OpenChannels(FFiles, FBaseName, FBsq ? kBsqSuffixes : kImaSuffixes);
      if (FBsq) FDescription.Rewrite(FBaseName + ".DES");
      else WriteImaHeaders(FFiles, FWidth, FHeight);
      FWriter = std::make_unique<TBandWriter>(FFiles, *FSource);
    } catch (const std::system_error&) {
      // No thread to be had: the export writes the bands after the load.
      Drop();
      FBitmap = nullptr;
    } catch (...) {
      // Raised by Finish, where the serial export would have raised it.
      FOpenError = std::current_exception();
    }
  }

  void Drop() {
    FWriter.reset();
    for (TTextFile& f : FFiles) f.Abandon();
    FDescription.Abandon();
    FOpenError = nullptr;
  }

  const std::string FBaseName;
  const bool FBsq;
  bool FStarted = false;
  const TBitmap* FBitmap = nullptr;
  int FWidth = 0, FHeight = 0;
  TPixelFormat FFormat = TPixelFormat::pfDevice;
  std::vector<TColor> FPalette;
  std::optional<TPixelSource> FSource;
  TTextFile FFiles[3] = {TTextFile(kBandBuffer), TTextFile(kBandBuffer), TTextFile(kBandBuffer)};
  TTextFile FDescription{256};
  std::exception_ptr FOpenError;
  std::unique_ptr<TBandWriter> FWriter;  // last: it stops before the files go
};

namespace {
void Export(TGraphic& Picture, const std::string& BaseName, const TExportOutputs& Outputs, TStreamedBands* Streamed) {
  // Every refusal comes before any file is opened, so the files of an earlier
  // export stay as they were: a metafile has no pixels (an icon exports the image
  // the window draws of it), a picture without pixels in one direction has nothing
  // to export, an IMA header holds sizes of five digits and IMA bands one byte a
  // sample.
  if (!Outputs.ReadsPixels() && !Outputs.Bitmap) return;
  // A bitmap-only save of a picture with no data is refused as empty, whatever its kind.
  if (!Outputs.ReadsPixels() && Picture.Empty())
    throw EInvalidGraphic(FormatMessage(kEmptyPicture, Picture.Width(), Picture.Height()));
  std::unique_ptr<TBitmap> drawn;
  TBitmap* bitmap = &PixelsOf(Picture, drawn);
  const int width = bitmap->Width(), height = bitmap->Height();
  if (width <= 0 || height <= 0) throw EInvalidGraphic(FormatMessage(kEmptyPicture, width, height));
  if (Outputs.Ima && (width > kImaMaxSize || height > kImaMaxSize))
    throw EInvalidGraphic(FormatMessage(kTooLargeForIma, width, height));
  if (Outputs.Ima && Outputs.Depth == 16) throw EInvalidOperation(kNoDeepIma);
  std::optional<TPixelSource> source;
  std::optional<TDeepSource> deep;
  if (Outputs.ReadsPixels()) {
    if (Outputs.Depth == 16) deep.emplace(*bitmap, Picture.DeepSamples());
    else source.emplace(*bitmap);
  }
  // Bands begun while loading are 8-bit ones.
  const bool streamed = !deep && Streamed && Streamed->Holds(Picture);
  if (Outputs.Bsq) {
    if (deep) ecritbsq16(*deep, BaseName);
    else if (streamed) Streamed->Finish();
    else ecritbsq(*source, BaseName);
    if (Outputs.Envi)
      ecritenvi(BaseName, width, height, deep ? deep->EnviDataType() : kEnviByte, Picture.MapPlacement());
  }
  if (Outputs.Ima) {
    if (streamed && !Outputs.Bsq) Streamed->Finish();
    else ecritima(*source, BaseName);
  }
  if (Outputs.Csv) {
    if (deep) ecrittexte16(*deep, BaseName, ',', CsvSuffixes);
    else ecrittexte(*source, BaseName, ',', CsvSuffixes);
  }
  if (Outputs.Tab) {
    if (deep) ecrittexte16(*deep, BaseName, '\t', TabSuffixes);
    else ecrittexte(*source, BaseName, '\t', TabSuffixes);
  }
  if (Outputs.Bitmap) SaveBitmapOutput(*bitmap, BaseName + ".bmp");
}
}  // namespace

void ExportOutputs(TGraphic& Picture, const std::string& BaseName, const TExportOutputs& Outputs) {
  Export(Picture, BaseName, Outputs, nullptr);
}

void ExportOutputs(TImage& Image, const std::string& BaseName, const TExportOutputs& Outputs) {
  // The white bitmap of an empty control.
  if (Outputs.ReadsPixels() && !Image.Picture().Graphic()) Image.Canvas();
  if (TGraphic* picture = Image.Picture().Graphic()) ExportOutputs(*picture, BaseName, Outputs);
}

void ExportPicture(TImage& Image, const std::string& FileName, int FilterIndex) {
  ExportOutputs(Image, sansextension(FileName), ChooseOutputs(FileName, FilterIndex));
}

std::unique_ptr<TGraphic> ExportPictureFile(const std::string& FileName, const std::string& BaseName,
                                            const TExportOutputs& Outputs) {
  // Depth 16 writes from the samples kept, once the load is done.
  if (WorkerThreads() <= 1 || !(Outputs.Bsq || Outputs.Ima) || Outputs.Depth == 16) {
    std::unique_ptr<TGraphic> picture = LoadPictureFile(FileName, nullptr, Outputs.KeepsSamples());
    ExportOutputs(*picture, BaseName, Outputs);
    return picture;
  }
  TStreamedBands streamed(BaseName, Outputs.Bsq);
  std::unique_ptr<TGraphic> picture =
      LoadPictureFileWatched(FileName, [&](const TGraphic& Loading, TGraphic::TProgressStage Stage, int RowsDone, int) {
        streamed.Heard(Loading, Stage, RowsDone);
      });
  Export(*picture, BaseName, Outputs, &streamed);
  return picture;
}
