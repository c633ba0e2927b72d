/*
 * Turns a picture file into a graphic and keeps a picture control in step with the picture it
 * shows. The file name selects the graphic class and the load fills it; a JPEG is then decoded
 * into a bitmap that replaces it. Handing the result to the control's picture leads, through its
 * change event, to the control's own handler.
 */
#include "platform/image.h"

#include "platform/exceptions.h"
#include "platform/jpeg.h"

TImage::TImage() {
  // The handler keeps this control's address, so a control must stay where it was built; copying
  // is deleted in the header.
  FPicture.OnChange = [this] { PictureChanged(); };
}

void TImage::PictureChanged() {
  // A picture with a zero side, such as a metafile of 0 x 0, leaves the control's size alone. The
  // size is set before OnChange runs, so its handler sees the new one.
  if (AutoSize && FPicture.Width() > 0 && FPicture.Height() > 0) {
    Width = FPicture.Width();
    Height = FPicture.Height();
  }
  if (OnChange) OnChange();
}

TCanvas& TImage::Canvas() {
  TGraphic* g = FPicture.Graphic();
  if (!g) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(Width, Height);
    FPicture.SetGraphic(std::move(bitmap));
    // Asked for again because the move emptied the local pointer.
    g = FPicture.Graphic();
  }
  auto* bitmap = dynamic_cast<TBitmap*>(g);
  if (!bitmap) throw EInvalidOperation(msg::NoBitmapCanvas);
  return bitmap->Canvas();
}

std::unique_ptr<TGraphic> LoadPictureFileWatched(const std::string& FileName, const TLoadWatch& Watch,
                                                 bool KeepSamples) {
  std::unique_ptr<TGraphic> graphic = NewGraphicForFile(FileName);
  graphic->SetKeepSamples(KeepSamples);
  const TGraphic* loading = graphic.get();
  if (Watch)
    graphic->OnProgress = [&Watch, loading](auto Stage, int Done, int Rows) { Watch(*loading, Stage, Done, Rows); };
  graphic->LoadFromFile(FileName);
  // The graphic kept must not call back into a load that has ended.
  graphic->OnProgress = nullptr;
  // A JPEG's samples are never deeper than its picture: the copy below loses nothing.
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic.get())) {
    // Decoded here, so a JPEG whose data fails leaves the previous picture; the
    // rows go straight into the bitmap kept, told as they are done.
    auto bitmap = std::make_unique<TBitmap>();
    const TGraphic* decoded = bitmap.get();
    if (Watch)
      bitmap->OnProgress = [&Watch, decoded](auto Stage, int Done, int Rows) { Watch(*decoded, Stage, Done, Rows); };
    jpeg->DecodeInto(*bitmap);
    bitmap->OnProgress = nullptr;
    // Frees the JPEG and its compressed bytes; the bitmap keeps the address Watch was given.
    graphic = std::move(bitmap);
  }
  return graphic;
}

std::unique_ptr<TGraphic> LoadPictureFile(const std::string& FileName, const TGraphic::TProgressEvent& Report,
                                          bool KeepSamples) {
  // An empty Report must go on as an empty Watch: wrapped in the lambda below it would test as
  // set, and calling it would throw std::bad_function_call.
  if (!Report) return LoadPictureFileWatched(FileName, nullptr, KeepSamples);
  return LoadPictureFileWatched(
      FileName,
      [&Report](const TGraphic&, TGraphic::TProgressStage Stage, int Done, int Rows) { Report(Stage, Done, Rows); },
      KeepSamples);
}

void LoadImageFile(TImage& Image, const std::string& FileName) {
  // The load finishes before SetGraphic is entered, so an exception never reaches the control's
  // picture.
  Image.Picture().SetGraphic(LoadPictureFile(FileName));
}

const char* PixelFormatName(TPixelFormat Format) {
  switch (Format) {
    case TPixelFormat::pfDevice: return "device";
    case TPixelFormat::pf1bit: return "1bit";
    case TPixelFormat::pf4bit: return "4bit";
    case TPixelFormat::pf8bit: return "8bit";
    case TPixelFormat::pf15bit: return "15bit";
    case TPixelFormat::pf16bit: return "16bit";
    case TPixelFormat::pf24bit: return "24bit";
    case TPixelFormat::pf32bit: return "32bit";
    case TPixelFormat::pfCustom: return "custom";
  }
  // Reached by a value that matches no case, such as a number cast to the enum.
  return "?";
}
