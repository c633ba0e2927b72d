#pragma once
// Graphics: the abstract TGraphic with its class descriptors (graphics.cpp), the
// device-independent TBitmap with its palette and canvas (bitmap.cpp, its files in
// bmp.cpp; its memory in pixelmemory, its row conversions in pixelrows).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/deepsamples.h"
#include "platform/gdi.h"
#include "platform/streams.h"

class TGraphic;

// A class reference: lets the format list create a graphic of a row's class and
// test whether one class derives from another.
struct TGraphicClass {
  const char* ClassName;
  const TGraphicClass* Parent;
  std::unique_ptr<TGraphic> (*Factory)();  // null for abstract classes

  bool InheritsFrom(const TGraphicClass& Other) const;
  std::unique_ptr<TGraphic> Create() const;
};

// Declares the class descriptor of a graphic class; pair with CORVANE_GRAPHIC_CLASS.
#define CORVANE_DECLARE_GRAPHIC(Name)        \
public:                                      \
  static const TGraphicClass& StaticClass(); \
  const TGraphicClass& ClassType() const override { return StaticClass(); }

#define CORVANE_GRAPHIC_CLASS(Name, ParentName)                                                             \
  const TGraphicClass& Name::StaticClass() {                                                                \
    static const TGraphicClass cls{#Name, &ParentName::StaticClass(),                                       \
                                   []() -> std::unique_ptr<TGraphic> { return std::make_unique<Name>(); }}; \
    return cls;                                                                                             \
  }

class TGraphic {
public:
  TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;
  virtual ~TGraphic() = default;

  static const TGraphicClass& StaticClass();
  virtual const TGraphicClass& ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType().ClassName; }
  bool InheritsFrom(const TGraphicClass& Class) const { return ClassType().InheritsFrom(Class); }

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const = 0;

  // Opens the file read-only (EFOpenError) and calls LoadFromStream.
  virtual void LoadFromFile(const std::string& FileName);
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) = 0;
  // Creates the file (EFCreateError) and calls SaveToStream.
  virtual void SaveToFile(const std::string& FileName);

  // Copies Source into this graphic; EConvertError when the kinds do not fit.
  virtual void Assign(const TGraphic& Source);
  // Lets a source graphic copy itself into Dest (a JPEG into a bitmap, say).
  // Returns false when it cannot.
  virtual bool AssignTo(TGraphic& Dest) const;

  std::function<void()> OnChange;

  // How far a load has come. Rows 0 to RowsDone - 1 hold their final pixels: a
  // reader reports them as they complete, so a caller may read them (to export or
  // show them) while the rest loads. psStarting comes once the picture's size and
  // format are set, psEnding when the load has succeeded. RowsDone never goes
  // down; the callback may run on any thread of the load, never twice at once.
  enum class TProgressStage { psStarting, psRunning, psEnding };
  using TProgressEvent = std::function<void(TProgressStage Stage, int RowsDone, int Rows)>;
  TProgressEvent OnProgress;

  // What the file stores per sample, as its reader tells it: bits per sample (0
  // when the reader does not say) and whether the samples are signed integers.
  // Deep: the picture narrows them (more than 8 bits, or signed) and they are
  // samples, not palette indices, so a load that keeps samples keeps them.
  struct TFileSamples {
    int Bits = 0;
    bool Signed = false;
    bool Deep = false;
  };
  const TFileSamples& FileSamples() const { return FFileSamples; }

  // Asks the loads that follow to keep the file's own samples beside the picture
  // when they are deep. Off by default, so the window and the 8-bit exports
  // spend no memory on them.
  void SetKeepSamples(bool Keep) { FKeepSamples = Keep; }
  // The samples the last load kept; null when it was not asked to or they were
  // not deep.
  const TDeepSamples* DeepSamples() const { return FDeepSamples.get(); }
  // Where the file puts the picture on the map; Known is false when it does not say.
  const TMapPlacement& MapPlacement() const { return FMapPlacement; }

protected:
  void Changed() {
    if (OnChange) OnChange();
  }
  void Progress(TProgressStage Stage, int RowsDone) {
    if (OnProgress) OnProgress(Stage, RowsDone, Height());
  }
  // For a reader whose samples are deep, once the picture's size is set: records
  // them in FFileSamples and gives the planes to fill (Channels 1 or 3, the size
  // of the picture) when the load keeps samples, else null. Maximum as in
  // TDeepSamples.
  TDeepSamples* KeepDeepSamples(int Channels, int Bits, bool Signed, uint32_t Maximum = 0);
  // Forgets what an earlier load said beyond its pixels.
  void DropFileSamples();

  TFileSamples FFileSamples;
  TMapPlacement FMapPlacement;

private:
  bool FKeepSamples = false;
  std::unique_ptr<TDeepSamples> FDeepSamples;
};

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

class TBitmap;

