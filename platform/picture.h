#pragma once
// The picture container and the file-format list it loads through.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics.h"

struct TFileFormat {
  std::string Extension;  // lower case, without the dot
  std::string Description;
  const TGraphicClass* GraphicClass;
};

class TFileFormatsList {
public:
  // Appends a row; the extension is stored in lower case.
  void Add(const std::string& Ext, const std::string& Desc, const TGraphicClass& Class);
  // Drops every row whose class is Class or derives from it.
  void Remove(const TGraphicClass& Class);
  // The class for an extension (any case, without the dot), last row first; null if none.
  const TGraphicClass* FindExt(const std::string& Ext) const;
  // "desc (*.ext)|*.ext|..." over the rows whose class derives from Class, last row
  // first, with a leading "Tout" entry when more than one row qualifies.
  std::string BuildFilterString(const TGraphicClass& Class) const;
  const std::vector<TFileFormat>& Rows() const { return FRows; }
  void Clear() { FRows.clear(); }

private:
  std::vector<TFileFormat> FRows;
};

// The process-wide list (empty until GraphicsInitialization runs).
TFileFormatsList& GetFileFormats();

// Adds a row to the process-wide list; drops every row whose class is Class or
// derives from it.
void RegisterFileFormat(const std::string& Ext, const std::string& Desc, const TGraphicClass& Class);
void UnregisterGraphicClass(const TGraphicClass& Class);

// The extension of a file name as typed, without its dot: the text after the last
// "." of the name part (after the last "/"); empty when there is none.
std::string ExtractGraphicExtension(const std::string& FileName);

// A new, empty graphic of the class the file name's extension selects;
// EInvalidGraphic "Extension de fichier graphique inconnue (.%s)" when none does.
std::unique_ptr<TGraphic> NewGraphicForFile(const std::string& FileName);

// Loads a file into a new graphic of the class its extension selects (item 1 of the
// picture services, without replacing anything). EInvalidGraphic for an unknown
// extension, EFOpenError for a file that cannot be opened, or the reader's error.
// Report, when given, is the graphic's OnProgress while its reader runs;
// KeepSamples asks the reader to keep the file's deep samples (TGraphic::SetKeepSamples).
std::unique_ptr<TGraphic> LoadGraphicFromFile(const std::string& FileName,
                                              const TGraphic::TProgressEvent& Report = nullptr,
                                              bool KeepSamples = false);

class TPicture {
public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  TGraphic* Graphic() const { return FGraphic.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> Graphic);
  // The graphic as a bitmap; a graphic that is not one is first replaced by an
  // empty TBitmap.
  TBitmap& Bitmap();
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }

  // The new graphic replaces the old one only when it has loaded.
  void LoadFromFile(const std::string& FileName);
  // Nothing when empty; else creates the file (EFCreateError) and lets the graphic
  // save itself.
  void SaveToFile(const std::string& FileName);

  std::function<void()> OnChange;

private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::unique_ptr<TGraphic> FGraphic;
};

// Module start-up, in this order: the graphics module (bitmap, icon, metafile rows),
// the JPEG module, then the image-format module (imaging/imageformats.h).
void GraphicsInitialization();
void GraphicsFinalization();
