/*
 * Maps file extensions to graphic classes through one process-wide list and builds on it the
 * loading of pictures. A file name gives an extension, the list gives its class, and a new object
 * of that class reads the file. TPicture then takes ownership of the object and passes its change
 * events on. The list has to be filled before the first load, or the lookup finds no class and
 * throws.
 */
#include "platform/picture.h"

#include <algorithm>
#include <cctype>

#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/jpeg.h"
#include "platform/metafile.h"

static std::string LowerAscii(std::string s) {
  // The cast matters for bytes above 127: tolower on a negative char is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void TFileFormatsList::Add(const std::string& Ext, const std::string& Desc, const TGraphicClass& Class) {
  // The row keeps the address of Class, so the class object must outlive the row.
  FRows.push_back({LowerAscii(Ext), Desc, &Class});
}

void TFileFormatsList::Remove(const TGraphicClass& Class) {
  std::erase_if(FRows, [&](const TFileFormat& f) { return f.GraphicClass->InheritsFrom(Class); });
}

const TGraphicClass* TFileFormatsList::FindExt(const std::string& Ext) const {
  std::string e = LowerAscii(Ext);
  // Searching backwards lets a later registration of the same extension override an earlier one.
  for (auto it = FRows.rbegin(); it != FRows.rend(); ++it)
    if (it->Extension == e) return it->GraphicClass;
  return nullptr;
}

std::string TFileFormatsList::BuildFilterString(const TGraphicClass& Class) const {
  std::string entries, all;
  int count = 0;
  for (auto it = FRows.rbegin(); it != FRows.rend(); ++it) {
    if (!it->GraphicClass->InheritsFrom(Class)) continue;
    std::string pattern = "*." + it->Extension;
    if (count++) entries += "|", all += ";";
    entries += it->Description + " (" + pattern + ")|" + pattern;
    all += pattern;
  }
  // With "ico" then "bmp" registered: "Tout (*.bmp;*.ico)|*.bmp;*.ico|Bitmaps (*.bmp)|*.bmp|Icônes
  // (*.ico)|*.ico".
  if (count > 1) return "Tout (" + all + ")|" + all + "|" + entries;
  return entries;
}

TFileFormatsList& GetFileFormats() {
  static TFileFormatsList list;
  return list;
}

void RegisterFileFormat(const std::string& Ext, const std::string& Desc, const TGraphicClass& Class) {
  GetFileFormats().Add(Ext, Desc, Class);
}

void UnregisterGraphicClass(const TGraphicClass& Class) { GetFileFormats().Remove(Class); }

std::string ExtractGraphicExtension(const std::string& FileName) {
  auto slash = FileName.find_last_of('/');
  // The directory goes first, so that a dot in it is not taken for an extension: "a.b/c" gives an
  // empty string.
  std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::unique_ptr<TGraphic> NewGraphicForFile(const std::string& FileName) {
  std::string ext = ExtractGraphicExtension(FileName);
  const TGraphicClass* cls = GetFileFormats().FindExt(ext);
  if (!cls) throw EInvalidGraphic(FormatMessage(msg::UnknownExtension, ext));
  return cls->Create();
}

std::unique_ptr<TGraphic> LoadGraphicFromFile(const std::string& FileName, const TGraphic::TProgressEvent& Report,
                                              bool KeepSamples) {
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile(FileName);
  // Both settings must precede the load, since the reader uses them while it runs.
  graphic->OnProgress = Report;
  graphic->SetKeepSamples(KeepSamples);
  graphic->LoadFromFile(FileName);
  // The graphic kept must not call back into a load that has ended.
  graphic->OnProgress = nullptr;
  return graphic;
}

void TPicture::SetGraphic(std::unique_ptr<TGraphic> Graphic) {
  FGraphic = std::move(Graphic);
  // The handler captures this, which stays valid because a TPicture can be neither copied nor
  // moved.
  if (FGraphic) FGraphic->OnChange = [this] { Changed(); };
  Changed();
}

TBitmap& TPicture::Bitmap() {
  auto* bitmap = dynamic_cast<TBitmap*>(FGraphic.get());
  if (!bitmap) {
    // This discards the previous graphic and fires OnChange, even though the caller only asked for
    // access.
    SetGraphic(std::make_unique<TBitmap>());
    bitmap = static_cast<TBitmap*>(FGraphic.get());
  }
  return *bitmap;
}

void TPicture::LoadFromFile(const std::string& FileName) { SetGraphic(LoadGraphicFromFile(FileName)); }

void TPicture::SaveToFile(const std::string& FileName) {
  if (FGraphic) FGraphic->SaveToFile(FileName);
}

static bool gGraphicsInitialized = false;

void GraphicsInitialization() {
  // A second call would append the rows again and show them twice in the filter string.
  if (gGraphicsInitialized) return;
  gGraphicsInitialized = true;
  TFileFormatsList& list = GetFileFormats();
  list.Add("wmf", "MétaFichiers", TMetafile::StaticClass());
  list.Add("emf", "MétaFichiers évolués", TMetafile::StaticClass());
  list.Add("ico", "Icônes", TIcon::StaticClass());
  list.Add("bmp", "Bitmaps", TBitmap::StaticClass());
  JPEGInitialization();
}

void GraphicsFinalization() {
  if (!gGraphicsInitialized) return;
  gGraphicsInitialized = false;
  // Rows added through RegisterFileFormat go too.
  GetFileFormats().Clear();
}
