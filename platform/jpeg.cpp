// JPEG pictures through libjpeg's decompression interface.
//
// Loading keeps the file's bytes and reads the header; copying into a bitmap decodes:
// accurate integer transform, fancy upsampling and block smoothing, full size.
//   greyscale      -> pf8bit under a 256-level grey palette, the decoded values exactly;
//   YCbCr and RGB  -> pf24bit (B, G, R);
//   CMYK and YCCK  -> pf24bit, R = C' x K' / 255 (rounded) with C' and K' the "ink left"
//                     values: files with an Adobe marker store them so (inverted, as
//                     Photoshop writes CMYK), files without one store plain CMYK, which is
//                     inverted first.
// libjpeg's errors are its message codes, shown as "Erreur JPEG #%d". While decoding, a
// warning about corrupt or missing data is an error too: it would otherwise leave
// made-up pixels in the picture without a word. Warnings that lose nothing pass.
// A file of more scans than any encoder writes is refused before it costs minutes,
// and a large picture whose file is too short for it before anything is allocated.
//
// libjpeg reports errors through a callback that must not return. It longjmps back into
// the C-style functions below, which own no objects with destructors; the C++ side
// throws once they have returned and libjpeg's memory is freed.
#include "platform/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <jpeglib.h>
// jerror.h needs the types of jpeglib.h.
#include <jerror.h>

#include "platform/exceptions.h"
#include "platform/picture.h"

CORVANE_GRAPHIC_CLASS(TJPEGImage, TGraphic)

namespace {

// libjpeg's own working memory (coefficient buffers of progressive files above all).
constexpr long kMaxLibjpegMemory = 1L << 30;

struct TJpegError {
  jpeg_error_mgr Manager;  // first, so libjpeg's pointer is ours
  jmp_buf Jump;
  int Code;
  bool Decoding;  // data warnings are errors from here on
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  err->Code = cinfo->err->msg_code;
  longjmp(err->Jump, 1);
}

}  // namespace

// libjpeg's warnings, on the side each falls. Failing the load, as the pixels would
// be missing or made up:
//   JWRN_JPEG_EOF          the file ends: the rest is filled in;
//   JWRN_HIT_MARKER        a segment's data ends early: its last blocks are empty;
//   JWRN_HUFF_BAD_CODE,
//   JWRN_ARITH_BAD_CODE    corrupt entropy data: coefficients are guessed;
//   JWRN_MUST_RESYNC       a restart marker out of place: data skipped or repeated;
//   JWRN_BOGUS_PROGRESSION a scan refines what no earlier scan sent.
// Passing, as the pixels are decoded in full:
//   JWRN_EXTRANEOUS_DATA   bytes skipped before a marker (some writers pad there);
//   JWRN_NOT_SEQUENTIAL    scan parameters a sequential scan ignores;
//   JWRN_ADOBE_XFORM       an unknown Adobe transform code: the default is taken;
//   JWRN_JFIF_MAJOR        an unknown JFIF version;
//   JWRN_BOGUS_ICC         a damaged ICC profile marker, not used here;
//   JWRN_TOO_MUCH_DATA     more rows asked for than there are (never here).
bool JpegWarningLosesData(int MessageCode) {
  switch (MessageCode) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
  }
}

namespace {
// Warnings while reading the header pass too: no pixel is decoded yet.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  if (level >= 0 || !err->Decoding) return;  // trace messages; header-time warnings
  if (!JpegWarningLosesData(cinfo->err->msg_code)) return;
  err->Code = cinfo->err->msg_code;
  longjmp(err->Jump, 1);
}

// Encoders write about ten scans (libjpeg's progressive default: 10 for colour, 6 for
// grey), and libjpeg's own scan-script reader takes at most 100. Every scan walks
// every block of its components, about 0.2 ms a megapixel, so a few hundred KB of
// scans over a large, nearly blank picture cost tens of seconds; 100 keeps the scans
// of any file near 20 ms a megapixel.
constexpr int kMaxScans = 100;

