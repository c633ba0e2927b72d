/*
 * Loads pictures one at a time and prints what each one is, as text or as JSON Lines. Both forms
 * take the sample depth from SampleBits, where 0 stands for "no samples". A file that fails to
 * load is reported in its place and the loop goes on, with the failure kept in the exit status.
 */
#include "cli/info.h"

#include <cstdio>
#include <memory>

#include "cli/json.h"
#include "platform/exceptions.h"
#include "platform/image.h"

namespace {
// Bits per sample the pixel format implies when the reader does not say: the
// index size of palette formats, a channel's bits otherwise.
int ImpliedBits(TPixelFormat Format) {
  switch (Format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit: return 5;
    default: return 8;
  }
}

// Bits per sample of the file, or 0 for a picture without pixels (icon, metafile).
int SampleBits(const TGraphic& Picture) {
  const auto* bitmap = dynamic_cast<const TBitmap*>(&Picture);
  // What the reader recorded comes first, as the pixel format may be narrower: a 16-bit TIFF held
  // as pf8bit gives 16 here, not 8.
  if (Picture.FileSamples().Bits > 0) return Picture.FileSamples().Bits;
  return bitmap ? ImpliedBits(bitmap->PixelFormat()) : 0;
}

std::string JsonLine(const std::string& File, const TGraphic& Picture) {
  const auto* bitmap = dynamic_cast<const TBitmap*>(&Picture);
  const TGraphic::TFileSamples& samples = Picture.FileSamples();
  // A depth of 0 becomes a bare null, without quotes, so that scripts do not take it for a number.
  const std::string bits = SampleBits(Picture) > 0 ? std::to_string(SampleBits(Picture)) : "null";
  return "{\"name\":" + JsonString(File) + ",\"width\":" + std::to_string(Picture.Width()) +
         ",\"height\":" + std::to_string(Picture.Height()) +
         ",\"pixel_format\":" + (bitmap ? JsonString(PixelFormatName(bitmap->PixelFormat())) : "null") +
         ",\"bits_per_sample\":" + bits + ",\"signed\":" + (samples.Signed ? "true" : "false") +
         ",\"class\":" + JsonString(Picture.ClassName()) + "}";
}
}  // namespace

int RunInfo(const std::vector<std::string>& Files, bool Json) {
  int status = 0;
  for (const std::string& file : Files) {
    // The try is inside the loop, so a bad file costs only its own line.
    try {
      std::unique_ptr<TGraphic> picture = LoadPictureFile(file);
      TGraphic* g = picture.get();
      if (Json) {
        std::printf("%s\n", JsonLine(file, *g).c_str());
        continue;
      }
      auto* bitmap = dynamic_cast<TBitmap*>(g);
      std::string samples;
      // Without samples the string stays empty and the line ends after the class name, with no
      // dangling comma.
      if (const int bits = SampleBits(*g); bits > 0)
        samples =
            ", " + std::to_string(bits) + "-bit " + (g->FileSamples().Signed ? "signed" : "unsigned") + " samples";
      std::printf("%s: %d x %d, %s, %s%s\n", file.c_str(), g->Width(), g->Height(),
                  bitmap ? PixelFormatName(bitmap->PixelFormat()) : "-", g->ClassName(), samples.c_str());
    } catch (const std::exception& e) {
      status = 1;
      const std::string message = MessageForDisplay(e.what());
      // With Json the error is an object on stdout too, so the output keeps one line per input, in
      // order.
      if (Json) {
        std::printf("{\"name\":%s,\"error\":%s}\n", JsonString(file).c_str(), JsonString(message).c_str());
        continue;
      }
      // stdout may be buffered; flushing it first keeps the lines in file order when both streams
      // go to one place.
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
    }
  }
  return status;
}
