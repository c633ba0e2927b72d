#include "cli/info.h"

#include <cstdio>
#include <memory>

#include "platform/exceptions.h"
#include "platform/image.h"

int RunInfo(const std::vector<std::string>& Files) {
  int status = 0;
  for (const std::string& file : Files) {
    try {
      std::unique_ptr<TGraphic> picture = LoadPictureFile(file);
      TGraphic* g = picture.get();
      auto* bitmap = dynamic_cast<TBitmap*>(g);
      std::printf("%s: %d x %d, %s, %s\n", file.c_str(), g->Width(), g->Height(),
                  bitmap ? PixelFormatName(bitmap->PixelFormat()) : "-", g->ClassName());
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", file.c_str(), MessageForDisplay(e.what()).c_str());
      status = 1;
    }
  }
  return status;
}