// Drawing surface of a bitmap; here: reading and writing pixels.
class TCanvas {
public:
  explicit TCanvas(TBitmap& Bitmap) : FBitmap(Bitmap) {}
  // The colour of a pixel, palette resolved; CLR_INVALID outside the bitmap.
  TColor Pixel(int X, int Y) const;
  void SetPixel(int X, int Y, TColor Color);
  // Count pixels of row Y from column X, split into red, green and blue bytes.
  void ReadRowRGB(int Y, int X, int Count, uint8_t* R, uint8_t* G, uint8_t* B) const;
  TBitmap& Bitmap() const { return FBitmap; }
  // Bits per pixel of the device behind the canvas (the screen).
  int DeviceBitsPerPixel() const { return ScreenBitsPerPixel; }

private:
  TBitmap& FBitmap;
};

// The largest picture a bitmap may hold, in pixels: CORVANE_MAX_PIXELS, else 2^30.
int64_t MaxBitmapPixels();
// Raises EInvalidGraphic "Image trop grande (W x H)" when W x H is above the cap.
void CheckBitmapSize(int64_t Width, int64_t Height);

// Under the cap, a picture of up to 2^24 pixels (4096 x 4096) loads from a file too
// short for it, the pixels no data reaches left as its reader leaves them; a larger
// one must come from a file that can hold its data, or a few bytes could claim a
// gigabyte. Readers refuse it, before allocating, when FileCannotHold says so.
constexpr int64_t kShortFilePixels = int64_t(1) << 24;

// The most units (pixels, samples or bytes) Bytes bytes of data can give when a
// packet of PacketBytes bytes gives at most PacketUnits; a part packet counts whole.
constexpr int64_t MostUnpacked(int64_t Bytes, int64_t PacketBytes, int64_t PacketUnits) {
  if (Bytes <= 0 || PacketBytes <= 0 || PacketUnits <= 0) return 0;
  const int64_t packets = Bytes / PacketBytes + (Bytes % PacketBytes != 0);
  return packets > INT64_MAX / PacketUnits ? INT64_MAX : packets * PacketUnits;
}

// True for a picture of more than kShortFilePixels pixels whose data needs Needed
// units when the file can give at most Most.
constexpr bool FileCannotHold(int64_t Pixels, int64_t Needed, int64_t Most) {
  return Pixels > kShortFilePixels && Most < Needed;
}

class TBitmap : public TGraphic {
  CORVANE_DECLARE_GRAPHIC(TBitmap)
public:
  TBitmap();
  ~TBitmap() override;

  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  bool Empty() const override { return FWidth == 0 || FHeight == 0; }
  // New area is white; the overlap keeps its pixels. Raises for negative sizes
  // and for pictures above the cap.
  void SetWidth(int Value);
  void SetHeight(int Value);
  void SetSize(int NewWidth, int NewHeight);

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Changing the format of a picture with pixels converts them.
  void SetPixelFormat(TPixelFormat Value);
  // 1, 4, 8, 16 (15- and 16-bit), 24 (24-bit, device, custom) or 32.
  int BitsPerPixel() const;
  static int BitsPerPixelOf(TPixelFormat Format);
  // Bytes of one scan line: rows are padded to 4 bytes.
  int64_t RowBytes() const { return FRowBytes; }
  static int64_t RowBytesFor(int Width, TPixelFormat Format);

  // Row 0 is the top row. EInvalidGraphic "Indice ligne hors limites" for a bad row.
  uint8_t* ScanLine(int Row);
  const uint8_t* ScanLine(int Row) const;

  // The bitmap owns its palette and keeps it when resized.
  const TPalette* Palette() const { return FPalette.get(); }
  void SetPalette(HPALETTE Palette);

  // Drops pixels, palette and what the file said beyond them (samples kept, map
  // placement); the format becomes the device-dependent one.
  void ReleaseImage();

  TCanvas& Canvas() { return FCanvas; }
  const TCanvas& Canvas() const { return FCanvas; }

  // Windows bitmap files (BMP, DIB, RLE); EInvalidGraphic "Image bitmap incorrecte".
  void LoadFromStream(TStream& Stream) override;
  // A Windows bitmap file in the bitmap's own pixel format.
  void SaveToStream(TStream& Stream) override;
  void Assign(const TGraphic& Source) override;

  // The colour of a pixel, palette resolved; CLR_INVALID outside the bitmap.
  TColor PixelColor(int X, int Y) const;

protected:
  // Sets size and format at once without keeping old pixels; FillWhite false
  // leaves the pixel bytes for the caller to fill completely.
  void NewImage(int NewWidth, int NewHeight, TPixelFormat Format, bool FillWhite);
  // The byte that paints a row white in the present format and palette: for readers
  // that leave NewImage's rows to themselves and fill what their data does not.
  uint8_t WhiteByte() const { return WhiteIndexByte(); }

private:
  friend class TCanvas;
  friend class TJPEGImage;  // decodes every row into a new image, unpainted
  void Reallocate(int NewWidth, int NewHeight, TPixelFormat Format, bool Keep, bool FillWhite);
  void FillRowsWhite(int FromRow);
  uint8_t WhiteIndexByte() const;
  // The colours of the palette indices, for reading whole rows; rebuilt whenever
  // the palette or the pixel format changes.
  void BuildColorTable();

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::pfDevice;
  int64_t FRowBytes = 0;
  uint8_t* FBits = nullptr;
  int64_t FCapacity = 0;  // bytes allocated at FBits
  HPALETTE FPalette;
  TColor FColorTable[256] = {};
  TCanvas FCanvas;
};
