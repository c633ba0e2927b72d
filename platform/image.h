#pragma once
// The picture control: holds the current picture, sizes itself to it, and gives
// the canvas the exporters read pixels through.
#include <functional>
#include <memory>
#include <string>

#include "platform/picture.h"

class TImage {
public:
  TImage();
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  int Left = 16;
  int Top = 16;
  int Width = 385;
  int Height = 313;
  bool AutoSize = true;

  TPicture& Picture() { return FPicture; }
  const TPicture& Picture() const { return FPicture; }

  // An empty control first gets a white TBitmap of its own size; a graphic that is
  // not a bitmap raises EInvalidOperation.
  TCanvas& Canvas();

  // Called after the picture changed (for repainting).
  std::function<void()> OnChange;

private:
  void PictureChanged();
  TPicture FPicture;
};

// Loads a picture the way the main window does: by extension through the format
// list, a JPEG decoded into a plain bitmap, so that its data has been read in full
// when this returns. Raises what the load raises.
// Report, when given, hears the reader's progress (TGraphic::OnProgress);
// KeepSamples keeps the file's deep samples beside the picture (DeepSamples()).
std::unique_ptr<TGraphic> LoadPictureFile(const std::string& FileName, const TGraphic::TProgressEvent& Report = nullptr,
                                          bool KeepSamples = false);

// The same load for a caller that reads the rows while they load: Watch hears the
// progress with the graphic it counts, the one that will be returned (for a JPEG,
// the bitmap its rows are decoded into).
using TLoadWatch = std::function<void(const TGraphic& Loading, TGraphic::TProgressStage Stage, int RowsDone, int Rows)>;
std::unique_ptr<TGraphic> LoadPictureFileWatched(const std::string& FileName, const TLoadWatch& Watch,
                                                 bool KeepSamples = false);

// LoadPictureFile into the control; on failure the previous picture stays and the
// exception goes on.
void LoadImageFile(TImage& Image, const std::string& FileName);

// Short name of a pixel format, for listings ("1bit", "24bit", "device", ...).
const char* PixelFormatName(TPixelFormat Format);