extern "C" void JpegProgress(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  err->Code = JERR_BAD_PROGRESSION;
  longjmp(err->Jump, 1);
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

struct THeaderInfo {
  int Width;
  int Height;
  int Grayscale;
  int Arithmetic;
  int BlockPixels;  // the pixels one 8 x 8 block covers in the component of the largest blocks
};

void InitError(TJpegError* err) {
  jpeg_std_error(&err->Manager);
  err->Manager.error_exit = JpegErrorExit;
  err->Manager.emit_message = JpegEmitMessage;
  err->Manager.output_message = JpegOutputMessage;
  err->Code = 0;
  err->Decoding = false;
}

// Returns 0, or libjpeg's message code.
int ReadJpegHeader(const uint8_t* Data, size_t Size, THeaderInfo* Info) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  InitError(&err);
  cinfo.err = &err.Manager;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.Code ? err.Code : -1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Data, static_cast<unsigned long>(Size));
  jpeg_read_header(&cinfo, TRUE);
  Info->Width = static_cast<int>(cinfo.image_width);
  Info->Height = static_cast<int>(cinfo.image_height);
  Info->Grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  Info->Arithmetic = cinfo.arith_code;
  int hMax = 1, vMax = 1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    hMax = std::max(hMax, cinfo.comp_info[i].h_samp_factor);
    vMax = std::max(vMax, cinfo.comp_info[i].v_samp_factor);
  }
  Info->BlockPixels = 64;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const int h = std::max(1, cinfo.comp_info[i].h_samp_factor), v = std::max(1, cinfo.comp_info[i].v_samp_factor);
    Info->BlockPixels = std::max(Info->BlockPixels, 64 * ((hMax + h - 1) / h) * ((vMax + v - 1) / v));
  }
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

uint8_t Mul255(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// Hears the rows done after each one; a non-zero answer stops the decoding.
using TRowReport = int (*)(void* Context, int RowsDone);
constexpr int kStopped = -2;

// Decodes into Rows (Height pointers to rows of Width pixels: 1 byte for greyscale,
// else 3 bytes B, G, R, then Padding bytes set to 255, white). Scratch holds one
// CMYK row (4 x Width bytes). Returns 0, libjpeg's message code, or kStopped when
// Report asked it.
int DecodeJpeg(const uint8_t* Data, size_t Size, uint8_t** Rows, int Width, int Height, size_t Padding,
               uint8_t* Scratch, TRowReport Report, void* Context) {
  jpeg_decompress_struct cinfo;
  TJpegError err;
  InitError(&err);
  cinfo.err = &err.Manager;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.Code ? err.Code : -1;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxLibjpegMemory;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, Data, static_cast<unsigned long>(Size));
  jpeg_read_header(&cinfo, TRUE);
  int cmyk = 0, invertedInk = 0;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;
      cmyk = 1;
      invertedInk = cinfo.saw_Adobe_marker;
      break;
    default: cinfo.out_color_space = JCS_EXT_BGR;
  }
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.do_block_smoothing = TRUE;
  cinfo.quantize_colors = FALSE;
  cinfo.scale_num = cinfo.scale_denom = 1;
  err.Decoding = true;
  jpeg_start_decompress(&cinfo);
  if (static_cast<int>(cinfo.output_width) != Width || static_cast<int>(cinfo.output_height) != Height) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  const size_t used = size_t(Width) * (cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    // As many rows as libjpeg has at once, straight into the bitmap (a CMYK row
    // goes through Scratch).
    JSAMPROW row = Scratch;
    const JDIMENSION got =
        cmyk ? jpeg_read_scanlines(&cinfo, &row, 1) : jpeg_read_scanlines(&cinfo, Rows + y, JDIMENSION(Height - y));
    if (got == 0) {
      jpeg_destroy_decompress(&cinfo);
      return JWRN_JPEG_EOF;
    }
    if (cmyk) {
      uint8_t* out = Rows[y];
      for (int x = 0; x < Width; ++x, out += 3) {
        const uint8_t* p = Scratch + 4 * x;
        unsigned c = p[0], m = p[1], ye = p[2], k = p[3];
        if (!invertedInk) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
        out[0] = Mul255(ye, k), out[1] = Mul255(m, k), out[2] = Mul255(c, k);
      }
    }
    if (Padding)
      for (JDIMENSION i = 0; i < got; ++i) memset(Rows[y + int(i)] + used, 0xFF, Padding);
    if (Report && Report(Context, y + int(got))) {
      jpeg_destroy_decompress(&cinfo);
      return kStopped;
    }
  }
  err.Decoding = false;  // every pixel is in: a missing end marker loses nothing
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

[[noreturn]] void RaiseJpeg(int Code) { throw EInvalidGraphic(FormatMessage(msg::JPEGError, Code)); }

}  // namespace

