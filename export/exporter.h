#pragma once
// The "&Autre format" command without its dialog: from the chosen name and filter
// index, writes the CSV, TAB, IMA, BSQ and bitmap outputs of the picture in Image.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image.h"

// The save dialog's filter, exactly.
extern const char* const SaveDialogFilter;

// FilterIndex is the dialog's 1-based choice; 0 means none applies.
void ExportPicture(TImage& Image, const std::string& FileName, int FilterIndex);

// Every ASCII letter a to z in capitals; other bytes (accented letters) unchanged.
std::string majuscule(const std::string& Text);
// The path without its last extension. The dot is looked for in the file-name
// part only; a dot at the very start of the path is never taken.
std::string sansextension(const std::string& Path);
// From the last "." of the file-name part to the end, the dot included; empty
// when the file-name part has no dot.
std::string ExportExtension(const std::string& FileName);

// The outputs one command writes, in the order they are written.
struct TExportOutputs {
  bool Bsq = false;
  bool Ima = false;
  bool Csv = false;
  bool Tab = false;
  bool Bitmap = false;
  // 16: BSQ, CSV and TAB hold the file's own values (deepwriters.h); IMA cannot.
  int Depth = 8;
  // An ENVI header beside each BSQ band (envi.h).
  bool Envi = false;
  bool ReadsPixels() const { return Bsq || Ima || Csv || Tab; }
  // Whether the outputs want the file's own samples kept by the load.
  bool KeepsSamples() const { return Depth == 16 && (Bsq || Csv || Tab); }
  bool operator==(const TExportOutputs&) const = default;
};

// The outputs chosen by the typed extension and the filter index: BSQ or else IMA,
// then CSV, TAB and the bitmap, each on its own rule.
TExportOutputs ChooseOutputs(const std::string& FileName, int FilterIndex);

// Refusals of ExportOutputs: EInvalidGraphic with the picture's width and height.
extern const char* const kEmptyPicture;    // "Image vide (%d x %d)": width or height 0
extern const char* const kTooLargeForIma;  // "Image trop grande pour un fichier IMA (%d x %d)"
inline constexpr int kImaMaxSize = 99999;  // the IMA header's five-digit size fields

// Writes the chosen outputs of Picture under BaseName followed by each output's
// suffix. These fail before any file is opened: pixel writers on a metafile (or an
// icon whose image cannot be drawn: an icon exports the image the window draws of
// its first entry, over white), a picture of width or height 0, and, when IMA is
// chosen, one wider or higher than an IMA header can say, or a depth of 16. Each
// file takes its name once it is complete (export/outputfile.h); the first
// failure stops the export, and the files completed before it stay. At depth 16
// the samples Picture kept are written, else its 8-bit ones widened; the bitmap
// output is the 8-bit picture at any depth.
void ExportOutputs(TGraphic& Picture, const std::string& BaseName, const TExportOutputs& Outputs);
// The same for the control's picture; an empty control exports its own white
// bitmap of the control's size.
void ExportOutputs(TImage& Image, const std::string& BaseName, const TExportOutputs& Outputs);

// Loads the picture file as the window does and exports it. With more than one
// worker thread, the first band output (BSQ, else IMA) is written while the
// reader reports its finished rows, and its files take their names only once the
// load and the export have succeeded: a load that fails leaves what loading
// first and exporting after leaves, no file of the export. At depth 16 the load
// keeps the file's samples and the export follows it. Returns the picture, for
// what the caller tells of it.
std::unique_ptr<TGraphic> ExportPictureFile(const std::string& FileName, const std::string& BaseName,
                                            const TExportOutputs& Outputs);

// The samples every writer reads: the bitmap's own size and pixels.
class TPixelSource {
public:
  explicit TPixelSource(const TBitmap& Bitmap);
  // The control's picture, the control's white bitmap when it has none.
  // EInvalidOperation "Ne peut modifier une image que si elle contient un bitmap"
  // for a picture that is not a bitmap.
  explicit TPixelSource(TImage& Image);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Count samples of row Y from column X, split into channels.
  void ReadRow(int Y, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const;

private:
  enum class TLayout { Split3, Split4, Index1, Index4, Index8, Index16 };
  template <int Bits>
  void LookUp(const uint8_t* Row, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const;

  const TBitmap& FBitmap;
  int FWidth;
  int FHeight;
  TLayout FLayout;
  // Colours of every pixel value of a palette or 16-bit picture, as the canvas
  // reports them: one lookup per sample.
  std::vector<uint8_t> FRed, FGreen, FBlue;
  std::vector<uint32_t> FColours;  // the three packed as a colour
  bool FGrey = false;              // the three tables are equal
  bool FIdentityGrey = false;      // and value v is grey v
};

// Suffixes of the red, green and blue files.
struct TChannelSuffixes {
  const char* Red;
  const char* Green;
  const char* Blue;
};
inline constexpr TChannelSuffixes CsvSuffixes{"R.CSV", "V.CSV", "B.CSV"};
inline constexpr TChannelSuffixes TabSuffixes{"R.TAB", "V.TAB", "B.TAB"};

// The top-left 150 x 150 samples as three tables of decimal values.
void ecrittexte(const TPixelSource& Source, const std::string& BaseName, char Separator,
                const TChannelSuffixes& Suffixes);
// Three files of a 512-byte header and one byte per sample.
void ecritima(const TPixelSource& Source, const std::string& BaseName);
// Three band files of one byte per sample, then the ".DES" description.
void ecritbsq(const TPixelSource& Source, const std::string& BaseName);
// The ".DES" text of a Width x Height picture into the open Description, closed then.
class TTextFile;
void WriteDescription(TTextFile& Description, int Width, int Height);
// The bitmap output: a Windows bitmap of a bitmap picture's pixels in its own
// pixel format, or of the image an icon draws (24 bits); nothing for an empty
// picture. A metafile is refused with "Ne peut modifier une image que si elle
// contient un bitmap".
void SaveBitmapOutput(TGraphic& Picture, const std::string& FileName);
void SaveBitmapOutput(TImage& Image, const std::string& FileName);
