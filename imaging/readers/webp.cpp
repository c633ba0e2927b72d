/*
 * Reads a whole WebP stream into memory and lets libwebp decode straight into the bitmap's rows.
 * LoadFromStream empties the bitmap, sizes it from the file's features or the animation canvas,
 * and only then calls DecodeInto, which needs the rows to exist and takes the pixel format from
 * them. Library failures go through Fail as exceptions, and small owner types release the demuxer
 * and the frame on the way out.
 */
#include "imaging/readers/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"

CORVANE_GRAPHIC_CLASS(TWebPGraphic, TBitmap)

namespace {
const char* StatusText(VP8StatusCode Status) {
  switch (Status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "unknown error";
  }
}

[[noreturn]] void Fail(VP8StatusCode Status) {
  throw EInvalidGraphic(std::string("WebP: ") + StatusText(Status) + ".");
}

struct TDemuxDelete {
  void operator()(WebPDemuxer* Demux) const { WebPDemuxDelete(Demux); }
};

// The iterator starts zeroed, so the destructor has a defined value to release even when no frame
// was fetched.
struct TFrameIterator {
  WebPIterator It{};
  ~TFrameIterator() { WebPDemuxReleaseIterator(&It); }
};
}  // namespace

// Decodes one bitstream (a still file, or an animation frame's) into the W x H
// rectangle of the bitmap at (X, Y).
void TWebPGraphic::DecodeInto(const uint8_t* Data, size_t Size, int X, int Y, int W, int H) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) Fail(VP8_STATUS_INVALID_PARAM);
  const int pixelBytes = PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
  config.output.colorspace = pixelBytes == 4 ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  // The library writes from the rectangle's top left pixel and steps by the bitmap's full row, so
  // a frame smaller than the canvas lands in place.
  config.output.u.RGBA.rgba = ScanLine(Y) + int64_t(X) * pixelBytes;
  config.output.u.RGBA.stride = int(RowBytes());
  // The last row counts only its own pixels. A 10 x 5 frame in 24-bit rows of 300 bytes gives 300
  // * 4 + 30 = 1230; counting five full rows would reach past the bitmap for a frame at its lower
  // right.
  config.output.u.RGBA.size = size_t(RowBytes() * (H - 1) + int64_t(W) * pixelBytes);
  const VP8StatusCode status = WebPDecode(Data, Size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) Fail(status);
}

void TWebPGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FFileSamples = {};
  const std::vector<uint8_t> file = ReadRemaining(Stream);
  // An empty file is short of data, not a null argument.
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = file.empty() ? &kNothing : file.data();
  WebPBitstreamFeatures features;
  // A failure here is outside the try block, but the bitmap was already emptied above.
  if (VP8StatusCode s = WebPGetFeatures(bytes, file.size(), &features); s != VP8_STATUS_OK) Fail(s);

  try {
    if (!features.has_animation) {
      CheckBitmapSize(features.width, features.height);
      NewImage(features.width, features.height, features.has_alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit,
               false);
      Progress(TProgressStage::psStarting, 0);
      DecodeInto(bytes, file.size(), 0, 0, features.width, features.height);
    } else {
      const WebPData data{bytes, file.size()};
      WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
      std::unique_ptr<WebPDemuxer, TDemuxDelete> demux(WebPDemuxPartial(&data, &state));
      if (!demux || state == WEBP_DEMUX_PARSE_ERROR) Fail(VP8_STATUS_BITSTREAM_ERROR);
      // The partial demuxer also accepts a file cut short, so any state but done is refused here.
      if (state != WEBP_DEMUX_DONE) Fail(VP8_STATUS_NOT_ENOUGH_DATA);
      const uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
      const uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
      const bool alpha = (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0;
      CheckBitmapSize(width, height);
      // Declared after the demuxer, so it is destroyed first, while the demuxer it refers to still
      // exists.
      TFrameIterator frame;
      // Frames are numbered from 1.
      if (!WebPDemuxGetFrame(demux.get(), 1, &frame.It) || !frame.It.complete) Fail(VP8_STATUS_NOT_ENOUGH_DATA);
      const WebPIterator& f = frame.It;
      // The demuxer places frames inside the canvas; checked again before any write.
      if (f.x_offset < 0 || f.y_offset < 0 || f.width <= 0 || f.height <= 0 ||
          int64_t(f.x_offset) + f.width > int64_t(width) || int64_t(f.y_offset) + f.height > int64_t(height))
        Fail(VP8_STATUS_BITSTREAM_ERROR);
      NewImage(int(width), int(height), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, false);
      // NewImage was told not to fill, so the area around a smaller frame has to be cleared here;
      // a frame of canvas size overwrites all the pixels itself.
      if (f.width != int(width) || f.height != int(height)) std::memset(ScanLine(0), 0, size_t(RowBytes() * Height()));
      Progress(TProgressStage::psStarting, 0);
      DecodeInto(f.fragment.bytes, f.fragment.size, f.x_offset, f.y_offset, f.width, f.height);
    }
  } catch (...) {
    // The bitmap may already be allocated and partly decoded at this point.
    ReleaseImage();
    throw;
  }
  FFileSamples = {8, false};
  Progress(TProgressStage::psRunning, Height());
  Progress(TProgressStage::psEnding, Height());
}
