/*
 * Ties the image readers to the platform's picture support by registering each file extension with
 * a description and the class that handles it. One table drives registration, and a separate list,
 * holding each reader class once, drives removal and is also handed out to callers. A shared flag
 * pairs the two operations, so repeating either has no further effect. The startup and shutdown
 * functions wrap them around the platform's own graphics setup and teardown.
 */
#include "imaging/imageformats.h"

#include "imaging/readers/autodesk.h"
#include "imaging/readers/cut.h"
#include "imaging/readers/gif.h"
#include "imaging/readers/jpeg2000.h"
#include "imaging/readers/pcd.h"
#include "imaging/readers/pcx.h"
#include "imaging/readers/png.h"
#include "imaging/readers/ppm.h"
#include "imaging/readers/psd.h"
#include "imaging/readers/rla.h"
#include "imaging/readers/sgi.h"
#include "imaging/readers/targa.h"
#include "imaging/readers/tiff.h"
#include "imaging/readers/webp.h"
#include "platform/picture.h"

namespace {
// True from the start of registration until finalization begins. It has no lock, so startup and
// shutdown must not overlap on different threads.
bool gRegistered = false;
}

void ImageFormatsInitialization() {
  if (gRegistered) return;
  // Set before the rows go in, so if a registration throws, finalization still unregisters the
  // reader classes, while another initialization call returns at once.
  gRegistered = true;
  // Rows live only for this call, but the text pointers refer to string literals, which last for
  // the whole program.
  struct Row {
    const char* ext;
    const char* desc;
    const TGraphicClass& cls;
  };
  const Row rows[] = {
      // The newer formats come first, right after the JPEG rows, so the open dialog
      // (last row first) keeps its older order around them.
      {"webp", "WebP images", TWebPGraphic::StaticClass()},
      {"pnm", "Portable any map images", TPPMGraphic::StaticClass()},
      {"png", "Portable Network Graphics", TPNGGraphic::StaticClass()},
      {"jp2", "JPEG 2000 images", TJPEG2000Graphic::StaticClass()},
      {"j2k", "JPEG 2000 images", TJPEG2000Graphic::StaticClass()},
      {"j2c", "JPEG 2000 images", TJPEG2000Graphic::StaticClass()},
      {"win", "Truevision images", TTargaGraphic::StaticClass()},
      {"vst", "Truevision images", TTargaGraphic::StaticClass()},
      {"vda", "Truevision images", TTargaGraphic::StaticClass()},
      {"tiff", "TIFF images", TTIFFGraphic::StaticClass()},
      {"tif", "TIFF images", TTIFFGraphic::StaticClass()},
      {"tga", "Truevision images", TTargaGraphic::StaticClass()},
      {"sgi", "SGI true color images", TSGIGraphic::StaticClass()},
      {"scr", "Word 5.x screen capture images", TPCXGraphic::StaticClass()},
      {"rpf", "SGI Wavefront images", TRLAGraphic::StaticClass()},
      {"rle", "Windows bitmap", TBitmap::StaticClass()},
      {"rla", "SGI Wavefront images", TRLAGraphic::StaticClass()},
      {"rgba", "SGI true color images", TSGIGraphic::StaticClass()},
      {"rgb", "SGI true color images", TSGIGraphic::StaticClass()},
      {"psd", "Photoshop images", TPSDGraphic::StaticClass()},
      {"ppm", "Portable pixel map images", TPPMGraphic::StaticClass()},
      {"pgm", "Portable grayscale images", TPPMGraphic::StaticClass()},
      {"pbm", "Portable b&w images", TPPMGraphic::StaticClass()},
      {"pic", "Autodesk images", TAutodeskGraphic::StaticClass()},
      {"pcx", "ZSoft PCX images", TPCXGraphic::StaticClass()},
      {"pdd", "Photoshop images", TPSDGraphic::StaticClass()},
      {"pcd", "Kodak Photo-CD images", TPCDGraphic::StaticClass()},
      {"pcc", "ZSoft PCC images", TPCXGraphic::StaticClass()},
      {"icb", "Truevision images", TTargaGraphic::StaticClass()},
      {"gif", "CompuServe images", TGIFGraphic::StaticClass()},
      {"dib", "Windows bitmap", TBitmap::StaticClass()},
      {"cut", "Dr. Halo images", TCUTGraphic::StaticClass()},
      {"cel", "Autodesk images", TAutodeskGraphic::StaticClass()},
      {"bw", "SGI black/white images", TSGIGraphic::StaticClass()},
  };
  // Array order is registration order: webp goes in first and bw last, so moving a row changes the
  // dialog.
  for (const Row& r : rows) RegisterFileFormat(r.ext, r.desc, r.cls);
}

// Each class appears once however many extensions it has: Targa has five rows above and one entry
// here. A reader class added to the rows must be added here too, or finalization leaves it
// registered. The list is built on the first call and the pointers own nothing.
const std::vector<const TGraphicClass*>& ImageFormatReaderClasses() {
  static const std::vector<const TGraphicClass*> order = {
      &TTargaGraphic::StaticClass(), &TTIFFGraphic::StaticClass(),     &TSGIGraphic::StaticClass(),
      &TPCXGraphic::StaticClass(),   &TAutodeskGraphic::StaticClass(), &TPCDGraphic::StaticClass(),
      &TPPMGraphic::StaticClass(),   &TCUTGraphic::StaticClass(),      &TGIFGraphic::StaticClass(),
      &TRLAGraphic::StaticClass(),   &TPSDGraphic::StaticClass(),      &TPNGGraphic::StaticClass(),
      &TWebPGraphic::StaticClass(),  &TJPEG2000Graphic::StaticClass()};
  return order;
}

void ImageFormatsFinalization() {
  if (!gRegistered) return;
  // Lets a later initialization register the formats again.
  gRegistered = false;
  // TBitmap is not unregistered: its rle and dib rows stay until the platform clears the list.
  for (const TGraphicClass* c : ImageFormatReaderClasses()) UnregisterGraphicClass(*c);
}

void CorvaneStartup() {
  GraphicsInitialization();  // bitmap, icon, metafile, then the JPEG rows
  ImageFormatsInitialization();
}

void CorvaneShutdown() {
  // Reverse of startup: the readers are removed before the platform's graphics teardown runs.
  ImageFormatsFinalization();
  GraphicsFinalization();
}
