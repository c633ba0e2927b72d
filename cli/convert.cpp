#include "cli/convert.h"

#include <cstdio>
#include <memory>

#include "export/exporter.h"
#include "export/outputfile.h"
#include "imaging/readers/targa.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/image.h"

int RunConvert(const std::string& Input, const std::string& Output) {
  const std::string ext = majuscule(ExportExtension(Output));
  if (ext != ".BMP" && ext != ".TGA") {
    std::fprintf(stderr, "%s: the output must end in .bmp or .tga\n", Output.c_str());
    return 2;
  }
  try {
    std::unique_ptr<TGraphic> picture = LoadPictureFile(Input);
    TGraphic* graphic = picture.get();
    if (graphic->Empty()) throw Exception("the picture is empty");
    // An icon becomes the image the window draws of it, as the export's bitmap
    // output does; a metafile does not convert.
    std::unique_ptr<TBitmap> converted;
    auto* bitmap = dynamic_cast<TBitmap*>(graphic);
    if (!bitmap) {
      converted = std::make_unique<TBitmap>();
      auto* icon = dynamic_cast<TIcon*>(graphic);
      if (!icon || !icon->DrawnImage(*converted)) converted->Assign(*graphic);
      bitmap = converted.get();
    }
    // The Targa header holds 16-bit sizes: a wider picture would be written wrapped.
    if (ext == ".TGA" && (bitmap->Width() > 65535 || bitmap->Height() > 65535))
      throw Exception(FormatMessage("too large for a Targa file (%d x %d)", bitmap->Width(), bitmap->Height()));
    // Named only once complete: a failure leaves an earlier file as it was.
    TOutputStream stream(Output);
    if (ext == ".BMP") {
      bitmap->TBitmap::SaveToStream(stream);
    } else {
      TTargaGraphic targa;
      targa.Assign(*bitmap);
      // The writer asks before turning a 1- or 4-bit picture into 8 bits.
      SetMessageDlgHandler([](const std::string&, TMsgDlgType, unsigned) { return int(mrOk); });
      targa.SaveToStream(stream);
    }
    stream.Commit();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", Input.c_str(), MessageForDisplay(e.what()).c_str());
    return 1;
  }
  return 0;
}