void TJPEGImage::LoadFromStream(TStream& Stream) {
  std::vector<uint8_t> data = ReadRemaining(Stream);
  THeaderInfo info{0, 0, 0, 0, 64};
  int code = ReadJpegHeader(data.data(), data.size(), &info);
  if (code) RaiseJpeg(code);
  // A large picture (within the cap, which the decoding checks) must be within reach
  // of the file: with Huffman codes each block of a component takes a bit at least
  // (its DC code; runs of empty blocks make only the other coefficients cheap), so a
  // bit gives at most one block of the largest. The arithmetic coder codes a block
  // in one decision at least, and at most 32768 decisions per bit it sends out (its
  // interval, from 0x8000 up, loses 1 or more to each decision before a bit goes).
  const int64_t pixels = int64_t(info.Width) * info.Height;
  const int64_t bytes = int64_t(data.size());
  const int64_t most = info.Arithmetic ? MostUnpacked(8 * bytes + 1, 1, int64_t(32768) * info.BlockPixels)
                                       : MostUnpacked(bytes, 1, int64_t(8) * info.BlockPixels);
  if (pixels <= MaxBitmapPixels() && FileCannotHold(pixels, pixels, most)) RaiseJpeg(JWRN_JPEG_EOF);
  FData = std::move(data);
  FWidth = info.Width;
  FHeight = info.Height;
  FGrayscale = info.Grayscale != 0;
  Changed();
}

void TJPEGImage::SaveToStream(TStream& Stream) { Stream.WriteBuffer(FData.data(), int64_t(FData.size())); }

void TJPEGImage::Assign(const TGraphic& Source) {
  if (const auto* src = dynamic_cast<const TJPEGImage*>(&Source)) {
    if (src == this) return;
    FData = src->FData;
    FWidth = src->FWidth;
    FHeight = src->FHeight;
    FGrayscale = src->FGrayscale;
    Changed();
    return;
  }
  TGraphic::Assign(Source);
}

bool TJPEGImage::AssignTo(TGraphic& Dest) const {
  auto* dest = dynamic_cast<TBitmap*>(&Dest);
  if (!dest) return false;
  if (FData.empty()) {
    dest->ReleaseImage();
    return true;
  }
  // Into a bitmap of its own first: a failure leaves Dest as it was.
  TBitmap out;
  DecodeInto(out);
  dest->Assign(out);
  return true;
}

namespace {
// The bitmap's progress handler, called from between libjpeg's calls: what it
// raises is kept and raised once libjpeg has been left.
struct TJpegReport {
  TBitmap* Bitmap;
  std::exception_ptr Error;
};

int ReportRows(void* Context, int RowsDone) {
  auto* report = static_cast<TJpegReport*>(Context);
  try {
    report->Bitmap->OnProgress(TGraphic::TProgressStage::psRunning, RowsDone, report->Bitmap->Height());
  } catch (...) {
    report->Error = std::current_exception();
    return 1;
  }
  return 0;
}
}  // namespace

void TJPEGImage::DecodeInto(TBitmap& Dest) const {
  if (FData.empty()) {
    Dest.ReleaseImage();
    return;
  }
  if (FGrayscale) {
    TLogPalette log;
    log.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) log.palPalEntry[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    Dest.SetPixelFormat(TPixelFormat::pf8bit);
    Dest.SetPalette(CreatePalette(log));
  } else {
    Dest.SetPixelFormat(TPixelFormat::pf24bit);
  }
  // Every row is written below, its padding white as a new bitmap's: the pixels
  // are not painted white first. The pixel cap is checked before allocating.
  Dest.NewImage(FWidth, FHeight, Dest.PixelFormat(), false);
  std::vector<uint8_t*> rows(static_cast<size_t>(FHeight));
  for (int y = 0; y < FHeight; ++y) rows[size_t(y)] = Dest.ScanLine(y);
  const size_t padding = size_t(Dest.RowBytes()) - size_t(FWidth) * (FGrayscale ? 1 : 3);
  std::vector<uint8_t> scratch(FGrayscale ? 0 : size_t(FWidth) * 4);
  if (Dest.OnProgress) Dest.OnProgress(TProgressStage::psStarting, 0, FHeight);
  TJpegReport report{&Dest, nullptr};
  int code = DecodeJpeg(FData.data(), FData.size(), rows.data(), FWidth, FHeight, padding, scratch.data(),
                        Dest.OnProgress ? ReportRows : nullptr, &report);
  if (report.Error) std::rethrow_exception(report.Error);
  if (code) RaiseJpeg(code);
  if (Dest.OnProgress) Dest.OnProgress(TProgressStage::psEnding, FHeight, FHeight);
}

void JPEGInitialization() {
  GetFileFormats().Add("jpeg", "Fichier image JPEG", TJPEGImage::StaticClass());
  GetFileFormats().Add("jpg", "Fichier image JPEG", TJPEGImage::StaticClass());
}
